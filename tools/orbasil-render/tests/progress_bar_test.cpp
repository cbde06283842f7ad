// The progress line: it names the file, says how long is left, and never
// wraps, however narrow the terminal.
#include <gtest/gtest.h>

#include <string>

#include "progress_bar.h"

using orbasil_render::progressLine;

namespace {

TEST(ProgressLine, FitsEveryWidthAndKeepsThePercentage)
{
    const std::string longName = "a-very-long-name-of-a-recording-session-take-12-final.wav";
    for (const std::string& name : {std::string("take.wav"), longName})
        for (int width : {1, 8, 16, 24, 30, 40, 60, 80, 120, 300}) {
            const std::string line = progressLine(name, 250, 1000, 10.0, width);
            EXPECT_LE(static_cast<int>(line.size()), width - 1) << width << ": " << line;
            if (width >= 24) {
                EXPECT_NE(line.find(" 25% 0:30 left"), std::string::npos) << width << ": " << line;
            }
            if (width >= 80) {
                // the end of the name, which tells takes apart
                const std::string end = name.substr(name.size() > 20 ? name.size() - 20 : 0);
                EXPECT_NE(line.find(end), std::string::npos) << line;
                EXPECT_NE(line.find('['), std::string::npos) << line;
            }
        }
}

TEST(ProgressLine, TimeLeft)
{
    struct Case {
        long long done, total;
        double elapsed;
        const char* expected;
    };
    const Case cases[] = {
        {0, 1000, 0.0, "  0% --:-- left"},      // nothing to go by yet
        {10, 1000, 0.2, "  1% --:-- left"},     // too little of the file behind it
        {500, 1000, 90.0, " 50% 1:30 left"},
        {100, 1000, 500.0, " 10% 1:15:00 left"},
        {1000, 1000, 42.0, "100% 0:00 left"},
        {1200, 1000, 42.0, "100% 0:00 left"}, // a tail past the input's length
    };
    for (const Case& c : cases) {
        const std::string line = progressLine("f.wav", c.done, c.total, c.elapsed, 80);
        EXPECT_EQ(line.substr(line.size() - std::string(c.expected).size()), c.expected) << line;
        EXPECT_EQ(line.rfind("f.wav [", 0), 0u) << line;
    }
}

} // namespace
