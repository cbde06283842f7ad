/*
 * Describes a fixed table of factory programs to the host as one parameter and as one unit with
 * one list. Index 0 is the default setting, and index k from 1 up reads entry k - 1 of kPresets.
 * The free functions convert between index, normalized value, name and setting, and the
 * ProgramUnits queries draw names and counts from the same table, so both views of the programs
 * agree.
 */
#include "vst3_units.h"

#include <cmath>
#include <cstring>
#include <strings.h>

using namespace vst3;

namespace orbasil::vst3_units {

namespace {

// Each byte becomes one UTF-16 unit, cut at 127 plus the terminator, so dst must have room for
// 128. The cast through unsigned char keeps a byte above 0x7f from being sign-extended.
void copyText16(char16* dst, const char* src) noexcept
{
    std::size_t i = 0;
    for (; i + 1 < 128 && src[i]; ++i) dst[i] = static_cast<char16>(static_cast<unsigned char>(src[i]));
    dst[i] = 0;
}

} // namespace

const char* ProgramName(int32 index) noexcept
{
    if (index == 0) return "Default";
    if (index < 0 || index >= kNumPrograms) return nullptr;
    return kPresets[index - 1].name;
}

Setting ProgramSetting(int32 index) noexcept
{
    if (index <= 0 || index >= kNumPrograms) return DefaultSetting();
    return kPresets[index - 1].setting;
}

int32 ProgramIndex(double normalized) noexcept
{
    if (!std::isfinite(normalized)) return -1;
    // The rule of every stepped parameter: step min(N, floor(n * (N + 1))).
    const double n = orbasil::ClampUnit(normalized);
    // With four presets, 0.5 gives floor(2.5) = 2, while 1.0 gives 5, which fmin brings back to 4.
    return static_cast<int32>(std::fmin(double{kProgramSteps}, std::floor(n * (kProgramSteps + 1))));
}

double ProgramNormalized(int32 index) noexcept
{
    if (index <= 0) return 0.0;
    // Index k maps to a value that ProgramIndex turns back into k: with four presets, 3 gives 0.75
    // and floor(3.75) is 3.
    return index >= kProgramSteps ? 1.0 : static_cast<double>(index) / kProgramSteps;
}

void ProgramParameterInfo(ParameterInfo& info) noexcept
{
    std::memset(&info, 0, sizeof info);
    info.id = kProgramId;
    copyText16(info.title, "Program");
    copyText16(info.shortTitle, "Program");
    info.stepCount = kProgramSteps;
    info.defaultNormalizedValue = 0.0;
    info.unitId = kRootUnitId;
    // Not automatable: a program is a starting point, the eight values are
    // what a host automates.
    info.flags = ParameterInfo::kIsProgramChange | ParameterInfo::kIsList;
}

void ProgramText(double normalized, char16* string) noexcept
{
    const int32 index = ProgramIndex(normalized);
    copyText16(string, ProgramName(index < 0 ? 0 : index));
}

bool ProgramFromText(const char16* string, double& normalized) noexcept
{
    char text[128];
    std::size_t i = 0;
    for (; i + 1 < sizeof text && string[i]; ++i) {
        // Only ASCII can match, so anything wider fails here before the narrowing cast could
        // change it.
        if (string[i] > 0x7f) return false;
        text[i] = static_cast<char>(string[i]);
    }
    text[i] = '\0';
    if (strcasecmp(text, ProgramName(0)) == 0) {
        normalized = 0.0;
        return true;
    }
    const Preset* preset = FindPreset(text);
    if (!preset) return false;
    // The pointer difference is the zero-based preset position; adding 1 skips the default
    // program.
    normalized = ProgramNormalized(static_cast<int32>(preset - kPresets) + 1);
    return true;
}

tresult ProgramUnits::getUnitInfo(int32 unitIndex, UnitInfo* info) noexcept
{
    if (!info || unitIndex != 0) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    info->id = kRootUnitId;
    info->parentUnitId = kNoParentUnitId;
    copyText16(info->name, kIdentity.name);
    info->programListId = kProgramListId;
    return kResultTrue;
}

tresult ProgramUnits::getProgramListInfo(int32 listIndex, ProgramListInfo* info) noexcept
{
    if (!info || listIndex != 0) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    info->id = kProgramListId;
    copyText16(info->name, "Factory programs");
    info->programCount = kNumPrograms;
    return kResultTrue;
}

tresult ProgramUnits::getProgramName(ProgramListID listId, int32 programIndex, char16* name) noexcept
{
    const char* text = ProgramName(programIndex);
    if (!name || listId != kProgramListId || !text) return kInvalidArgument;
    copyText16(name, text);
    return kResultTrue;
}

} // namespace orbasil::vst3_units
