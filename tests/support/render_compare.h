// Stereo renders compared bit for bit, for the hosts that hold a face's
// output to the VST plug-in's.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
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

// Distance in units in the last place between two finite floats.
inline std::int64_t ulps(float a, float b)
{
    const auto ordered = [](float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        return u & 0x80000000u ? -static_cast<std::int64_t>(u & 0x7fffffffu) : static_cast<std::int64_t>(u);
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

// The first sample from `from` on that is not the untrimmed one times
// 10^(dB / 20), as float, within 2 ulp; -1 when there is none, 0 when the
// lengths differ.
inline long firstOffTrim(const Stereo& trimmed, const Stereo& untrimmed, double dB, std::size_t from = 0)
{
    const double gain = std::pow(10.0, dB / 20.0);
    for (int c = 0; c < 2; ++c) {
        if (trimmed.ch[c].size() != untrimmed.ch[c].size()) return 0;
        for (std::size_t i = from; i < trimmed.ch[c].size(); ++i)
            if (ulps(trimmed.ch[c][i], static_cast<float>(static_cast<double>(untrimmed.ch[c][i]) * gain)) > 2)
                return static_cast<long>(i);
    }
    return -1;
}

} // namespace render_compare

#define EXPECT_SAME_RENDER(a, b)                                                                   \
    do {                                                                                           \
        const long at_ = ::render_compare::firstDifference(a, b);                                  \
        EXPECT_EQ(at_, -1) << "renders differ from frame " << at_;                                 \
    } while (0)

#define EXPECT_TRIMMED_RENDER(trimmed, untrimmed, dB, from)                                        \
    do {                                                                                           \
        const long at_ = ::render_compare::firstOffTrim(trimmed, untrimmed, dB, from);             \
        EXPECT_EQ(at_, -1) << "not trimmed by " << (dB) << " dB from frame " << at_;               \
    } while (0)
