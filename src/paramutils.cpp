#include "paramutils.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Truncation toward zero that saturates instead of overflowing; NaN gives 0.
// Arguments in the range of a 32-bit integer truncate as a plain cast does.
std::int32_t truncToInt32(double v) noexcept
{
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

} // namespace

float norm2quant(float minparm, float maxparm, float quant, float x) noexcept
{
    const float scaled = (maxparm - minparm) * x;
    const double q = (static_cast<double>(scaled) + 0.5) / static_cast<double>(quant);
    const std::int32_t n = truncToInt32(q);
    // 32-bit integer arithmetic, wrapping rather than overflowing.
    const std::uint32_t steps = static_cast<std::uint32_t>(n) *
                                static_cast<std::uint32_t>(truncToInt32(quant));
    const std::uint32_t sum = static_cast<std::uint32_t>(truncToInt32(minparm)) + steps;
    return static_cast<float>(static_cast<std::int32_t>(sum));
}

float quant2norm(float minparm, float maxparm, float y) noexcept
{
    return (y - minparm) / (maxparm - minparm);
}

float ParamQuantize(float value, float quantization) noexcept
{
    const float result = std::ceil(value / quantization) * quantization;
    return result < 1.0f ? result : 1.0f;
}
