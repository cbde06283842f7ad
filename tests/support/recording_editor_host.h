// An EditorHost that keeps every edit and notes each one outside a
// begin/end pair of its own parameter or outside the range the host knows.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "description.h"
#include "editor.h"
#include "view.h"

namespace orbasil::editor::testing {

// Appends each call to edits in order and describes a broken rule in faults rather than stopping,
// so a test can drive an editor and check both afterwards. The three overrides share m_open, the
// id of the gesture in progress or -1. A call that breaks a rule is still recorded.
class RecordingEditorHost final : public EditorHost {
public:
    struct Edit {
        char kind; // 'b', 's', 'e'
        std::uint32_t id;
        double value;
    };

    void beginEdit(std::uint32_t id) noexcept override
    {
        if (id >= NumControls()) fault("begin of unknown id " + std::to_string(id));
        // The newer begin replaces the open one: begin 2, begin 5, end 5, end 2 gives two faults,
        // here and at the last end.
        if (m_open >= 0) fault("begin of " + std::to_string(id) + " inside " + std::to_string(m_open));
        m_open = static_cast<int>(id);
        edits.push_back({'b', id, 0.0});
    }
    void setValue(std::uint32_t id, double plain) noexcept override
    {
        if (m_open != static_cast<int>(id)) fault("value of " + std::to_string(id) + " outside its begin/end");
        if (id < NumControls()) {
            const ParamDesc& p = ControlParam(id);
            double valid;
            // The negated range test also catches NaN, which fails both comparisons. valid is read
            // only after ValidPlain has returned true.
            if (!(plain >= p.minimum && plain <= p.maximum) || !ValidPlain(p, plain, valid) || valid != plain)
                fault("value " + std::to_string(plain) + " of " + p.name + " is no valid value");
        }
        edits.push_back({'s', id, plain});
        last[id] = plain;
    }
    void endEdit(std::uint32_t id) noexcept override
    {
        if (m_open != static_cast<int>(id)) fault("end of " + std::to_string(id) + " without its begin");
        m_open = -1;
        edits.push_back({'e', id, 0.0});
    }

    std::set<std::uint32_t> changed() const
    {
        std::set<std::uint32_t> ids;
        for (const Edit& e : edits)
            if (e.kind == 's') ids.insert(e.id);
        return ids;
    }
    bool inGesture() const { return m_open >= 0; }
    // Empties only the edits, and with them changed(); faults, last and an open gesture carry
    // over.
    void clear() { edits.clear(); }

    std::vector<Edit> edits;
    std::vector<std::string> faults;
    double last[16] = {};

private:
    void fault(std::string what)
    {
        faults.push_back(std::move(what));
    }
    int m_open = -1;
};

} // namespace orbasil::editor::testing
