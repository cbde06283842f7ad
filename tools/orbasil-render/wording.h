// Numbers in messages: counts with the right noun, whole numbers without an
// exponent.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace orbasil_render {

// "1 sample", "94 samples".
inline std::string counted(long long n, const std::string& singular, const std::string& plural = {})
{
    return std::to_string(n) + " " + (n == 1 || n == -1 ? singular : plural.empty() ? singular + "s" : plural);
}

// 1048576, 0.5, 44100, 1e+30: integers as integers, the rest in 6 digits.
inline std::string shortNumber(double v)
{
    char text[32];
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", v);
    else
        std::snprintf(text, sizeof text, "%g", v);
    return text;
}

} // namespace orbasil_render
