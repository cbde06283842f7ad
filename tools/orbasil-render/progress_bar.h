// The progress of a long render on a terminal: the file's name, a bar, the
// percentage and the time left, on one line that fits the terminal's width.
#pragma once

#include <chrono>
#include <string>

namespace orbasil_render {

// The line for a terminal of width columns, never longer than width - 1
// (the last column would wrap); the name is shortened from the front and
// the bar dropped before the percentage is.
std::string progressLine(const std::string& name, long long done, long long total, double elapsedSeconds, int width);

class ProgressBar {
public:
    ProgressBar(long long total, std::string name);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(long long done);

private:
    long long m_total;
    std::string m_name;
    std::chrono::steady_clock::time_point m_start, m_lastDrawn;
    int m_shownPercent = -1;
};

} // namespace orbasil_render
