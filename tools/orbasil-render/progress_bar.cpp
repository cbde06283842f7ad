/*
 * Keeps one status line up to date on stderr. ProgressBar::update decides whether a redraw is due,
 * asks for the terminal width anew each time, so that resizing is followed, and has progressLine
 * lay out the text. progressLine depends on its arguments alone and prints nothing.
 */
#include "progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace orbasil_render {
namespace {

constexpr int kDefaultWidth = 80;
constexpr int kLongestBar = 40;
constexpr int kShortestBar = 10;
// Redraws at least this often while the percentage stands still, for the time left.
constexpr double kRedrawSeconds = 0.5;

int terminalWidth()
{
    winsize size{};
    // Zero columns means the width is unknown; then COLUMNS is tried, where atoi turns text that
    // is no number into 0 and so leads to the default.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS"))
        if (const int n = std::atoi(columns); n > 0) return n;
    return kDefaultWidth;
}

std::string clock(double seconds)
{
    // Rounded to the nearest second: 59.6 gives "1:00", 3661 gives "1:01:01".
    const long long s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

} // namespace

std::string progressLine(const std::string& name, long long done, long long total, double elapsedSeconds, int width)
{
    // The floor of 1 avoids a division by zero for an empty total.
    const long long clamped = std::clamp(done, 0LL, std::max(total, 1LL));
    const int percent = static_cast<int>(100 * clamped / std::max(total, 1LL));
    // The estimate needs a little of the file behind it.
    const bool estimate = clamped > 0 && (elapsedSeconds >= 1.0 || percent >= 5);
    // Assumes the speed so far continues: 50 of 200 frames in 10 s leaves 10 * 150 / 50 = 30 s.
    const double left = estimate ? elapsedSeconds * static_cast<double>(total - clamped) / static_cast<double>(clamped) : 0.0;
    char tail[64];
    std::snprintf(tail, sizeof tail, " %3d%% %s left", percent, estimate ? clock(left).c_str() : "--:--");

    const int room = width - 1 - static_cast<int>(std::char_traits<char>::length(tail));
    // Not even the percentage fits: its leading blank goes and the rest is cut to the width.
    if (room < 0) return std::string(tail + 1).substr(0, static_cast<std::size_t>(std::max(0, width - 1)));
    // The name comes first, leaving the bar its shortest length; a narrow
    // terminal gets no bar at all.
    const int frame = 3; // " [" and "]"
    int bar = 0, nameRoom = room;
    if (room >= frame + kShortestBar + 4) {
        // The name gives way first. At width 80 with a 15-character tail, room is 64: an
        // 8-character name stays whole and the bar gets its full 40.
        nameRoom = std::min(static_cast<int>(name.size()), room - frame - kShortestBar);
        bar = std::min(kLongestBar, room - frame - nameRoom);
    }
    std::string shown = name;
    // The end of the name is kept: with room for 10, "long/track.wav" becomes "...ack.wav".
    if (static_cast<int>(shown.size()) > nameRoom)
        shown = nameRoom > 3 ? "..." + shown.substr(shown.size() - static_cast<std::size_t>(nameRoom - 3))
                             : shown.substr(shown.size() - static_cast<std::size_t>(std::max(0, nameRoom)));
    std::string line = shown;
    if (bar > 0) {
        // Rounds down, so the bar is full only at 100 percent.
        const int filled = percent * bar / 100;
        line += " [" + std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(bar - filled), ' ') + "]";
    }
    return line + tail;
}

ProgressBar::ProgressBar(long long total, std::string name)
    : m_total(total), m_name(std::move(name)), m_start(std::chrono::steady_clock::now()), m_lastDrawn(m_start)
{
}

ProgressBar::~ProgressBar()
{
    // Wipes the line only if one was drawn, and leaves the cursor at its start for the next
    // message.
    if (m_shownPercent >= 0) std::fputs("\r\033[K", stderr);
}

void ProgressBar::update(long long done)
{
    const auto now = std::chrono::steady_clock::now();
    const int percent = static_cast<int>(100 * std::clamp(done, 0LL, m_total) / std::max(m_total, 1LL));
    // The first call always draws, since m_shownPercent starts at -1.
    if (percent == m_shownPercent && std::chrono::duration<double>(now - m_lastDrawn).count() < kRedrawSeconds) return;
    m_shownPercent = percent;
    m_lastDrawn = now;
    const std::string line =
        progressLine(m_name, done, m_total, std::chrono::duration<double>(now - m_start).count(), terminalWidth());
    // The escape sequence clears what a longer earlier line left behind.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
}

} // namespace orbasil_render
