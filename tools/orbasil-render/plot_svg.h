// The input and output spectra of a tone analysis as a self-contained SVG.
#pragma once

#include <string>

#include "analysis.h"

namespace orbasil_render {

std::string spectrumSvg(const ToneAnalysis& analysis, const std::string& pluginName);

// Writes text to path through a temporary file in the same folder.
void writeFileAtomically(const std::string& path, const std::string& text);

} // namespace orbasil_render
