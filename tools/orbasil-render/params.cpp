/*
 * Turns what a user types for a parameter into a parameter index and a normalized value from 0 to
 * 1. Names and indexes are looked up in the plug-in's own list; a value that is not already
 * normalized is found by setting the parameter to points across its range, reading back what it
 * displays, and matching the typed text or bisecting towards the typed number. The command-line
 * settings and the automation file both go through these two lookups. Probing moves the live
 * parameter, so a guard object puts the old value back on every way out, exceptions included;
 * callers get a value that has not been applied.
 */
#include "params.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "interruption.h"
#include "tool_error.h"
#include "vst_plugin.h"
#include "wording.h"

namespace orbasil_render {
namespace {

std::string trim(const std::string& s)
{
    // An all-blank string gives npos here, which substr would throw on, hence the early return.
    // The \r in the set drops the line ends of files written with CRLF.
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool equalNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string validChoices(const VstPlugin& plugin)
{
    std::string list;
    for (int i = 0; i < plugin.numParams(); ++i)
        list += (i ? ", " : "") + std::to_string(i) + " \"" + plugin.paramName(i) + "\"";
    return list;
}

// Accepts digits only, so "-1" or "+2" is left to be looked up as a name, and callers need not
// check for negative indexes. A number too long for a long also returns false.
bool parseIndex(const std::string& text, long& index)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    errno = 0;
    index = std::strtol(text.c_str(), nullptr, 10);
    return errno == 0;
}

// Values tried across the range to learn what a parameter displays: enough
// to see every step of a stepped setting with tens of positions, and to
// bracket a number for bisection.
constexpr int kProbePoints = 512;

std::string lowered(const std::string& s)
{
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A number and the unit after it ("3 kHz", "-6dB", "50 %"); false when the
// text does not start with a number.
bool splitQuantity(const std::string& text, double& number, std::string& unit)
{
    const std::string t = trim(text);
    char* end = nullptr;
    errno = 0;
    // strtod stops at the first character that is no part of a number, so "3 kHz" gives 3 and
    // leaves " kHz" for the unit. It also reads "inf" and "nan", which the finite check turns
    // away. The end pointer points into t, so t must live until the unit is copied.
    number = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || errno == ERANGE || !std::isfinite(number)) return false;
    unit = trim(end);
    return true;
}

// SI prefix of a unit: "kHz" is 1000 "Hz"; a bare prefix ("3k") scales the
// parameter's own unit.
struct Scaled {
    double factor;
    std::string base;
};

Scaled splitPrefix(const std::string& unit)
{
    // Case matters here: M is a million and m a thousandth. The micro sign can take more than one
    // byte, which is why the prefix length comes from strlen.
    static const struct {
        const char* prefix;
        double factor;
    } kPrefixes[] = {{"k", 1e3}, {"K", 1e3}, {"M", 1e6}, {"m", 1e-3}, {"u", 1e-6}, {"\u00b5", 1e-6}};
    for (const auto& p : kPrefixes) {
        const std::size_t n = std::strlen(p.prefix);
        // Something must remain after the prefix, so a unit of just "m" stays whole, while "ms"
        // becomes 0.001 and "s".
        if (unit.size() > n && unit.compare(0, n, p.prefix) == 0) return {p.factor, unit.substr(n)};
    }
    return {1.0, unit};
}

// Only k, K and M count when they stand alone. 0 means no bare prefix, which unitFactor treats as
// false and goes on to its other cases.
double prefixOnly(const std::string& unit)
{
    if (unit == "k" || unit == "K") return 1e3;
    if (unit == "M") return 1e6;
    return 0.0;
}

// How many of the parameter's units one of the user's units is; 0 when
// they do not convert.
double unitFactor(const std::string& given, const std::string& shown)
{
    if (given.empty() || lowered(given) == lowered(shown)) return 1.0;
    if (const double f = prefixOnly(given)) return f;
    if (given == "%" && shown.empty()) return 0.01;
    // Both sides are split, so "3 kHz" on a display in Hz gives 1000 / 1, and "500 Hz" on one in
    // kHz gives 1 / 1000.
    const Scaled g = splitPrefix(given), s = splitPrefix(shown);
    if (lowered(g.base) == lowered(s.base)) return g.factor / s.factor;
    // The next two tests cover a unit that merely begins with a prefix letter. A shown "mel"
    // splits into m and "el", so a given "kmel" matches only against the unsplit text, giving
    // 1000; the second test is the same with the sides swapped.
    if (lowered(g.base) == lowered(shown)) return g.factor;
    if (lowered(given) == lowered(s.base)) return 1.0 / s.factor;
    return 0.0;
}

// What the parameter shows at a value: its display text, and the number
// and unit in it (the label when the display has none).
struct Shown {
    std::string display; // as the plug-in writes it
    std::string text;    // with its label, when the display has none
    double number = std::numeric_limits<double>::quiet_NaN();
    std::string unit;
};

// Borrows a parameter for reading its display: the constructor remembers the value and the
// destructor restores it. Between calls the parameter stays at the last value probed. Copying is
// disabled because a second owner would restore the value again at its own end.
class Probe {
public:
    Probe(VstPlugin& plugin, int index) : m_plugin(plugin), m_index(index), m_saved(plugin.getParameter(index)) {}
    ~Probe() { m_plugin.setParameter(m_index, m_saved); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // A display of "440.00" with the label "Hz" gives the text "440.00 Hz", the number 440 and the
    // unit "Hz". Without a leading number, as in "Off", the number stays NaN, which equals nothing
    // and so never matches a target.
    Shown at(float value)
    {
        m_plugin.setParameter(m_index, value);
        Shown s;
        s.display = trim(m_plugin.paramDisplay(m_index));
        s.text = s.display;
        const std::string label = trim(m_plugin.paramLabel(m_index));
        double number = 0.0;
        std::string unit;
        if (splitQuantity(s.text, number, unit)) {
            s.number = number;
            s.unit = unit.empty() ? label : unit;
        }
        if (!label.empty() && s.text.find(label) == std::string::npos) s.text += " " + label;
        return s;
    }

private:
    VstPlugin& m_plugin;
    int m_index;
    float m_saved;
};

// Dividing by 512, a power of two, is exact in a float, so the ends are exactly 0 and 1 and the
// midpoint exactly 0.5.
float probePoint(int i) { return static_cast<float>(i) / static_cast<float>(kProbePoints); }

// A stepped text: the middle of the values that show it, or the end of the
// range when the run reaches one, which is where such steps usually sit.
std::optional<float> matchText(const std::vector<Shown>& shown, const std::string& wanted)
{
    // Only the first unbroken run of matching points counts; the same text further up the range is
    // ignored. A text shown at points 128 to 255 gives (0.25 + 0.498046875) / 2 = 0.3740234375.
    // One shown over the whole range gives 0, as the lower end is tested first.
    const std::string key = lowered(trim(wanted));
    int first = -1, last = -1;
    for (int i = 0; i <= kProbePoints; ++i) {
        const Shown& s = shown[static_cast<std::size_t>(i)];
        if (lowered(s.text) == key || lowered(s.display) == key) {
            if (first < 0) first = i;
            last = i;
        } else if (first >= 0) {
            break;
        }
    }
    if (first < 0) return std::nullopt;
    if (first == 0) return 0.0f;
    if (last == kProbePoints) return 1.0f;
    return (probePoint(first) + probePoint(last)) * 0.5f;
}

// Lists the distinct texts in the order they first appear, at most twelve, so that a continuous
// parameter does not fill the error message.
std::string seenTexts(const std::vector<Shown>& shown)
{
    std::vector<std::string> texts;
    for (const Shown& s : shown)
        if (std::find(texts.begin(), texts.end(), s.text) == texts.end()) texts.push_back(s.text);
    std::string list;
    for (std::size_t i = 0; i < texts.size() && i < 12; ++i) list += (i ? ", " : "") + texts[i];
    if (texts.size() > 12) list += ", ...";
    return list;
}

// The smallest change a display text can show: 0.01 for "440.00".
double displayStep(const std::string& display)
{
    const auto point = display.find('.');
    if (point == std::string::npos) return 1.0;
    std::size_t digits = 0;
    while (point + 1 + digits < display.size() && std::isdigit(static_cast<unsigned char>(display[point + 1 + digits])))
        ++digits;
    return std::pow(10.0, -static_cast<double>(digits));
}

// The end of the stretch of values that show target, searched from inside
// (which shows it) towards outside (which does not).
float runEdge(Probe& probe, float outside, float inside, double target)
{
    // Each step halves the gap while inside keeps showing the target and outside keeps not showing
    // it; the halving works in either direction. It ends when no float lies between the two, and
    // the value returned is one that was seen to show the target.
    for (int i = 0; i < 64; ++i) {
        const float mid = inside + (outside - inside) * 0.5f;
        if (mid == inside || mid == outside) break;
        (probe.at(mid).number == target ? inside : outside) = mid;
    }
    return inside;
}

// Probe points first to last show the target: the range's end when the
// stretch reaches one, else the probe point nearest the stretch's middle,
// so that "50%" on a display of one decimal gives 0.5, not 0.4995.
float settleInRun(Probe& probe, int first, int last, double target)
{
    if (first == 0) return 0.0f;
    if (last == kProbePoints) return 1.0f;
    // The two returns above guarantee that first - 1 and last + 1 are real probe points, and the
    // caller passes a maximal run, so neither of them shows the target. runEdge depends on both.
    const float from = runEdge(probe, probePoint(first - 1), probePoint(first), target);
    const float to = runEdge(probe, probePoint(last + 1), probePoint(last), target);
    const float middle = from + (to - from) * 0.5f;
    int nearest = first;
    for (int i = first; i <= last; ++i)
        if (std::fabs(probePoint(i) - middle) < std::fabs(probePoint(nearest) - middle)) nearest = i;
    return probePoint(nearest);
}

// Bisection between two probe points whose numbers bracket the target.
// Returns the value whose display comes nearest to it, or nothing when the
// display jumps over the target by more than its own precision and a
// thousandth of the range: a stepped number ("Order" 4, 6) that cannot
// show it.
std::optional<float> bisect(Probe& probe, float lo, float hi, double target, double range)
{
    // These readings move together with lo and hi, so the check after the loop can compare the two
    // displays without probing again.
    Shown atLo = probe.at(lo), atHi = probe.at(hi);
    const bool rising = atHi.number >= atLo.number;
    for (int i = 0; i < 64; ++i) {
        const float mid = lo + (hi - lo) * 0.5f;
        if (mid <= lo || mid >= hi) break;
        Shown atMid = probe.at(mid);
        // A text without a number amid numbers gives no direction to go on, so the search settles
        // for the bracket it has.
        if (!std::isfinite(atMid.number)) break;
        if (atMid.number == target) {
            // A rounded display shows the target over a stretch: its middle.
            const float first = runEdge(probe, lo, mid, target), last = runEdge(probe, hi, mid, target);
            return first + (last - first) * 0.5f;
        }
        // Comparing with rising lets one test serve both directions: on a falling display, a
        // middle number above the target also moves lo up.
        if ((atMid.number < target) == rising) {
            lo = mid;
            atLo = std::move(atMid);
        } else {
            hi = mid;
            atHi = std::move(atMid);
        }
    }
    // With "Order" showing 4 then 6 and a target of 5, the jump of 2 exceeds 1.5 times the display
    // step of 1, and a thousandth of the range too, so nothing is returned. Between 440.00 and
    // 440.01 the jump is within the display's precision, and the nearer end is taken.
    const double jump = std::fabs(atHi.number - atLo.number);
    if (jump > 1.5 * std::max(displayStep(atLo.display), displayStep(atHi.display)) && jump > 1e-3 * range)
        return std::nullopt;
    return std::fabs(atLo.number - target) < std::fabs(atHi.number - target) ? lo : hi;
}

} // namespace

// Text made of digits is taken as an index, never as a name. Names are tried exactly over the
// whole list before case is ignored, so two that differ only in case can both be reached; among
// equal names the first wins.
int resolveParam(const VstPlugin& plugin, const std::string& nameOrIndex)
{
    const std::string key = trim(nameOrIndex);
    long index = 0;
    if (parseIndex(key, index)) {
        if (index < plugin.numParams()) return static_cast<int>(index);
        throw usageError("parameter index " + key + " is out of range; valid: " + validChoices(plugin));
    }
    for (int i = 0; i < plugin.numParams(); ++i)
        if (plugin.paramName(i) == key) return i;
    for (int i = 0; i < plugin.numParams(); ++i)
        if (equalNoCase(plugin.paramName(i), key)) return i;
    throw usageError("unknown parameter \"" + key + "\"; valid: " + validChoices(plugin));
}

float parseNormalized(const std::string& text, const std::string& what)
{
    const std::string t = trim(text);
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(t.c_str(), &end);
    // The empty test is needed because strtof returns 0 for an empty text and leaves end on its
    // terminator, which would pass for a valid 0.
    if (t.empty() || *end != '\0' || errno == ERANGE)
        throw usageError(what + ": \"" + t + "\" is not a number; give a normalized value from 0 to 1");
    if (!std::isfinite(v) || v < 0.0f || v > 1.0f)
        throw usageError(what + ": " + t + " is out of range; normalized values go from 0 to 1");
    return v;
}

float resolveValue(VstPlugin& plugin, int index, const std::string& text, const std::string& what)
{
    const std::string t = trim(text);
    if (t.empty()) throw usageError(what + ": no value given");
    char* end = nullptr;
    const float bare = std::strtof(t.c_str(), &end);
    // A bare number from 0 to 1 is taken as normalized even when the parameter displays such
    // numbers itself. "0.5" is the middle of the range, while "0.5 Hz" or "440" is looked up in
    // what the parameter shows.
    if (*end == '\0' && std::isfinite(bare) && bare >= 0.0f && bare <= 1.0f) return parseNormalized(t, what);

    Probe probe(plugin, index);
    std::vector<Shown> shown;
    shown.reserve(kProbePoints + 1);
    for (int i = 0; i <= kProbePoints; ++i) shown.push_back(probe.at(probePoint(i)));
    // Text goes before numbers, so a setting whose name begins with a digit is matched as a whole
    // rather than read as a quantity.
    if (const std::optional<float> v = matchText(shown, t)) return *v;

    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const Shown& s : shown)
        if (std::isfinite(s.number)) low = std::min(low, s.number), high = std::max(high, s.number);
    // With no number seen, low is still plus infinity and high minus infinity, so this test fails.
    // Past it at least one point has a number, which is what makes the find_if result below valid
    // to dereference.
    if (!(low <= high)) throw usageError(what + ": no setting shows \"" + t + "\"; it shows " + seenTexts(shown));
    const std::string& shownUnit = std::find_if(shown.begin(), shown.end(), [](const Shown& s) {
                                       return std::isfinite(s.number);
                                   })->unit;
    const std::string u = shownUnit.empty() ? "" : " " + shownUnit;
    const std::string reach = "it reaches " + shortNumber(low) + u + " to " + shortNumber(high) + u;

    double number = 0.0;
    std::string unit;
    if (!splitQuantity(t, number, unit))
        throw usageError(what + ": \"" + t + "\" is not a number nor a text it shows; " + reach +
                         " (a normalized value goes from 0 to 1)");
    const double factor = unitFactor(unit, shownUnit);
    if (factor == 0.0)
        throw usageError(what + ": \"" + t + "\" is not a number in " + (shownUnit.empty() ? "plain numbers" : shownUnit) +
                         ", what it shows; " + reach);
    // The target is in the displayed unit: "3 kHz" on a parameter shown in Hz becomes 3 * 1000 =
    // 3000.
    const double target = number * factor;
    const auto shows = [&](int i) { return shown[static_cast<std::size_t>(i)].number == target; };
    for (int i = 0; i <= kProbePoints; ++i) {
        if (!shows(i)) continue;
        // Extends the run as far as the points go on showing the target, since settleInRun needs
        // its true first and last points.
        int last = i;
        while (last < kProbePoints && shows(last + 1)) ++last;
        return settleInRun(probe, i, last, target);
    }
    for (int i = 0; i < kProbePoints; ++i) {
        const double a = shown[static_cast<std::size_t>(i)].number, b = shown[static_cast<std::size_t>(i) + 1].number;
        // A pair is of use only when the target lies between its numbers, rising or falling. No
        // point equals the target here, as the loop above would have returned, so bisect starts
        // from two ends that do not show it.
        if (!std::isfinite(a) || !std::isfinite(b) || (a < target) == (b < target)) continue;
        if (const std::optional<float> v = bisect(probe, probePoint(i), probePoint(i + 1), target, high - low))
            return *v;
        // The first crossing decides: if the display steps over the target there, later crossings
        // are not tried.
        throw usageError(what + ": no setting shows " + shortNumber(target) + u + "; it shows " + seenTexts(shown));
    }
    throw usageError(what + ": " + shortNumber(target) + u + " is out of range; " + reach);
}

ParamSetting parseSetting(VstPlugin& plugin, const std::string& assignment)
{
    // Splits at the last equals sign, so a name may contain one but a value may not.
    const auto eq = assignment.rfind('=');
    if (eq == std::string::npos)
        throw usageError("--set \"" + assignment + "\": expected NAME=VALUE or INDEX=VALUE");
    const int index = resolveParam(plugin, assignment.substr(0, eq));
    const float value = resolveValue(plugin, index, assignment.substr(eq + 1), "--set " + plugin.paramName(index));
    ParamSetting s{index, value, plugin.paramName(index) + "=" + trim(assignment.substr(eq + 1))};
    // resolveValue has restored the parameter by now, so this second probe saves the original
    // value too. It records what the chosen value displays, which can differ from what was typed.
    Probe probe(plugin, index);
    s.shown = probe.at(value).text;
    return s;
}

std::string normalizedText(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(value));
    // Six decimals are kept if they read back as the same float, as "0.500000" does for 0.5.
    // Otherwise digits are added until they do: a third as a float fails at 7 and ends as
    // "0.33333334". Nine significant digits are enough for any finite float.
    for (int digits = 7; std::strtof(text, nullptr) != value && digits <= 9; ++digits)
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    return text;
}

std::vector<AutomationEvent> readAutomation(VstPlugin& plugin, const std::string& path)
{
    std::istringstream in(readWholeFile(path, "automation file"));
    std::vector<AutomationEvent> events;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Checked on each line because resolving one value can take hundreds of probes.
        throwIfStopped();
        const std::string body = trim(line.substr(0, line.find('#')));
        if (body.empty()) continue;
        const std::string where = path + ":" + std::to_string(number);
        // The time ends at the first gap and the value starts after the last, so the name between
        // may hold spaces: "0.5 Filter Cutoff 440" names "Filter Cutoff". The value must be one
        // word, so a unit is attached, as in "3kHz". With only two fields the name comes out empty
        // and the line is refused.
        const auto firstGap = body.find_first_of(" \t");
        const auto lastGap = body.find_last_of(" \t");
        const std::string name =
            firstGap == std::string::npos ? std::string() : trim(body.substr(firstGap, lastGap - firstGap));
        if (name.empty()) throw usageError(where + ": expected \"seconds  name-or-index  value\"");
        const std::string timeText = body.substr(0, firstGap);
        char* end = nullptr;
        const double seconds = std::strtod(timeText.c_str(), &end);
        if (*end != '\0' || !std::isfinite(seconds) || seconds < 0.0)
            throw usageError(where + ": \"" + timeText + "\" is not a time in seconds (0 or more)");
        int index = 0;
        // resolveParam knows nothing of the file, so its message gets the path and line number
        // here; resolveValue is handed them as its prefix instead.
        try {
            index = resolveParam(plugin, name);
        } catch (const ToolError& e) {
            throw usageError(where + ": " + e.what());
        }
        events.push_back({seconds, index, resolveValue(plugin, index, body.substr(lastGap + 1), where)});
    }
    // A stable sort keeps events of the same time in file order, so the later line stays the later
    // event.
    std::stable_sort(events.begin(), events.end(),
                     [](const AutomationEvent& a, const AutomationEvent& b) { return a.seconds < b.seconds; });
    return events;
}

} // namespace orbasil_render
