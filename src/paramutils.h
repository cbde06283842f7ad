// Translation between the host's normalized parameter values (0..1) and
// stepped working values carried in floats. Stateless; no clamping.
#pragma once

// Working value for the normalized x: minparm plus whole steps of quant,
// the step reached when (maxparm - minparm) * x + 0.5 passes a multiple of
// quant.
float norm2quant(float minparm, float maxparm, float quant, float x) noexcept;

// Normalized value for the working value y.
float quant2norm(float minparm, float maxparm, float y) noexcept;

// value raised to the next multiple of quantization, capped at 1.
float ParamQuantize(float value, float quantization) noexcept;
