#include "params.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tool_error.h"
#include "vst_plugin.h"

namespace orbasil_render {
namespace {

std::string trim(const std::string& s)
{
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

bool parseIndex(const std::string& text, long& index)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    errno = 0;
    index = std::strtol(text.c_str(), nullptr, 10);
    return errno == 0;
}

} // namespace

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
    if (t.empty() || *end != '\0' || errno == ERANGE)
        throw usageError(what + ": \"" + t + "\" is not a number; give a normalized value from 0 to 1");
    if (!std::isfinite(v) || v < 0.0f || v > 1.0f)
        throw usageError(what + ": " + t + " is out of range; normalized values go from 0 to 1");
    return v;
}

ParamSetting parseSetting(const VstPlugin& plugin, const std::string& assignment)
{
    const auto eq = assignment.rfind('=');
    if (eq == std::string::npos)
        throw usageError("--set \"" + assignment + "\": expected NAME=VALUE or INDEX=VALUE");
    const int index = resolveParam(plugin, assignment.substr(0, eq));
    const float value = parseNormalized(assignment.substr(eq + 1), "--set " + plugin.paramName(index));
    return {index, value, plugin.paramName(index) + "=" + trim(assignment.substr(eq + 1))};
}

std::vector<AutomationEvent> readAutomation(const VstPlugin& plugin, const std::string& path)
{
    std::ifstream in(path);
    if (!in) throw ToolError("cannot read automation file " + path + ": " + std::strerror(errno));
    std::vector<AutomationEvent> events;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string body = trim(line.substr(0, line.find('#')));
        if (body.empty()) continue;
        const std::string where = path + ":" + std::to_string(number);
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
        try {
            index = resolveParam(plugin, name);
        } catch (const ToolError& e) {
            throw usageError(where + ": " + e.what());
        }
        events.push_back({seconds, index, parseNormalized(body.substr(lastGap + 1), where)});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const AutomationEvent& a, const AutomationEvent& b) { return a.seconds < b.seconds; });
    return events;
}

} // namespace orbasil_render
