// Test access to the protected state of Filter: every member it declares,
// nothing of the base beyond what Filter itself offers; and a snapshot of
// that state.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "Orbasil2.h"

class FilterProbe : public Filter {
public:
    // The constructor makes no host call, so no callback is needed.
    explicit FilterProbe(audioMasterCallback audioMaster = nullptr) : Filter(audioMaster) {}

    using Filter::Shared;

    using Filter::m_fg;
    using Filter::m_smFg;
    using Filter::m_harmonicsEven;
    using Filter::m_harmonicsOdd;
    using Filter::m_smHarmonicsEven;
    using Filter::m_smHarmonicsOdd;
    using Filter::m_process;
    using Filter::m_smProcess;
    using Filter::m_audition;
    using Filter::m_filterType;
    using Filter::m_filterOrder;
    using Filter::m_filterQ;
    using Filter::m_filterMode;
    using Filter::isFilterFgChanged;
    using Filter::isFilterTypedChanged;
    using Filter::isFilterOrderChanged;
    using Filter::isSampleRateChanged;
    using Filter::isHarmonicsEvenChanged;
    using Filter::isHarmonicsOddChanged;
    using Filter::programName;
    using Filter::m_filterCoeffEven;
    using Filter::m_filterCoeffOdd;
    using Filter::m_nInputs;
    using Filter::m_nOutputs;
    using Filter::m_pDC;
    using Filter::m_knormEven;
    using Filter::m_knormOdd;
    using Filter::m_keven;
    using Filter::m_kodd;
};

// ---------------------------------------------------------------------------
// The whole observable state as named byte strings, so a test can say which
// fields an operation may change and name any other that it did change.

using FilterState = std::map<std::string, std::string>;

namespace filter_state {

template <class T>
void put(FilterState& s, const std::string& name, const T& v)
{
    s[name] = std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

inline void putCascade(FilterState& s, const char* name, const IIRCOEFF (&c)[2][8])
{
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 8; ++k)
            put(s, std::string(name) + "[" + std::to_string(ch) + "][" + std::to_string(k) + "]", c[ch][k]);
}

} // namespace filter_state

// Comparable across instances: pointers count only as set or null, the
// program name up to its terminator. Of one instance (sameInstance), also
// the DC pointer itself and every byte of the program name's buffer.
inline FilterState snapshot(const FilterProbe& f, bool sameInstance = false)
{
    using filter_state::put;
    FilterState s;
    put(s, "sampleRate", f.getSampleRate());
    put(s, "blockSize", f.getBlockSize());
    put(s, "m_fg", f.m_fg.load());
    put(s, "m_smFg", f.m_smFg);
    put(s, "m_harmonicsEven", f.m_harmonicsEven.load());
    put(s, "m_harmonicsOdd", f.m_harmonicsOdd.load());
    put(s, "m_smHarmonicsEven", f.m_smHarmonicsEven);
    put(s, "m_smHarmonicsOdd", f.m_smHarmonicsOdd);
    put(s, "m_process", f.m_process.load());
    put(s, "m_smProcess", f.m_smProcess);
    put(s, "m_audition", f.m_audition.load());
    put(s, "m_filterType", f.m_filterType.load());
    put(s, "m_filterOrder", f.m_filterOrder.load());
    put(s, "m_filterQ", f.m_filterQ);
    put(s, "m_filterMode", f.m_filterMode.load());
    put(s, "isFilterFgChanged", f.isFilterFgChanged.load());
    put(s, "isFilterTypedChanged", f.isFilterTypedChanged.load());
    put(s, "isFilterOrderChanged", f.isFilterOrderChanged.load());
    put(s, "isSampleRateChanged", f.isSampleRateChanged.load());
    put(s, "isHarmonicsEvenChanged", f.isHarmonicsEvenChanged.load());
    put(s, "isHarmonicsOddChanged", f.isHarmonicsOddChanged.load());
    s["programName"] = std::string(f.programName, strnlen(f.programName, sizeof f.programName));
    filter_state::putCascade(s, "m_filterCoeffEven", f.m_filterCoeffEven);
    filter_state::putCascade(s, "m_filterCoeffOdd", f.m_filterCoeffOdd);
    put(s, "m_nInputs", f.m_nInputs);
    put(s, "m_nOutputs", f.m_nOutputs);
    s["m_pDC"] = f.m_pDC ? "set" : "null";
    if (f.m_pDC)
        for (int i = 0; i < f.m_nInputs; ++i) put(s, "m_pDC[" + std::to_string(i) + "]", f.m_pDC[i]);
    put(s, "m_knormEven", f.m_knormEven);
    put(s, "m_knormOdd", f.m_knormOdd);
    put(s, "m_keven", f.m_keven);
    put(s, "m_kodd", f.m_kodd);
    if (sameInstance) {
        put(s, "m_pDC (address)", f.m_pDC);
        put(s, "programName (buffer)", f.programName);
    }
    return s;
}

// The names of the fields that differ.
inline std::set<std::string> changed(const FilterState& a, const FilterState& b)
{
    std::set<std::string> names;
    for (const auto& [name, value] : a) {
        const auto it = b.find(name);
        if (it == b.end() || it->second != value) names.insert(name);
    }
    for (const auto& [name, value] : b)
        if (!a.count(name)) names.insert(name);
    return names;
}
