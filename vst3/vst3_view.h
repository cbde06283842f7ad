// The VST3 face's editor view: an IPlugView for X11EmbedWindowID, run by the
// IRunLoop the host's IPlugFrame offers (a timer, and a handler on the X
// connection; X events are drained on every tick too).
//
// - attached makes the editor a child of the host's window; without a run
//   loop it refuses, since nothing would ever draw. The content scale (1 to
//   2) applies until then; the size is fixed per scale.
// - Edits go to the host's IComponentHandler as beginEdit, performEdit and
//   endEdit on the UI thread; the controller's setParamNormalized shows on
//   the next tick.
// - The processor's tap reaches the controller by message; while the view
//   is attached it is open and every tick feeds the editor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "editor.h"
#include "face_tap.h"
#include "tap_feed.h"
#include "tap_registry.h"
#include "vst3_abi.h"

namespace orbasil {

// What a view needs of the controller that made it.
class ViewOwner {
public:
    virtual vst3::IComponentHandler* componentHandler() noexcept = 0;
    // The plain value the controller holds, and an edit of it made in the view.
    virtual double plainValue(vst3::ParamID id) noexcept = 0;
    virtual double editedPlain(vst3::ParamID id, double plain) noexcept = 0; // returns the normalized value
    virtual std::uint64_t tapToken() noexcept = 0; // in the tap registry; 0: none
    virtual double sampleRate() noexcept = 0;
    virtual void viewGone() noexcept = 0;
    virtual vst3::FUnknown* owner() noexcept = 0; // kept referenced while the view lives

protected:
    ~ViewOwner() = default;
};

class EditorView final : public vst3::IPlugView, public vst3::IPlugViewContentScaleSupport, editor::EditorHost {
public:
    EditorView(ViewOwner& owner, std::uint32_t numParams) noexcept;

    // From the controller, on the UI thread.
    void hostChanged(vst3::ParamID id) noexcept;
    void tapChanged() noexcept; // the old tap may be gone: never touched again

    vst3::tresult queryInterface(const char* iid, void** obj) noexcept override;
    vst3::uint32 addRef() noexcept override { return m_refs.fetch_add(1) + 1; }
    vst3::uint32 release() noexcept override;

    vst3::tresult isPlatformTypeSupported(vst3::FIDString type) noexcept override;
    vst3::tresult attached(void* parent, vst3::FIDString type) noexcept override;
    vst3::tresult removed() noexcept override;
    vst3::tresult onWheel(float) noexcept override { return vst3::kResultFalse; }
    vst3::tresult onKeyDown(vst3::char16, vst3::int16, vst3::int16) noexcept override { return vst3::kResultFalse; }
    vst3::tresult onKeyUp(vst3::char16, vst3::int16, vst3::int16) noexcept override { return vst3::kResultFalse; }
    vst3::tresult getSize(vst3::ViewRect* size) noexcept override;
    vst3::tresult onSize(vst3::ViewRect* newSize) noexcept override;
    vst3::tresult onFocus(vst3::TBool) noexcept override { return vst3::kResultOk; }
    vst3::tresult setFrame(vst3::IPlugFrame* frame) noexcept override;
    vst3::tresult canResize() noexcept override { return vst3::kResultFalse; }
    vst3::tresult checkSizeConstraint(vst3::ViewRect* rect) noexcept override;
    vst3::tresult setContentScaleFactor(float factor) noexcept override;

private:
    ~EditorView();

    // The run loop's handlers: members with their own vtables, alive as
    // long as the view; the run loop's references count on the view.
    struct Timer final : vst3::Linux::ITimerHandler {
        EditorView* view;
        vst3::tresult queryInterface(const char* iid, void** obj) noexcept override;
        vst3::uint32 addRef() noexcept override { return view->addRef(); }
        vst3::uint32 release() noexcept override { return view->release(); }
        void onTimer() noexcept override { view->tick(); }
    };
    struct Events final : vst3::Linux::IEventHandler {
        EditorView* view;
        vst3::tresult queryInterface(const char* iid, void** obj) noexcept override;
        vst3::uint32 addRef() noexcept override { return view->addRef(); }
        vst3::uint32 release() noexcept override { return view->release(); }
        void onFDIsSet(int) noexcept override { view->tick(); }
    };

    void beginEdit(std::uint32_t id) noexcept override;
    void setValue(std::uint32_t id, double plain) noexcept override;
    void endEdit(std::uint32_t id) noexcept override;
    void tick() noexcept;
    void close() noexcept;

    std::atomic<vst3::uint32> m_refs{1};
    ViewOwner& m_owner;
    std::uint32_t m_numParams;
    vst3::IPlugFrame* m_frame = nullptr;
    vst3::Linux::IRunLoop* m_runLoop = nullptr;
    Timer m_timer;
    Events m_events;
    bool m_timerOn = false, m_eventsOn = false;
    double m_scale = 1.0;
    editor::Editor* m_editor = nullptr;
    std::unique_ptr<TapFeed> m_feed;
    std::uint64_t m_openTap = 0; // the token of the tap this view opened
    double m_rate = 0.0;
    std::int64_t m_openEdit = -1;
};

} // namespace orbasil
