// What a careless VST 2 host sends: parameter values outside 0..1 or not
// finite, indices outside the table, program names of any length. One table
// of each, for the effect class and the loaded plug-in alike.
#pragma once

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace hostile_values {

// A value and the value in 0..1 it must act as; kIgnored: the set changes
// nothing.
constexpr float kIgnored = -1.0f;
struct ValueCase {
    float value;
    float equivalent;
};
inline const ValueCase kValues[] = {
    {-FLT_MAX, 0.0f},
    {-1e30f, 0.0f},
    {-1.5f, 0.0f},
    {-1.0f, 0.0f},
    {-0.5f, 0.0f},
    {-0.3f, 0.0f},
    {-1e-30f, 0.0f},
    {-FLT_TRUE_MIN, 0.0f},
    {1.0000001f, 1.0f}, // the float after 1
    {1.5f, 1.0f},
    {2.0f, 1.0f},
    {1e30f, 1.0f},
    {FLT_MAX, 1.0f},
    {std::numeric_limits<float>::quiet_NaN(), kIgnored},
    {-std::numeric_limits<float>::quiet_NaN(), kIgnored},
    {std::numeric_limits<float>::infinity(), kIgnored},
    {-std::numeric_limits<float>::infinity(), kIgnored},
};

// Where the parameter stands before the value arrives: at its default
// (negative), or away from both ends, so that both a clamp and a skip show.
inline const float kStarts[] = {-1.0f, 0.3f, 0.75f};

// Indices of no parameter, and the values sent to them.
inline const std::int32_t kOutsideIndices[] = {8,  9,  64, 255, 1000, 1 << 16, INT32_MAX,
                                               -1, -8, INT32_MIN};
inline const float kOutsideIndexValues[] = {0.0f, 0.5f, 0.75f, 0.77f, 1.0f};

// Program names around the 31 characters kept: generated ones of many
// lengths and a few a user would type.
inline std::vector<std::string> programNames()
{
    std::vector<std::string> names;
    for (std::size_t length : {0, 1, 7, 30, 31, 32, 33, 100}) {
        std::string name;
        for (std::size_t i = 0; i < length; ++i) name += static_cast<char>('A' + i % 26);
        names.push_back(name);
    }
    for (const char* typed : {"A", "Mastering bus", "0123456789abcdefghijklmnopqrstu", "0123456789abcdefghijklmnopqrstuv"})
        names.push_back(typed);
    names.push_back(std::string(23, 'n'));
    names.push_back(std::string(200, 'y'));
    names.push_back(std::string(200, 'x'));
    return names;
}

} // namespace hostile_values
