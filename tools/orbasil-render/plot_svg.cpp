/*
 * Builds the chart of one tone analysis as SVG text, appended piece by piece to a single string
 * stream. Later SVG elements paint over earlier ones, so the order of calls in spectrumSvg is the
 * stacking order: background, headings, grid, input curve, output curve, frame, legend. The grid
 * and the curves get their positions from the same Axes value, which keeps the lines and labels
 * true to the data.
 */
#include "plot_svg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "tool_error.h"

namespace orbasil_render {
namespace {

constexpr int kWidth = 900, kHeight = 520;
// The plot area is 800 by 400 pixels; the margins around it hold the headings, the tick labels and
// the axis titles. With 160 dB of range, one dB is 2.5 pixels high.
constexpr int kLeft = 70, kRight = 870, kTop = 60, kBottom = 460;
constexpr double kMinHz = 20.0;
constexpr double kTopDb = 0.0, kBottomDb = -160.0;

// Maps frequency (logarithmic) and level (linear) to pixels. maxHz must lie above kMinHz, or the
// divisor in x() is zero or negative.
struct Axes {
    double maxHz;
    // Not clamped: a frequency below kMinHz lands left of the plot and 0 gives minus infinity, so
    // callers skip those first. With maxHz 24000, 20 Hz gives 70, 200 Hz about 330 and 24000 Hz
    // gives 870.
    double x(double hz) const
    {
        return kLeft + (kRight - kLeft) * std::log10(hz / kMinHz) / std::log10(maxHz / kMinHz);
    }
    double y(double db) const
    {
        // Clamping puts levels outside the range on the edge, including the minus infinity of a
        // silent bin. -40 dB gives 60 + 400 * 40 / 160 = 160.
        const double clamped = std::clamp(db, kBottomDb, kTopDb);
        return kTop + (kBottom - kTop) * (kTopDb - clamped) / (kTopDb - kBottomDb);
    }
};

// One pass over the original bytes, so the ampersand of an inserted entity is not escaped again.
// Needed for text that comes from outside, such as plug-in names and settings, where a bare <
// would break the XML.
std::string escapeXml(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string hzLabel(double hz)
{
    char text[16];
    // %g drops trailing zeros: 20 gives "20", 2000 gives "2k".
    if (hz >= 1000.0) std::snprintf(text, sizeof text, "%gk", hz / 1000.0);
    else std::snprintf(text, sizeof text, "%g", hz);
    return text;
}

void grid(std::ostringstream& svg, const Axes& axes)
{
    svg << "<g stroke=\"#ddd\" stroke-width=\"1\">\n";
    // Starting at 10 lets the first pass supply 20 and 50, while 10 itself is skipped as below
    // kMinHz. With maxHz 24000 the last line is at 20 kHz, since 50 kHz is past the end.
    for (double decade = 10.0; decade < axes.maxHz; decade *= 10.0)
        for (double m : {1.0, 2.0, 5.0}) {
            const double hz = decade * m;
            if (hz < kMinHz || hz > axes.maxHz) continue;
            svg << "<line x1=\"" << axes.x(hz) << "\" y1=\"" << kTop << "\" x2=\"" << axes.x(hz) << "\" y2=\"" << kBottom << "\"/>\n";
        }
    // Whole numbers are exact in a double, so the loop does reach -160: nine lines, 50 pixels
    // apart.
    for (double db = kTopDb; db >= kBottomDb; db -= 20.0)
        svg << "<line x1=\"" << kLeft << "\" y1=\"" << axes.y(db) << "\" x2=\"" << kRight << "\" y2=\"" << axes.y(db) << "\"/>\n";
    svg << "</g>\n<g font-family=\"sans-serif\" font-size=\"12\" fill=\"#333\">\n";
    // The same walk and the same skip test as for the lines above; change both together, or labels
    // and lines no longer match.
    for (double decade = 10.0; decade < axes.maxHz; decade *= 10.0)
        for (double m : {1.0, 2.0, 5.0}) {
            const double hz = decade * m;
            if (hz < kMinHz || hz > axes.maxHz) continue;
            svg << "<text x=\"" << axes.x(hz) << "\" y=\"" << kBottom + 16 << "\" text-anchor=\"middle\">" << hzLabel(hz) << "</text>\n";
        }
    for (double db = kTopDb; db >= kBottomDb; db -= 20.0)
        svg << "<text x=\"" << kLeft - 6 << "\" y=\"" << axes.y(db) + 4 << "\" text-anchor=\"end\">" << db << "</text>\n";
    svg << "<text x=\"" << (kLeft + kRight) / 2 << "\" y=\"" << kBottom + 36 << "\" text-anchor=\"middle\">frequency (Hz)</text>\n";
    // The rotation centre is the text's own anchor point (18, 260), so the label turns in place.
    svg << "<text x=\"18\" y=\"" << (kTop + kBottom) / 2 << "\" text-anchor=\"middle\" transform=\"rotate(-90 18 "
        << (kTop + kBottom) / 2 << ")\">level (dBFS)</text>\n</g>\n";
}

// One point per pixel column, holding the loudest bin in it, so that the
// file stays small and no narrow peak disappears.
void trace(std::ostringstream& svg, const Axes& axes, const Spectrum& s, const char* colour)
{
    svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.2\" points=\"";
    // -1 stands for no column yet, so the first flush writes nothing.
    int column = -1;
    double loudest = kBottomDb;
    const auto flush = [&] {
        // Rounded to a tenth of a pixel to keep the points short: 143.325 becomes 143.3.
        if (column >= 0) svg << column << ',' << std::lround(axes.y(loudest) * 10) / 10.0 << ' ';
    };
    // Bin 0 is DC, which has no place on a logarithmic axis.
    for (std::size_t k = 1; k < s.dbfs.size(); ++k) {
        const double hz = static_cast<double>(k) * s.binHz;
        if (hz < kMinHz) continue;
        const int x = static_cast<int>(std::lround(axes.x(hz)));
        // hz rises with k, so columns never go back and one open column is enough. At low
        // frequencies bins may lie several pixels apart; the polyline then joins them with
        // straight lines.
        if (x != column) {
            flush();
            column = x;
            loudest = s.dbfs[k];
        } else {
            loudest = std::max(loudest, s.dbfs[k]);
        }
    }
    // The last column is still open when the loop ends.
    flush();
    svg << "\"/>\n";
}

std::string title(const ToneAnalysis& a, const std::string& pluginName)
{
    std::ostringstream t;
    t << pluginName << ": " << a.source << ", " << a.sampleRate << " Hz";
    return t.str();
}

std::string settingsLine(const ToneAnalysis& a)
{
    if (a.settings.empty()) return "default settings";
    std::string line;
    for (std::size_t i = 0; i < a.settings.size(); ++i) line += (i ? ", " : "") + a.settings[i].text;
    return line;
}

void legend(std::ostringstream& svg, const ToneAnalysis& a)
{
    char thd[64];
    std::snprintf(thd, sizeof thd, "output (THD %.3f %%)", a.output.thdPercent);
    // The box spans x 670 to 862 and y 68 to 112. Its white fill hides whatever lies beneath, so
    // it has to come after the curves. The two line colours repeat those given to trace() and must
    // change with them.
    svg << "<g font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect x=\"" << kRight - 200 << "\" y=\"" << kTop + 8 << "\" width=\"192\" height=\"44\" fill=\"white\" stroke=\"#999\"/>\n"
        << "<line x1=\"" << kRight - 190 << "\" y1=\"" << kTop + 22 << "\" x2=\"" << kRight - 166 << "\" y2=\"" << kTop + 22
        << "\" stroke=\"#1f77b4\" stroke-width=\"2\"/><text x=\"" << kRight - 160 << "\" y=\"" << kTop + 26 << "\">input</text>\n"
        << "<line x1=\"" << kRight - 190 << "\" y1=\"" << kTop + 40 << "\" x2=\"" << kRight - 166 << "\" y2=\"" << kTop + 40
        << "\" stroke=\"#d62728\" stroke-width=\"2\"/><text x=\"" << kRight - 160 << "\" y=\"" << kTop + 44 << "\">" << thd
        << "</text>\n</g>\n";
}

} // namespace

std::string spectrumSvg(const ToneAnalysis& a, const std::string& pluginName)
{
    // The axis ends at half the sample rate, the highest frequency a sampled signal can hold.
    const Axes axes{a.sampleRate / 2.0};
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
        << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight << "\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<g font-family=\"sans-serif\" text-anchor=\"middle\">\n"
        << "<text x=\"" << kWidth / 2 << "\" y=\"24\" font-size=\"16\">" << escapeXml(title(a, pluginName)) << "</text>\n"
        << "<text x=\"" << kWidth / 2 << "\" y=\"44\" font-size=\"12\">" << escapeXml(settingsLine(a)) << "</text>\n"
        << "</g>\n";
    grid(svg, axes);
    // The output last, on top: where both have the same fundamental, the
    // output's is the one to see; the input shows wherever they differ.
    trace(svg, axes, a.inSpectrum, "#1f77b4");
    trace(svg, axes, a.outSpectrum, "#d62728");
    // No fill, as the frame is drawn over the finished curves.
    svg << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << kRight - kLeft << "\" height=\"" << kBottom - kTop
        << "\" fill=\"none\" stroke=\"#333\"/>\n";
    legend(svg, a);
    svg << "</svg>\n";
    return svg.str();
}

} // namespace orbasil_render
