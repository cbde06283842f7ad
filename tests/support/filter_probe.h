// Test access to the protected state of Filter: every member it declares,
// nothing of the base beyond what Filter itself offers.
#pragma once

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
