// The input and output spectra of a tone analysis as a self-contained SVG.
#pragma once

#include <string>

#include "analysis.h"

namespace orbasil_render {

std::string spectrumSvg(const ToneAnalysis& analysis, const std::string& pluginName);

} // namespace orbasil_render
