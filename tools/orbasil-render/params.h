// Parameter settings as the user writes them ("Odd Harmonics=0.5", "3=0.2",
// automation lines) turned into plug-in indices and normalized values.
#pragma once

#include <string>
#include <vector>

namespace orbasil_render {

class VstPlugin;

struct ParamSetting {
    int index;
    float value;
    std::string text; // as given, for titles and messages
};

struct AutomationEvent {
    double seconds;
    int index;
    float value;
};

// A parameter index from a name (exact, then case-insensitive) or a number;
// throws a usage error that lists the valid choices.
int resolveParam(const VstPlugin& plugin, const std::string& nameOrIndex);

// A normalized value: a finite number from 0 to 1, all of the text used.
float parseNormalized(const std::string& text, const std::string& what);

// "NAME=VALUE" or "INDEX=VALUE".
ParamSetting parseSetting(const VstPlugin& plugin, const std::string& assignment);

// Lines of "seconds  name-or-index  value"; # starts a comment. Names may
// contain blanks: the first field is the time, the last the value.
// Returned sorted by time, equal times in file order.
std::vector<AutomationEvent> readAutomation(const VstPlugin& plugin, const std::string& path);

} // namespace orbasil_render
