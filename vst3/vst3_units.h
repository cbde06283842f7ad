// The VST3 face's factory programs: one root unit with one program list,
// "Default" and then the description's presets in their order, chosen
// through a program-change parameter. Hosts list the programs as presets
// (Ardour reads IUnitInfo from the controller); selecting one sets the
// eight effect parameters and nothing else (bypass and trim stay). The
// controller takes a program without calling the host; the processor, which
// the host sends it to as well, reports the eight values as its own changes.
//
// Program k has the normalized value k / kProgramSteps; a value between
// two takes the nearest.
#pragma once

#include "description.h"
#include "vst3_abi.h"

namespace orbasil::vst3_units {

constexpr vst3::ParamID kProgramId = 10;
constexpr vst3::ProgramListID kProgramListId = 1;
constexpr vst3::int32 kNumPrograms = 1 + static_cast<vst3::int32>(kNumPresets);
constexpr vst3::int32 kProgramSteps = kNumPrograms - 1;

// Null for an index out of range.
const char* ProgramName(vst3::int32 index) noexcept;
// The plain values of program `index` (0 for anything out of range); pure
// arithmetic, for the audio thread too.
Setting ProgramSetting(vst3::int32 index) noexcept;
// The program a normalized value selects; -1 for a non-finite value.
vst3::int32 ProgramIndex(double normalized) noexcept;
double ProgramNormalized(vst3::int32 index) noexcept;

void ProgramParameterInfo(vst3::ParameterInfo& info) noexcept;
// The program's name for a normalized value, and a name (any case, or a
// preset's key) back to its normalized value.
void ProgramText(double normalized, vst3::char16* string) noexcept;
bool ProgramFromText(const vst3::char16* string, double& normalized) noexcept;

// IUnitInfo for the controller; FUnknown's three stay the controller's.
class ProgramUnits : public vst3::IUnitInfo {
public:
    vst3::int32 getUnitCount() noexcept override { return 1; }
    vst3::tresult getUnitInfo(vst3::int32 unitIndex, vst3::UnitInfo* info) noexcept override;
    vst3::int32 getProgramListCount() noexcept override { return 1; }
    vst3::tresult getProgramListInfo(vst3::int32 listIndex, vst3::ProgramListInfo* info) noexcept override;
    vst3::tresult getProgramName(vst3::ProgramListID listId, vst3::int32 programIndex,
                                 vst3::char16* name) noexcept override;
    vst3::tresult getProgramInfo(vst3::ProgramListID, vst3::int32, const char*, vst3::char16*) noexcept override
    {
        return vst3::kResultFalse;
    }
    vst3::tresult hasProgramPitchNames(vst3::ProgramListID, vst3::int32) noexcept override { return vst3::kResultFalse; }
    vst3::tresult getProgramPitchName(vst3::ProgramListID, vst3::int32, vst3::int16, vst3::char16*) noexcept override
    {
        return vst3::kResultFalse;
    }
    vst3::UnitID getSelectedUnit() noexcept override { return vst3::kRootUnitId; }
    vst3::tresult selectUnit(vst3::UnitID unitId) noexcept override
    {
        return unitId == vst3::kRootUnitId ? vst3::kResultTrue : vst3::kResultFalse;
    }
    vst3::tresult getUnitByBus(vst3::int32, vst3::int32, vst3::int32, vst3::int32, vst3::UnitID*) noexcept override
    {
        return vst3::kResultFalse;
    }
    // The programs are the description's: nothing to load into them.
    vst3::tresult setUnitProgramData(vst3::int32, vst3::int32, vst3::IBStream*) noexcept override
    {
        return vst3::kNotImplemented;
    }

protected:
    ~ProgramUnits() = default;
};

} // namespace orbasil::vst3_units
