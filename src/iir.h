// Biquad cascades: the record of one second-order section, the runtime that
// runs a cascade over a block, and the Butterworth design that fills in the
// coefficients. Plain free functions over plain records; nothing here knows
// about the plug-in. Pointers, lengths and ranges are the caller's to keep.
#pragma once

#include <cstdint>

// One second-order section. The design writes only the six coefficients and
// the runtime only the four delay values, so a running cascade can be
// redesigned without losing its memory.
typedef struct _sIIRCoeff {
    float ak0; // leading denominator coefficient; never read by the runtime
    float ak1;
    float ak2;
    float bk0;
    float bk1;
    float bk2;
    float xn1; // the section's input one and two samples ago
    float xn2;
    float yn1; // the section's output one and two samples ago
    float yn2;
} IIRCOEFF;

// Filter-type codes of the design.
enum : std::uint32_t {
    kIIRNone = 0,
    kIIRLowpass = 1,
    kIIRHighpass = 2,
    kIIRBandpass = 3,
    kIIRBandstop = 4,
    kIIRPeaking = 5,
    kIIRLowShelf = 6,
    kIIRHighShelf = 7,
};

extern const char* const filterTypeString[8];

// Clears coefficients and state of sections 0 .. order/2 - 1.
void IIRInit(IIRCOEFF* pCoeff, std::uint32_t order) noexcept;

// Runs sections 0 .. order/2 - 1 over numPoints samples. xn and yn may be the
// same buffer.
void IIR(IIRCOEFF* pCoeff, const float* xn, float* yn, std::uint32_t order,
         std::uint32_t numPoints) noexcept;

// Designs sections 0 .. order/2 - 1 as one Butterworth cascade of the given
// type; odd orders get no first-order section. Writes coefficients only.
void IIRCalcFilterCoeff(IIRCOEFF* pCoeff, float fa, float fg, float q, std::uint32_t order,
                        std::uint32_t filterType) noexcept;

// One second-order section; 0 when written, -1 (nothing written) for a code
// outside 1..5.
std::int32_t IIRCalcPartFilterCoeff2(IIRCOEFF* pCoeff, float A, float fa, float fg, float qp,
                                     std::uint32_t filterType) noexcept;

// One first-order section; 0 when written, -1 (nothing written) for a code
// other than lowpass or highpass.
std::int32_t IIRCalcPartFilterCoeff1(IIRCOEFF* pCoeff, float fa, float fg, float Qi,
                                     std::uint32_t filterType) noexcept;

// Q of pole pair p (counted from 1) of a Butterworth filter of order N.
float IIRCalcQp(std::uint32_t p, std::uint32_t N) noexcept;

// Prewarp factor of the first-order design; note fg comes before fa.
float IIRBilTrans(float fg, float fa) noexcept;
