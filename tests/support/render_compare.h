// Stereo renders compared bit for bit, for the hosts that hold a face's
// output to the VST plug-in's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace render_compare {

struct Stereo {
    std::vector<float> ch[2];
};

inline bool sameBits(float a, float b)
{
    std::uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y;
}

// Index of the first differing sample, or -1; 0 when the lengths differ.
inline long firstDifference(const Stereo& a, const Stereo& b)
{
    for (int c = 0; c < 2; ++c) {
        if (a.ch[c].size() != b.ch[c].size()) return 0;
        for (std::size_t i = 0; i < a.ch[c].size(); ++i)
            if (!sameBits(a.ch[c][i], b.ch[c][i])) return static_cast<long>(i);
    }
    return -1;
}

} // namespace render_compare

#define EXPECT_SAME_RENDER(a, b)                                                                   \
    do {                                                                                           \
        const long at_ = ::render_compare::firstDifference(a, b);                                  \
        EXPECT_EQ(at_, -1) << "renders differ from frame " << at_;                                 \
    } while (0)
