// The VST3 bundle's editor in a host of the test's own, on a private X
// server: processor and controller connected as hosts connect them (the
// tap's address goes by message), createView("editor") attached to the
// host's window with the frame's run loop serviced on the main thread while
// process runs on an audio thread. Every parameter changes by a mouse drag
// inside beginEdit/endEdit, on the UI thread, in range; setParamNormalized
// and audio change the pixels; a parent destroyed first, open/close cycles
// and two instances leave no error, window, timer, handler or connection.
#include "x11_face_host.h"
#include "release_font_caches.h"

#include <poll.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "vst3_abi.h"

namespace {

using namespace vst3;
using orbasil::testing::openFds;
using orbasil::testing::X11FaceTest;

// Class IDs as four 32-bit words. The processor's and the controller's differ in the first and the
// last word, and Plugin hands each to createInstance to make that half as an object of its own.
constexpr TUID kProcessorCid = TUID::make(0x4F726241, 0x56535433, 0x9C1E5A27, 0x3D8B0001);
constexpr TUID kControllerCid = TUID::make(0x4F726243, 0x56535433, 0x9C1E5A27, 0x3D8B0002);

// The member initializer runs dlopen before the constructor's body, so the symbols are looked up
// in a handle that is already open. factory stays null when the load, a lookup or ModuleEntry
// fails, and SetUp turns that into a failed test. RTLD_LOCAL keeps the bundle's symbols out of the
// process's global scope.
struct Module {
    void* handle = dlopen(ORBASIL_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
    IPluginFactory* factory = nullptr;
    Module()
    {
        if (!handle) return;
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
        auto get = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
        if (entry && get && entry(handle)) factory = get();
    }
    // The order matters: release() and ModuleExit are code inside the library, so the factory goes
    // back first, the exit function runs next and the library is closed last.
    ~Module()
    {
        if (factory) factory->release();
        if (auto exit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"))) exit();
        dlclose(handle);
    }
};

// Loaded at the first call and kept until the process ends, so the tests share one loaded bundle
// instead of reloading it between them.
Module& module()
{
    static Module m;
    return m;
}

// Returns the interface, or null for a null object or a refusal. The reference that a successful
// queryInterface adds belongs to the caller: the Plugin destructor gives back three of them, and
// open() releases the scale interface right after use.
template <class T>
T* query(FUnknown* object, const TUID& iid)
{
    void* p = nullptr;
    if (!object || object->queryInterface(iid.bytes, &p) != kResultOk) return nullptr;
    return static_cast<T*>(p);
}

// Host objects live as long as the test's host: their counts are not kept.
#define ORBASIL_HOST_OBJECT(Iface, iid)                                                  \
    tresult queryInterface(const char* asked, void** obj) override                    \
    {                                                                                    \
        if (kFUnknownIid.equals(asked) || iid.equals(asked)) return *obj = this, kResultOk; \
        return *obj = nullptr, kNoInterface;                                             \
    }                                                                                    \
    uint32 addRef() override { return 1; }                                               \
    uint32 release() override { return 1; }

// Integers and floats live in separate maps keyed by the text of the id, so another copy of the
// same name finds the value again. A missing id answers kResultFalse and leaves the caller's
// variable as it was; strings and binary data are declined.
class Attributes final : public IAttributeList {
public:
    ORBASIL_HOST_OBJECT(IAttributeList, kIAttributeListIid)
    tresult setInt(AttrID id, int64 v) override { return m_ints[id] = v, kResultOk; }
    tresult getInt(AttrID id, int64* v) override
    {
        auto it = m_ints.find(id);
        return it == m_ints.end() ? kResultFalse : (*v = it->second, kResultOk);
    }
    tresult setFloat(AttrID id, double v) override { return m_floats[id] = v, kResultOk; }
    tresult getFloat(AttrID id, double* v) override
    {
        auto it = m_floats.find(id);
        return it == m_floats.end() ? kResultFalse : (*v = it->second, kResultOk);
    }
    tresult setString(AttrID, const char16*) override { return kNotImplemented; }
    tresult getString(AttrID, char16*, uint32) override { return kNotImplemented; }
    tresult setBinary(AttrID, const void*, uint32) override { return kNotImplemented; }
    tresult getBinary(AttrID, const void**, uint32*) override { return kNotImplemented; }

private:
    std::map<std::string, int64> m_ints;
    std::map<std::string, double> m_floats;
};

// Made by the host for the plug-in, freed at its last release.
class Message final : public IMessage {
public:
    // The comma expression stores the pointer, then counts a reference for the caller, then yields
    // the result. That reference has to be matched by a release, since this is a host object whose
    // count is really kept.
    tresult queryInterface(const char* iid, void** obj) override
    {
        if (kFUnknownIid.equals(iid) || kIMessageIid.equals(iid)) return *obj = this, addRef(), kResultOk;
        return *obj = nullptr, kNoInterface;
    }
    uint32 addRef() override { return ++m_refs; }
    // The remaining count is copied before the delete because m_refs is gone with the object
    // afterwards.
    uint32 release() override
    {
        const uint32 left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    FIDString getMessageID() override { return m_id.c_str(); }
    void setMessageID(FIDString id) override { m_id = id ? id : ""; }
    IAttributeList* getAttributes() override { return &m_attributes; }

private:
    // The first reference belongs to whoever called new. createInstance passes it on to the
    // plug-in, while the forged-message test keeps it and releases it itself.
    uint32 m_refs = 1;
    std::string m_id;
    // Part of the message rather than a separate object: its own addRef and release do nothing, so
    // a pointer from getAttributes is good for as long as the message lives and no longer.
    Attributes m_attributes;
};

class HostApp final : public IHostApplication {
public:
    ORBASIL_HOST_OBJECT(IHostApplication, kIHostApplicationIid)
    tresult getName(char16* name) override
    {
        name[0] = 0;
        return kResultOk;
    }
    // Makes a message when both the class and the interface ask for one. The caller receives the
    // new object's first reference; any other request sets the pointer to null so that no stale
    // value is left behind.
    tresult createInstance(char* cid, char* iid, void** obj) override
    {
        if (kIMessageIid.equals(cid) && kIMessageIid.equals(iid)) return *obj = new Message, kResultTrue;
        return *obj = nullptr, kResultFalse;
    }
};

// One call to the handler. The value carries meaning for 'p'; record() stores 0.0 for 'b' and 'e'.
struct Edit {
    char kind; // 'b', 'p', 'e'
    ParamID id;
    double value;
};

// Keeps the calls in the order they arrive, so that a test can replay them and check their
// nesting.
class Handler final : public IComponentHandler {
public:
    ORBASIL_HOST_OBJECT(IComponentHandler, kIComponentHandlerIid)
    tresult beginEdit(ParamID id) override { return record('b', id, 0.0); }
    tresult performEdit(ParamID id, ParamValue v) override { return record('p', id, v); }
    tresult endEdit(ParamID id) override { return record('e', id, 0.0); }
    tresult restartComponent(int32) override { return kResultOk; }

    std::vector<Edit> edits;
    bool offUiThread = false;

private:
    // The thread that built the handler counts as the UI thread, which is the test's main thread
    // here. A call from elsewhere sets offUiThread and no later call clears it, so one stray edit
    // among hundreds still fails the test.
    tresult record(char kind, ParamID id, double v)
    {
        if (std::this_thread::get_id() != m_ui) offUiThread = true;
        edits.push_back({kind, id, v});
        return kResultOk;
    }
    const std::thread::id m_ui = std::this_thread::get_id();
};

// The frame answers IRunLoop as Ardour's wrapper does; service() is one
// turn of the host's loop.
class Frame final : public IPlugFrame, public Linux::IRunLoop {
public:
    // Frame has two base interfaces with a vtable pointer each, so the casts are needed to hand
    // out the address of the one asked for; a plain this would give the same address for both.
    // FUnknown is answered through IPlugFrame. Clearing withRunLoop makes the frame look like that
    // of a host without a run loop.
    tresult queryInterface(const char* iid, void** obj) override
    {
        if (kFUnknownIid.equals(iid) || kIPlugFrameIid.equals(iid)) return *obj = static_cast<IPlugFrame*>(this), kResultOk;
        if (withRunLoop && kIRunLoopIid.equals(iid)) return *obj = static_cast<IRunLoop*>(this), kResultOk;
        return *obj = nullptr, kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult resizeView(IPlugView*, ViewRect*) override { return kResultFalse; }
    // The map is keyed by handler: registering the same one again replaces its descriptor instead
    // of adding an entry, so the map's size counts distinct handlers.
    tresult registerEventHandler(Linux::IEventHandler* h, int fd) override
    {
        if (!h) return kInvalidArgument;
        handlers[h] = fd;
        return kResultOk;
    }
    tresult unregisterEventHandler(Linux::IEventHandler* h) override
    {
        return handlers.erase(h) ? kResultOk : kInvalidArgument;
    }
    tresult registerTimer(Linux::ITimerHandler* h, uint64 ms) override
    {
        if (!h || ms == 0) return kInvalidArgument;
        timers[h] = ms;
        return kResultOk;
    }
    tresult unregisterTimer(Linux::ITimerHandler* h) override { return timers.erase(h) ? kResultOk : kInvalidArgument; }

    // Both maps are copied before the walk, because a callback may register or unregister and so
    // invalidate an iteration over the live map. Timers fire once per turn whatever interval they
    // asked for. Descriptors are polled with a timeout of 0, so a turn does not wait for events.
    void service()
    {
        for (const auto& t : std::map<Linux::ITimerHandler*, uint64>(timers)) t.first->onTimer();
        for (const auto& h : std::map<Linux::IEventHandler*, int>(handlers)) {
            pollfd p{h.second, POLLIN, 0};
            if (poll(&p, 1, 0) > 0) h.first->onFDIsSet(h.second);
        }
    }

    bool withRunLoop = true;
    std::map<Linux::ITimerHandler*, uint64> timers;
    std::map<Linux::IEventHandler*, int> handlers;
};

// One plug-in: processor and controller connected, the processor running
// on an audio thread.
class Plugin {
public:
    // Both halves know the host application, and the controller its handler, before they are
    // connected, and the connection is made before activation. The audio thread starts last, when
    // setProcessing(1) has returned and m_running is set; otherwise its loop would end at once.
    Plugin()
    {
        IPluginFactory* f = module().factory;
        void* p = nullptr;
        f->createInstance(kProcessorCid.bytes, kIComponentIid.bytes, &p);
        m_component = static_cast<IComponent*>(p);
        f->createInstance(kControllerCid.bytes, kIEditControllerIid.bytes, &p);
        controller = static_cast<IEditController*>(p);
        m_component->initialize(&m_app);
        controller->initialize(&m_app);
        controller->setComponentHandler(&handler);
        m_processorPoint = query<IConnectionPoint>(m_component, kIConnectionPointIid);
        m_controllerPoint = query<IConnectionPoint>(controller, kIConnectionPointIid);
        m_processorPoint->connect(m_controllerPoint);
        m_controllerPoint->connect(m_processorPoint);
        m_processor = query<IAudioProcessor>(m_component, kIAudioProcessorIid);
        // The 256 frames and 48 kHz have to match audioLoop, which hands over blocks of 256 and
        // computes its sine for that rate.
        ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
        m_processor->setupProcessing(&setup);
        m_component->setActive(1);
        m_processor->setProcessing(1);
        m_running = true;
        m_audio = std::thread([this] { audioLoop(); });
    }
    // Takes down what the constructor built. The audio thread is joined first so that no process
    // call overlaps the deactivation, the points are disconnected while both still exist, and the
    // queried interfaces are released before the objects' last references.
    ~Plugin()
    {
        m_running = false;
        m_audio.join();
        m_processor->setProcessing(0);
        m_component->setActive(0);
        m_processorPoint->disconnect(m_controllerPoint);
        m_controllerPoint->disconnect(m_processorPoint);
        m_processorPoint->release();
        m_controllerPoint->release();
        m_processor->release();
        controller->terminate();
        m_component->terminate();
        controller->release();
        m_component->release();
    }

    // createView, setFrame, the scale, attached: Ardour's order.
    IPlugView* open(Window parent, double scale = 1.0)
    {
        IPlugView* view = controller->createView(kViewTypeEditor);
        if (!view) return nullptr;
        view->setFrame(&frame);
        // The scale is set before attached, so the view knows it by the time it makes its window.
        // The interface is optional: a view without it is attached unscaled.
        if (auto* s = query<IPlugViewContentScaleSupport>(view, kIPlugViewContentScaleSupportIid)) {
            EXPECT_EQ(s->setContentScaleFactor(static_cast<float>(scale)), kResultTrue);
            s->release();
        }
        // A refused attach takes the frame back before the view's last release and gives the
        // caller null. The test without a run loop ends on this path.
        if (view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID) != kResultOk) {
            view->setFrame(nullptr);
            view->release();
            return nullptr;
        }
        return view;
    }
    // removed comes while the frame is still set, so the view can take its timer and handler off
    // it. The tests look at the frame's maps straight afterwards. The view is gone after the
    // release and must not be used again.
    static void close(IPlugView* view)
    {
        view->removed();
        view->setFrame(nullptr);
        view->release();
    }
    void setSine(bool on) { m_sine = on; }
    // The host's loop at 30 Hz for a while.
    void run(int ms)
    {
        // The division rounds down: run(100) makes 3 turns and run(2500) makes 75, about 2475 ms
        // of sleep plus the time the turns take.
        for (int t = 0; t < ms / 33; ++t) {
            frame.service();
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    }
    // A message the host hands the controller as if from the processor.
    void tellController(IMessage* message) { m_controllerPoint->notify(message); }

    IEditController* controller = nullptr;
    Handler handler;
    Frame frame;

private:
    // A block of 256 frames at 48 kHz lasts 5.33 ms and the loop sleeps at least 2.5 ms between
    // blocks, so audio advances at up to about twice real time. The phase runs on through silence,
    // and m_sine is read per sample, so a switch can fall inside a block.
    void audioLoop()
    {
        std::vector<float> l(256), r(256), ol(256), orr(256);
        double phase = 0.0;
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {ol.data(), orr.data()};
        AudioBusBuffers inBus{2, 0, {in}}, outBus{2, 0, {out}};
        while (m_running) {
            for (std::size_t i = 0; i < l.size(); ++i) {
                l[i] = r[i] = m_sine ? 0.5f * static_cast<float>(std::sin(phase)) : 0.0f;
                phase += 2.0 * 3.141592653589793 * 1000.0 / 48000.0;
            }
            ProcessData d{};
            d.processMode = kRealtime;
            d.symbolicSampleSize = kSample32;
            d.numSamples = 256;
            d.numInputs = d.numOutputs = 1;
            d.inputs = &inBus;
            d.outputs = &outBus;
            m_processor->process(&d);
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
        }
    }

    HostApp m_app;
    IComponent* m_component = nullptr;
    IAudioProcessor* m_processor = nullptr;
    IConnectionPoint* m_processorPoint = nullptr;
    IConnectionPoint* m_controllerPoint = nullptr;
    std::thread m_audio;
    // Written by the main thread and read by the audio thread while it runs, hence atomic.
    std::atomic<bool> m_running{false}, m_sine{false};
};

class Vst3Editor : public X11FaceTest {
protected:
    void SetUp() override
    {
        X11FaceTest::SetUp();
        ASSERT_NE(module().factory, nullptr) << dlerror();
    }
    // 0 stands for no child as well as for several, so a window left over from an earlier view
    // shows up here as a missing editor.
    Window editorWindow(Window parent)
    {
        const std::set<Window> c = children(parent);
        return c.size() == 1 ? *c.begin() : 0;
    }
};

TEST_F(Vst3Editor, AChildOfTheHostWindowAtTheSizeItReports)
{
    Plugin plugin;
    EXPECT_EQ(plugin.controller->createView("other"), nullptr);
    EXPECT_EQ(plugin.controller->createView(nullptr), nullptr);
    const Window parent = newParent(0, 0);
    // Both rounds use the same parent, so the second one also depends on the first having removed
    // its window.
    for (const double scale : {1.0, 2.0}) {
        IPlugView* view = plugin.open(parent, scale);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
        EXPECT_EQ(view->isPlatformTypeSupported("HWND"), kResultFalse);
        EXPECT_EQ(view->canResize(), kResultFalse);
        EXPECT_TRUE(handlerKept());
        ViewRect r{};
        ASSERT_EQ(view->getSize(&r), kResultOk);
        EXPECT_GE(r.right - r.left, 200);
        EXPECT_GE(r.bottom - r.top, 120);
        const Window editor = editorWindow(parent);
        ASSERT_NE(editor, 0u);
        int w, h;
        ASSERT_TRUE(size(editor, w, h));
        EXPECT_EQ(w, r.right - r.left) << scale;
        EXPECT_EQ(h, r.bottom - r.top) << scale;
        EXPECT_EQ(plugin.frame.timers.size(), 1u);
        EXPECT_EQ(plugin.frame.handlers.size(), 1u);
        EXPECT_GE(ticksUntilDrawn(editor, [&] { plugin.frame.service(); }), 1) << "drawn within a second";
        Plugin::close(view);
        EXPECT_TRUE(children(parent).empty());
        EXPECT_TRUE(plugin.frame.timers.empty());
        EXPECT_TRUE(plugin.frame.handlers.empty());
    }
    // Without a run loop nothing would draw: attached refuses.
    plugin.frame.withRunLoop = false;
    EXPECT_EQ(plugin.open(parent), nullptr);
    // open() has already released the refused view, so what remains to check is that no window
    // stayed in the parent.
    EXPECT_TRUE(children(parent).empty());
    destroy(parent);
}

TEST_F(Vst3Editor, EveryParameterChangesByADragInsideBeginAndEndOnTheUiThread)
{
    Plugin plugin;
    const Window parent = newParent(20, 10);
    IPlugView* view = plugin.open(parent);
    ASSERT_NE(view, nullptr);
    const Window editor = editorWindow(parent);
    ticksUntilDrawn(editor, [&] { plugin.frame.service(); });
    sweep(editor, [&] { plugin.frame.service(); });
    EXPECT_FALSE(plugin.handler.offUiThread);
    std::map<ParamID, int> performed;
    std::map<ParamID, double> last;
    // The ID of the edit in progress, or -1 for none. It is 64 bits wide so that no 32-bit ParamID
    // can be mistaken for -1. Begin 5, perform 5, end 5 passes; begin 5, begin 6 fails at the
    // second begin.
    std::int64_t open = -1;
    for (const Edit& e : plugin.handler.edits) {
        if (e.kind == 'b') {
            EXPECT_EQ(open, -1) << "edit of " << e.id << " inside " << open;
            open = e.id;
        } else if (e.kind == 'e') {
            EXPECT_EQ(open, static_cast<std::int64_t>(e.id));
            open = -1;
        } else {
            EXPECT_EQ(open, static_cast<std::int64_t>(e.id)) << "performEdit of " << e.id << " outside its edit";
            EXPECT_GE(e.value, 0.0);
            EXPECT_LE(e.value, 1.0);
            ++performed[e.id];
            last[e.id] = e.value;
        }
    }
    EXPECT_EQ(open, -1);
    // Every parameter but the program list's, which the editor's presets
    // leave to the host: they edit the parameters themselves.
    for (int32 i = 0; i < plugin.controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        ASSERT_EQ(plugin.controller->getParameterInfo(i, &info), kResultOk);
        if (info.flags & ParameterInfo::kIsProgramChange) continue;
        // The subscript inserts a 0 for a parameter that no drag reached, so it fails the
        // comparison and is named in the message.
        EXPECT_GT(performed[info.id], 0) << "parameter " << info.id;
    }
    // The controller holds what the host was told last.
    for (const auto& [id, value] : last) EXPECT_EQ(plugin.controller->getParamNormalized(id), value) << id;
    Plugin::close(view);
    destroy(parent);
}

// setParamNormalized shows on the next ticks; a sine gives another picture
// than silence, and silence comes back within two seconds.
TEST_F(Vst3Editor, HostValuesAndAudioChangeThePicture)
{
    Plugin plugin;
    const Window parent = newParent(0, 0);
    IPlugView* view = plugin.open(parent);
    ASSERT_NE(view, nullptr);
    const Window editor = editorWindow(parent);
    plugin.run(2500);
    const std::string silent = picture(editor);
    plugin.controller->setParamNormalized(5, 0.9); // Odd Harmonics
    plugin.run(100);
    // The parameter stays at 0.9 from here on, so this picture, not the first silent one, is what
    // the sine must differ from and what silence must return to.
    const std::string automated = picture(editor);
    EXPECT_TRUE(automated != silent) << "setParamNormalized did not show";
    plugin.setSine(true);
    plugin.run(600);
    EXPECT_TRUE(picture(editor) != automated) << "a sine looks like silence";
    plugin.setSine(false);
    plugin.run(2500);
    EXPECT_TRUE(picture(editor) == automated) << "not back to the silent picture within two seconds";
    Plugin::close(view);
    destroy(parent);
}

// The host carries the processor's message to the controller: whatever a
// forged one names (an address, a token never given) reaches no memory, and
// the editor then shows no audio.
TEST_F(Vst3Editor, AForgedTapMessageReachesNothing)
{
    Plugin plugin;
    const Window parent = newParent(0, 0);
    IPlugView* view = plugin.open(parent);
    ASSERT_NE(view, nullptr);
    const Window editor = editorWindow(parent);
    plugin.run(2500);
    const std::string silent = picture(editor);
    // Its address is a readable one in this process, so following it would not crash; the picture
    // check is there to notice audio shown that way. The named values are sent both as "tap" and
    // as "address".
    int local = 0;
    for (int64 named : {int64{0x1000}, static_cast<int64>(reinterpret_cast<std::uintptr_t>(&local)), int64{-1},
                        int64{1} << 40}) {
        SCOPED_TRACE(named);
        auto* forged = new Message;
        forged->setMessageID("orbasil.tap");
        forged->getAttributes()->setInt("tap", named);
        forged->getAttributes()->setInt("address", named);
        plugin.tellController(forged);
        // Gives back the reference from new. A receiver that wanted to keep the message would have
        // to hold one of its own.
        forged->release();
        plugin.setSine(true);
        plugin.run(600);
        EXPECT_TRUE(picture(editor) == silent) << "audio shown through a forged message";
        plugin.setSine(false);
    }
    Plugin::close(view);
    destroy(parent);
}

TEST_F(Vst3Editor, ParentDestroyedFirst)
{
    Plugin plugin;
    // With 0 ticks the view is closed before the loop has run again after its parent went; with 3
    // the editor is serviced while its window is already gone. One plug-in serves both rounds, so
    // the first must leave it usable.
    for (const int ticks : {0, 3}) {
        const Window parent = newParent(0, 0);
        IPlugView* view = plugin.open(parent);
        ASSERT_NE(view, nullptr);
        ticksUntilDrawn(editorWindow(parent), [&] { plugin.frame.service(); });
        destroy(parent);
        for (int i = 0; i < ticks; ++i) plugin.frame.service();
        Plugin::close(view);
        EXPECT_TRUE(handlerKept());
        EXPECT_TRUE(plugin.frame.timers.empty());
        EXPECT_TRUE(plugin.frame.handlers.empty());
    }
}

TEST_F(Vst3Editor, TwentyOpenCloseCyclesLeaveNothingBehind)
{
    Plugin plugin;
    const Window parent = newParent(0, 0);
    // Counted after the plug-in and the parent exist and before the first view opens, so a
    // difference at the end comes from the twenty cycles.
    const int fds = openFds();
    for (int cycle = 0; cycle < 20; ++cycle) {
        IPlugView* view = plugin.open(parent, cycle % 2 ? 2.0 : 1.0);
        ASSERT_NE(view, nullptr) << cycle;
        EXPECT_GE(ticksUntilDrawn(editorWindow(parent), [&] { plugin.frame.service(); }), 1) << cycle;
        Plugin::close(view);
    }
    EXPECT_TRUE(children(parent).empty());
    EXPECT_TRUE(plugin.frame.timers.empty());
    EXPECT_TRUE(plugin.frame.handlers.empty());
    EXPECT_EQ(openFds(), fds) << "an X connection left open";
    destroy(parent);
}

TEST_F(Vst3Editor, TwoInstancesAtOnce)
{
    Plugin a, b;
    const Window parentA = newParent(0, 0, 730, 410), parentB = newParent(0, 420, 730, 410);
    IPlugView* viewA = a.open(parentA);
    IPlugView* viewB = b.open(parentB);
    ASSERT_TRUE(viewA && viewB);
    const Window editorA = editorWindow(parentA), editorB = editorWindow(parentB);
    // One tick serves both frames, as a host with a single UI thread would, so the second editor
    // keeps running while the first is drawn or dragged.
    const auto both = [&] {
        a.frame.service();
        b.frame.service();
    };
    EXPECT_GE(ticksUntilDrawn(editorA, both), 1);
    EXPECT_GE(ticksUntilDrawn(editorB, both), 1);
    int width, height;
    ASSERT_TRUE(size(editorA, width, height));
    // Drags start every 18 pixels along a row 60 pixels above the bottom edge. It is enough that
    // some of them hit a control: the first handler must have edits and the second none.
    for (int x = 5; x < width; x += 18) drag(editorA, x, height - 60, both);
    EXPECT_FALSE(a.handler.edits.empty());
    EXPECT_TRUE(b.handler.edits.empty());
    Plugin::close(viewA);
    // A turn of the second editor's loop after the first has closed: its window must still hold a
    // picture, judged by more than eight distinct colours.
    b.frame.service();
    EXPECT_GT(distinctColours(editorB), 8u);
    Plugin::close(viewB);
    destroy(parentA);
    destroy(parentB);
}

} // namespace

int main(int argc, char** argv)
{
    return orbasil::testing::RunOnPrivateXvfb(argc, argv);
}
