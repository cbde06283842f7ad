// Parameter settings as the user writes them ("Odd Harmonics=0.5", "3=0.2",
// "Mid-Hi-Tune=3 kHz", "Filter-Type=Lowpass", automation lines) turned into
// plug-in indices and normalized values.
#pragma once

#include <string>
#include <vector>

namespace orbasil_render {

class VstPlugin;

struct ParamSetting {
    int index;
    float value;
    std::string text;  // as given, for titles and messages
    std::string shown = {}; // the plug-in's display text at value, unit included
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

// A value for parameter index: a bare number from 0 to 1 is normalized;
// anything else is read in the plug-in's own display terms. A text it
// displays ("Lowpass", "6") is found by trying values across the range; a
// number with or without a unit ("3 kHz", "50%", "-6 dB") by bisection over
// the normalized value, in the unit the plug-in displays (k, M, m and u
// prefixes convert). The plug-in's values are left as they were. Throws a
// usage error that names the texts or the range the parameter can show.
float resolveValue(VstPlugin& plugin, int index, const std::string& text, const std::string& what);

// "NAME=VALUE" or "INDEX=VALUE".
ParamSetting parseSetting(VstPlugin& plugin, const std::string& assignment);

// A normalized value as short as it can be while reading back the same
// float: "0.500000" style where that is exact, more digits where not.
std::string normalizedText(float value);

// Lines of "seconds  name-or-index  value"; # starts a comment. Names may
// contain blanks: the first field is the time, the last the value.
// Returned sorted by time, equal times in file order.
// Values are read as --set reads them, with no blank inside ("3kHz").
std::vector<AutomationEvent> readAutomation(VstPlugin& plugin, const std::string& path);

} // namespace orbasil_render
