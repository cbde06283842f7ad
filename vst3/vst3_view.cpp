/*
 * Embeds the editor in a host's X11 window and carries values between it and the controller behind
 * ViewOwner. attached needs a frame set beforehand, takes the run loop from it, creates the editor
 * and registers a timer and an event handler, which both lead to tick. Each tick follows the
 * owner's current tap and sample rate, feeds the editor and lets it idle. Edits travel the other
 * way, through the owner to the host's component handler. close undoes all of attached and is
 * shared by removed, the destructor and the failure paths.
 */
#include "vst3_view.h"

#include <cstring>
#include <new>

using namespace vst3;

namespace orbasil {

namespace {

// The interval handed to registerTimer, giving about 30 ticks a second.
constexpr uint64 kTickMs = 33;

bool isX11(FIDString type) noexcept
{
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0;
}

} // namespace

EditorView::EditorView(ViewOwner& owner, std::uint32_t numParams) noexcept : m_owner(owner), m_numParams(numParams)
{
    m_timer.view = this;
    m_events.view = this;
    m_owner.owner()->addRef();
}

EditorView::~EditorView()
{
    // close comes first because it may still end an edit through m_owner. The reference is
    // released last, since that may destroy the controller m_owner refers to.
    close();
    m_owner.viewGone();
    m_owner.owner()->release();
}

uint32 EditorView::release() noexcept
{
    // fetch_sub returns the count before the subtraction, so just one caller sees 0 left. The
    // result sits in a local because no member may be read after the delete.
    const uint32 left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}

tresult EditorView::queryInterface(const char* iid, void** obj) noexcept
{
    if (!obj) return kInvalidArgument;
    if (kFUnknownIid.equals(iid) || kIPlugViewIid.equals(iid))
        *obj = static_cast<IPlugView*>(this);
    else if (kIPlugViewContentScaleSupportIid.equals(iid))
        *obj = static_cast<IPlugViewContentScaleSupport*>(this);
    else {
        *obj = nullptr;
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

tresult EditorView::Timer::queryInterface(const char* iid, void** obj) noexcept
{
    if (!obj) return kInvalidArgument;
    if (!kFUnknownIid.equals(iid) && !kITimerHandlerIid.equals(iid)) {
        *obj = nullptr;
        return kNoInterface;
    }
    *obj = static_cast<ITimerHandler*>(this);
    // The count belongs to the view, so a reference held on the timer keeps the whole view alive.
    addRef();
    return kResultOk;
}

tresult EditorView::Events::queryInterface(const char* iid, void** obj) noexcept
{
    if (!obj) return kInvalidArgument;
    if (!kFUnknownIid.equals(iid) && !kIEventHandlerIid.equals(iid)) {
        *obj = nullptr;
        return kNoInterface;
    }
    *obj = static_cast<IEventHandler*>(this);
    addRef();
    return kResultOk;
}

tresult EditorView::isPlatformTypeSupported(FIDString type) noexcept
{
    return isX11(type) ? kResultTrue : kResultFalse;
}

tresult EditorView::setFrame(IPlugFrame* frame) noexcept
{
    // Not referenced: hosts pass their wrapper without a reference of ours
    // to give back (Ardour), and clear it before releasing the view.
    m_frame = frame;
    return kResultOk;
}

tresult EditorView::attached(void* parent, FIDString type) noexcept
{
    // A view that already has an editor refuses a second attach until close has run.
    if (m_editor || !isX11(type) || !parent || !m_frame) return kResultFalse;
    // Asked for only now: Ardour's frame has a run loop once its editor
    // window exists.
    void* loop = nullptr;
    // A successful query hands over a reference, which close gives back.
    if (m_frame->queryInterface(kIRunLoopIid.bytes, &loop) != kResultOk || !loop) return kResultFalse;
    m_runLoop = static_cast<Linux::IRunLoop*>(loop);
    TapFeed* feed = new (std::nothrow) TapFeed;
    m_feed.reset(feed);
    if (feed)
        m_editor = editor::Editor::create(nullptr, reinterpret_cast<unsigned long>(parent), m_scale, *this);
    // A failed TapFeed allocation also ends here, with m_editor still null. close then releases
    // the run loop taken above.
    if (!m_editor) {
        close();
        return kResultFalse;
    }
    // A new editor starts from the values the controller holds now; later changes arrive through
    // hostChanged.
    for (ParamID id = 0; id < m_numParams; ++id) m_editor->setPlain(id, m_owner.plainValue(id));
    m_timerOn = m_runLoop->registerTimer(&m_timer, kTickMs) == kResultOk;
    m_eventsOn = m_runLoop->registerEventHandler(&m_events, m_editor->fd()) == kResultOk;
    // Either registration is enough, because both handlers call the same tick.
    if (!m_timerOn && !m_eventsOn) {
        close();
        return kResultFalse;
    }
    tick();
    return kResultOk;
}

tresult EditorView::removed() noexcept
{
    close();
    return kResultOk;
}

void EditorView::close() noexcept
{
    // Every step copes with a state that is only partly set up or already closed, so repeated
    // calls do no harm. The handlers are unregistered while the run loop is still referenced and
    // before the editor that supplied the descriptor is deleted.
    WithTap(m_openTap, [](FaceTap& tap) { tap.setOpen(false); });
    m_openTap = 0;
    if (m_runLoop) {
        if (m_timerOn) m_runLoop->unregisterTimer(&m_timer);
        if (m_eventsOn) m_runLoop->unregisterEventHandler(&m_events);
        m_runLoop->release();
    }
    m_timerOn = m_eventsOn = false;
    m_runLoop = nullptr;
    // A drag cut short still ends its edit for the host.
    if (m_openEdit >= 0) endEdit(static_cast<std::uint32_t>(m_openEdit));
    delete m_editor;
    m_editor = nullptr;
    m_feed.reset();
}

tresult EditorView::getSize(ViewRect* size) noexcept
{
    if (!size) return kInvalidArgument;
    std::uint32_t w, h;
    editor::EditorSize(m_scale, w, h);
    *size = {0, 0, static_cast<int32>(w), static_cast<int32>(h)};
    return kResultOk;
}

tresult EditorView::onSize(ViewRect* newSize) noexcept
{
    if (!newSize) return kInvalidArgument;
    ViewRect mine;
    getSize(&mine);
    // getSize puts the origin at 0, so mine.right and mine.bottom are the width and height.
    return newSize->right - newSize->left == mine.right && newSize->bottom - newSize->top == mine.bottom
               ? kResultTrue
               : kResultFalse;
}

tresult EditorView::checkSizeConstraint(ViewRect* rect) noexcept
{
    if (!rect) return kInvalidArgument;
    ViewRect mine;
    getSize(&mine);
    // The proposed origin stays and only the far edges move, so the rectangle always ends up at
    // the fixed size.
    rect->right = rect->left + mine.right;
    rect->bottom = rect->top + mine.bottom;
    return kResultTrue;
}

tresult EditorView::setContentScaleFactor(float factor) noexcept
{
    // Written as a negated comparison so that NaN is refused along with zero and negative factors.
    if (m_editor || !(factor > 0.0f)) return kResultFalse;
    // Clamped to 1 to 2: a factor of 0.5 becomes 1.0, and 3.0 becomes 2.0.
    m_scale = factor < 1.0f ? 1.0 : factor > 2.0f ? 2.0 : static_cast<double>(factor);
    return kResultTrue;
}

void EditorView::hostChanged(ParamID id) noexcept
{
    if (m_editor && id < m_numParams) m_editor->setPlain(id, m_owner.plainValue(id));
}

void EditorView::tapChanged() noexcept
{
    WithTap(m_openTap, [](FaceTap& tap) { tap.setOpen(false); });
    // Forgetting the token makes the next tick open whatever tap the owner then reports.
    m_openTap = 0;
}

void EditorView::tick() noexcept
{
    if (!m_editor) return;
    const std::uint64_t token = m_owner.tapToken();
    // On a change of token the old tap is closed, then the new one is emptied before it opens, so
    // the feed starts without earlier content.
    if (token != m_openTap) {
        WithTap(m_openTap, [](FaceTap& tap) { tap.setOpen(false); });
        WithTap(token, [](FaceTap& tap) {
            tap.discard();
            tap.setOpen(true);
        });
        m_openTap = token;
    }
    if (m_owner.sampleRate() != m_rate && m_owner.sampleRate() > 0.0) {
        m_rate = m_owner.sampleRate();
        m_editor->setSampleRate(m_rate);
    }
    WithTap(m_openTap, [this](FaceTap& tap) { m_feed->feed(tap, *m_editor); });
    m_editor->idle();
}

void EditorView::beginEdit(std::uint32_t id) noexcept
{
    // Remembered so that close can end the edit if the view goes away in mid-drag; endEdit sets it
    // back to -1.
    m_openEdit = id;
    if (IComponentHandler* h = m_owner.componentHandler()) h->beginEdit(id);
}

void EditorView::setValue(std::uint32_t id, double plain) noexcept
{
    // The owner takes the plain value even when there is no component handler; the host is given
    // the normalized value it returns.
    const double normalized = m_owner.editedPlain(id, plain);
    if (IComponentHandler* h = m_owner.componentHandler()) h->performEdit(id, normalized);
}

void EditorView::endEdit(std::uint32_t id) noexcept
{
    m_openEdit = -1;
    if (IComponentHandler* h = m_owner.componentHandler()) h->endEdit(id);
}

} // namespace orbasil
