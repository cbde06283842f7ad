// Orbasil.clap's editor in a CLAP host of the test's own, on a private X
// server: clap.gui embedded in the host's window, the host's timers and fd
// loop serviced on the main thread while process runs on an audio thread.
// Every parameter changes by a mouse drag, each change as gesture-begin,
// value and gesture-end events, in range; host values and audio change the
// pixels; a parent destroyed first, open/close cycles and two instances
// leave no error, window, timer, fd or connection behind.
#include "x11_face_host.h"
#include "release_font_caches.h"

#include <poll.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "../../clap/clap_abi.h"

namespace {

using orbasil::testing::openFds;
using orbasil::testing::X11FaceTest;

// Loads the plug-in binary as a CLAP host does. The three pointers fill in step by step: factory
// is non-null only when the load, the lookup of clap_entry and init have all succeeded, so a test
// needs to check factory alone.
struct Library {
    void* handle = nullptr;
    const clap_plugin_factory* factory = nullptr;
    const clap_plugin_entry* entry = nullptr;
    Library()
    {
        // RTLD_NOW resolves every symbol here, so an unresolved function makes the load fail at
        // once instead of crashing at its first call in the middle of a test.
        handle = dlopen(ORBASIL_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        entry = static_cast<const clap_plugin_entry*>(dlsym(handle, "clap_entry"));
        if (entry && entry->init(ORBASIL_CLAP_PATH))
            factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    }
    ~Library()
    {
        // deinit is code inside the loaded binary and entry points into it, so it has to run
        // before dlclose unmaps both.
        if (entry) entry->deinit();
        if (handle) dlclose(handle);
    }
};

// Loaded on the first call and shared by all tests and instances. The local static lives until the
// program exits, so a plug-in destroyed during a test never outlives its code.
Library& library()
{
    static Library lib;
    return lib;
}

// A flat copy of an event. The plug-in's own header is valid only during the callback that
// delivers it, so type, id and value are taken out there. Gesture events carry no value and keep
// 0.0.
struct OutEvent {
    std::uint16_t type;
    std::uint32_t id;
    double value;
};

// One plug-in instance in a host that offers what its editor needs (or
// less), runs process on an audio thread and records what comes out.
class Host {
public:
    // The two flags decide which host extensions the plug-in can find. They are set before
    // create_plugin and init run, since the plug-in may ask for extensions from then on.
    explicit Host(bool timers = true, bool fds = true) : m_timers(timers), m_fds(fds)
    {
        // The plug-in keeps the address of m_host, and host_data leads back to this object, so a
        // Host must stay where it was built. The mutex and atomic members already rule out copying
        // and moving.
        m_host = {{1, 2, 10}, this, "orbasil-editor-test", "Orbasil", "", "1.0", &Host::extension,
                  [](const clap_host*) {}, [](const clap_host*) {}, [](const clap_host*) {}};
        m_plugin = library().factory->create_plugin(library().factory, &m_host, "orbasil.exciter");
        // After a failed creation or init the extension pointers stay null, so a test that wants a
        // clear failure checks plugin() and gui() before using them.
        if (!m_plugin || !m_plugin->init(m_plugin)) return;
        m_gui = static_cast<const clap_plugin_gui*>(m_plugin->get_extension(m_plugin, CLAP_EXT_GUI));
        m_params = static_cast<const clap_plugin_params*>(m_plugin->get_extension(m_plugin, CLAP_EXT_PARAMS));
        m_timer = static_cast<const clap_plugin_timer_support*>(m_plugin->get_extension(m_plugin, CLAP_EXT_TIMER_SUPPORT));
        m_fd = static_cast<const clap_plugin_posix_fd_support*>(
            m_plugin->get_extension(m_plugin, CLAP_EXT_POSIX_FD_SUPPORT));
    }
    ~Host()
    {
        // The audio thread calls process on m_plugin, so it has to be joined and the plug-in
        // deactivated before destroy. A std::thread still joinable when its member is destroyed
        // would also terminate the program.
        stopAudio();
        if (m_plugin) m_plugin->destroy(m_plugin);
    }

    const clap_plugin* plugin() const { return m_plugin; }
    const clap_plugin_gui* gui() const { return m_gui; }

    void startAudio()
    {
        // The block limits of 1 to 256 frames cover the fixed 256 that audioLoop sends. If
        // activation fails the assertion returns from here with m_running still false, and
        // stopAudio then does nothing.
        ASSERT_TRUE(m_plugin->activate(m_plugin, 48000.0, 1, 256));
        // Set before the thread starts, because audioLoop tests it first and would otherwise
        // return without processing a block.
        m_running = true;
        m_audio = std::thread([this] { audioLoop(); });
    }
    void stopAudio()
    {
        // Makes a second call harmless, and also a call on a host whose audio never started, which
        // is what the destructor relies on.
        if (!m_running) return;
        m_running = false;
        // The join waits for the block in progress, so deactivate cannot overlap with process.
        m_audio.join();
        m_plugin->deactivate(m_plugin);
    }
    void setSine(bool on) { m_sine = on; }
    // Host automation, taken by the next block.
    void automate(std::uint32_t id, double value)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_automation.push_back({CLAP_EVENT_PARAM_VALUE, id, value});
    }

    // The host's main loop once: timers, then a readable X connection.
    void service()
    {
        // Walks a copy, because on_timer may register or unregister timers and erasing the current
        // entry would invalidate the iterator of the live map. The descriptors below are copied
        // for the same reason.
        for (const auto& t : std::map<clap_id, std::uint32_t>(m_registeredTimers)) m_timer->on_timer(m_plugin, t.first);
        for (const auto& f : std::map<int, std::uint32_t>(m_registeredFds)) {
            pollfd p{f.first, POLLIN, 0};
            // A timeout of 0 makes poll return at once, so an idle connection does not hold up the
            // loop and on_fd runs only when there is something to read or an error to report.
            if (poll(&p, 1, 0) > 0) m_fd->on_fd(m_plugin, f.first, CLAP_POSIX_FD_READ);
        }
    }

    // create, set_scale, set_parent, show as the header orders them.
    bool open(Window parent, double scale = 1.0)
    {
        if (!m_gui->create(m_plugin, CLAP_WINDOW_API_X11, false)) return false;
        m_gui->set_scale(m_plugin, scale);
        const clap_window w{CLAP_WINDOW_API_X11, {nullptr}};
        clap_window window = w;
        // The window handle sits in a union, so writing x11 replaces the null pointer the
        // initialiser put there.
        window.x11 = parent;
        if (!m_gui->set_parent(m_plugin, &window)) return false;
        return m_gui->show(m_plugin);
    }
    void close()
    {
        m_gui->hide(m_plugin);
        m_gui->destroy(m_plugin);
    }

    // Hands over what process has sent since the last call and leaves m_out empty, so each event
    // is returned once and in the order it came. A caller that wants the whole run has to append
    // the pieces itself.
    std::vector<OutEvent> takeEvents()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::move(m_out);
    }

    std::size_t timers() const { return m_registeredTimers.size(); }
    std::size_t fds() const { return m_registeredFds.size(); }
    int flushRequests() const { return m_flushRequests; }
    bool flushOffMainThread() const { return m_flushOffMain; }
    const clap_plugin_params* params() const { return m_params; }

private:
    static Host& of(const clap_host* h) { return *static_cast<Host*>(h->host_data); }

    // Answers null for an extension switched off by the constructor's flags, which is how a CLAP
    // host says it lacks one. Parameter support is offered in every configuration.
    static const void* extension(const clap_host* h, const char* id)
    {
        Host& self = of(h);
        if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return self.m_timers ? &kTimers : nullptr;
        if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return self.m_fds ? &kFds : nullptr;
        if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
        return nullptr;
    }

    static const clap_host_timer_support kTimers;
    static const clap_host_posix_fd_support kFds;
    static const clap_host_params kParams;

    // Body of the audio thread: each round builds a block of sine or silence, hands over the
    // queued automation, calls process and collects its output events. It ends at the first check
    // after m_running turns false.
    void audioLoop()
    {
        std::vector<float> l(256), r(256);
        double phase = 0.0;
        while (m_running) {
            for (std::size_t i = 0; i < l.size(); ++i) {
                l[i] = r[i] = m_sine ? 0.5f * static_cast<float>(std::sin(phase)) : 0.0f;
                // The step for 1000 Hz at 48000 Hz is about 0.131 radians, so one period takes 48
                // samples. The phase also advances during silence and carries over from block to
                // block, which keeps the sine free of jumps at block borders.
                phase += 2.0 * 3.141592653589793 * 1000.0 / 48000.0;
            }
            std::vector<clap_event_param_value> in;
            {
                // The lock covers only the copying into the local list. It must be released before
                // process, because the output callback takes the same non-recursive mutex on this
                // thread and would deadlock.
                std::lock_guard<std::mutex> lock(m_lock);
                for (const OutEvent& e : m_automation) {
                    clap_event_param_value v{};
                    // The second field is the sample offset within the block: 0 applies the change
                    // from the first frame. The size and type let the plug-in recognise the struct
                    // behind the bare header.
                    v.header = {sizeof v, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
                    v.param_id = e.id;
                    v.note_id = -1;
                    v.value = e.value;
                    in.push_back(v);
                }
                m_automation.clear();
            }
            // The list's ctx is a plain pointer to the local vector, so both callbacks are valid
            // only while this block is being processed.
            const clap_input_events inEvents{&in,
                                             [](const clap_input_events* list) {
                                                 return static_cast<std::uint32_t>(
                                                     static_cast<std::vector<clap_event_param_value>*>(list->ctx)->size());
                                             },
                                             [](const clap_input_events* list, std::uint32_t i) -> const clap_event_header* {
                                                 return &(*static_cast<std::vector<clap_event_param_value>*>(
                                                     list->ctx))[i].header;
                                             }};
            // Called by the plug-in from inside process, thus on the audio thread. Whatever is not
            // a parameter value is read as a gesture; the drag test then asserts that no other
            // type came.
            const clap_output_events outEvents{this, [](const clap_output_events* list, const clap_event_header* h) {
                                                   Host& self = *static_cast<Host*>(list->ctx);
                                                   OutEvent e{h->type, 0, 0.0};
                                                   if (h->type == CLAP_EVENT_PARAM_VALUE) {
                                                       const auto* v = reinterpret_cast<const clap_event_param_value*>(h);
                                                       e.id = v->param_id;
                                                       e.value = v->value;
                                                   } else {
                                                       e.id = reinterpret_cast<const clap_event_param_gesture*>(h)->param_id;
                                                   }
                                                   // takeEvents empties m_out from the main thread, so
                                                   // the append needs the lock.
                                                   std::lock_guard<std::mutex> lock(self.m_lock);
                                                   self.m_out.push_back(e);
                                                   return true;
                                               }};
            float* inCh[2] = {l.data(), r.data()};
            // Fresh zeroed output for each block. No test looks at the samples; process just needs
            // somewhere to write. The second name has its extra letter because "or" is an operator
            // token in C++.
            std::vector<float> ol(256), orr(256);
            float* outCh[2] = {ol.data(), orr.data()};
            clap_audio_buffer inBuf{inCh, nullptr, 2, 0, 0};
            clap_audio_buffer outBuf{outCh, nullptr, 2, 0, 0};
            clap_process p{};
            p.frames_count = 256;
            p.audio_inputs = &inBuf;
            p.audio_outputs = &outBuf;
            p.audio_inputs_count = p.audio_outputs_count = 1;
            p.in_events = &inEvents;
            p.out_events = &outEvents;
            m_plugin->process(m_plugin, &p);
            // 256 frames last about 5.3 ms at 48 kHz, so with this pause the blocks can run faster
            // than real time. Waits in the tests therefore span many blocks, yet the thread does
            // not spin.
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
        }
    }

    clap_host m_host{};
    bool m_timers, m_fds;
    const clap_plugin* m_plugin = nullptr;
    const clap_plugin_gui* m_gui = nullptr;
    const clap_plugin_params* m_params = nullptr;
    const clap_plugin_timer_support* m_timer = nullptr;
    const clap_plugin_posix_fd_support* m_fd = nullptr;
    // Both maps are used without m_lock, so registering and unregistering have to happen on the
    // thread that calls service.
    std::map<clap_id, std::uint32_t> m_registeredTimers;
    std::map<int, std::uint32_t> m_registeredFds;
    // Counts up and never reuses an id, so a second unregister of an old timer finds nothing and
    // returns false instead of removing a newer one.
    clap_id m_nextTimer = 1;
    std::atomic<int> m_flushRequests{0};
    std::atomic<bool> m_flushOffMain{false};
    // Taken when the Host is built, so it has to be constructed on the thread that plays the
    // host's main thread.
    const std::thread::id m_main = std::this_thread::get_id();
    std::thread m_audio;
    // Written by the main thread and read by the audio thread without a lock, hence atomic. m_sine
    // is read per sample, so a switch can fall inside a block.
    std::atomic<bool> m_running{false}, m_sine{false};
    // Guards m_out and m_automation, the two queues that cross between the main and audio threads.
    std::mutex m_lock;
    std::vector<OutEvent> m_out, m_automation;
};

const clap_host_timer_support Host::kTimers = {
    [](const clap_host* h, std::uint32_t period, clap_id* id) {
        Host& self = of(h);
        *id = self.m_nextTimer++;
        self.m_registeredTimers[*id] = period;
        return true;
    },
    [](const clap_host* h, clap_id id) { return of(h).m_registeredTimers.erase(id) == 1; },
};

// Strict on purpose of counting: registering a descriptor twice, or modifying or removing an
// unknown one, returns false and leaves the map as it was.
const clap_host_posix_fd_support Host::kFds = {
    [](const clap_host* h, int fd, clap_posix_fd_flags_t flags) {
        return of(h).m_registeredFds.emplace(fd, flags).second;
    },
    [](const clap_host* h, int fd, clap_posix_fd_flags_t flags) {
        auto it = of(h).m_registeredFds.find(fd);
        if (it == of(h).m_registeredFds.end()) return false;
        it->second = flags;
        return true;
    },
    [](const clap_host* h, int fd) { return of(h).m_registeredFds.erase(fd) == 1; },
};

// Rescan and clear are accepted and ignored. A flush request is only counted and checked for its
// thread; the events themselves leave through process, so a test that expects any must have audio
// running.
const clap_host_params Host::kParams = {
    [](const clap_host*, std::uint32_t) {},
    [](const clap_host*, clap_id, std::uint32_t) {},
    [](const clap_host* h) {
        Host& self = of(h);
        ++self.m_flushRequests;
        if (std::this_thread::get_id() != self.m_main) self.m_flushOffMain = true;
    },
};

class ClapEditor : public X11FaceTest {
protected:
    void SetUp() override
    {
        X11FaceTest::SetUp();
        ASSERT_NE(library().factory, nullptr) << dlerror();
    }

    // The editor window: the one child the plug-in put under parent.
    Window editorWindow(Window parent)
    {
        // Returns 0 both for no child and for more than one, so a check against 0 also catches a
        // stray second window.
        const std::set<Window> c = children(parent);
        return c.size() == 1 ? *c.begin() : 0;
    }

    // Waits for the audio thread's blocks to carry what the main thread queued.
    std::vector<OutEvent> settleEvents(Host& host, Window w)
    {
        std::vector<OutEvent> all;
        // Ten rounds of 10 ms give the audio thread at least 100 ms, enough for many blocks.
        // Events are drained every round and appended in order, so a late gesture end still
        // follows its value.
        for (int i = 0; i < 10; ++i) {
            host.service();
            (void)w;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const OutEvent& e : host.takeEvents()) all.push_back(e);
        }
        return all;
    }
};

TEST_F(ClapEditor, EmbedsOnlyAsAnX11ChildAtTheSizeItReports)
{
    Host host;
    ASSERT_TRUE(host.plugin() && host.gui());
    const clap_plugin_gui* gui = host.gui();
    const clap_plugin* p = host.plugin();
    EXPECT_TRUE(gui->is_api_supported(p, CLAP_WINDOW_API_X11, false));
    for (const char* api : {"wayland", "win32", "cocoa", ""}) EXPECT_FALSE(gui->is_api_supported(p, api, false)) << api;
    EXPECT_FALSE(gui->is_api_supported(p, CLAP_WINDOW_API_X11, true));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(gui->get_preferred_api(p, &api, &floating));
    EXPECT_STREQ(api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE(floating);
    EXPECT_FALSE(gui->create(p, CLAP_WINDOW_API_X11, true)) << "floating";
    EXPECT_FALSE(gui->can_resize(p));

    const Window parent = newParent(0, 0);
    // The same instance and parent serve both scales, so the second round also shows that an
    // editor can be created again after destroy.
    for (const double scale : {1.0, 2.0}) {
        ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_X11, false));
        EXPECT_TRUE(gui->set_scale(p, scale));
        std::uint32_t w = 0, h = 0;
        ASSERT_TRUE(gui->get_size(p, &w, &h));
        EXPECT_GE(w, 200u);
        EXPECT_GE(h, 120u);
        clap_window window{CLAP_WINDOW_API_X11, {nullptr}};
        window.x11 = parent;
        ASSERT_TRUE(gui->set_parent(p, &window));
        EXPECT_TRUE(handlerKept());
        // Qtractor asks for the size after set_parent: the same answer.
        std::uint32_t w2 = 0, h2 = 0;
        ASSERT_TRUE(gui->get_size(p, &w2, &h2));
        EXPECT_EQ(w2, w);
        EXPECT_EQ(h2, h);
        ASSERT_TRUE(gui->show(p));
        const Window editor = editorWindow(parent);
        ASSERT_NE(editor, 0u);
        int ew, eh;
        ASSERT_TRUE(size(editor, ew, eh));
        EXPECT_EQ(ew, static_cast<int>(w)) << scale;
        EXPECT_EQ(eh, static_cast<int>(h)) << scale;
        // One timer and one descriptor while open, none after close: the counts catch both a
        // missing registration and a doubled one.
        EXPECT_EQ(host.timers(), 1u);
        EXPECT_EQ(host.fds(), 1u);
        EXPECT_GE(ticksUntilDrawn(editor, [&] { host.service(); }), 1) << "drawn within a second";
        host.close();
        EXPECT_TRUE(children(parent).empty());
        EXPECT_EQ(host.timers(), 0u);
        EXPECT_EQ(host.fds(), 0u);
    }
    destroy(parent);
}

// Without timer support there is nothing to drive the editor: refused.
// Without fd support the timer drains the X connection.
TEST_F(ClapEditor, NeedsTheHostsTimersButNotItsFdLoop)
{
    // Descriptors are still offered here, so the refusal can only come from the missing timers.
    Host noTimers(false, true);
    EXPECT_FALSE(noTimers.gui()->create(noTimers.plugin(), CLAP_WINDOW_API_X11, false));

    Host noFds(true, false);
    const Window parent = newParent(0, 0);
    ASSERT_TRUE(noFds.open(parent));
    EXPECT_EQ(noFds.fds(), 0u);
    const Window editor = editorWindow(parent);
    ASSERT_NE(editor, 0u);
    EXPECT_GE(ticksUntilDrawn(editor, [&] { noFds.service(); }), 1);
    // Edits come out as events of process, so without running audio the drags below would leave
    // nothing to collect.
    noFds.startAudio();
    sweep(editor, [&] { noFds.service(); }, 40);
    EXPECT_FALSE(settleEvents(noFds, editor).empty()) << "drags arrive by the timer alone";
    noFds.close();
    destroy(parent);
}

TEST_F(ClapEditor, EveryParameterChangesByADragInsideItsGesture)
{
    Host host;
    host.startAudio();
    const Window parent = newParent(20, 10);
    ASSERT_TRUE(host.open(parent));
    const Window editor = editorWindow(parent);
    ASSERT_NE(editor, 0u);
    ticksUntilDrawn(editor, [&] { host.service(); });
    std::vector<OutEvent> events;
    // The callback services the editor and drains the queue while the mouse moves, so events pile
    // up in order over the whole sweep. settleEvents then fetches what was still under way.
    sweep(editor, [&] {
        host.service();
        for (const OutEvent& e : host.takeEvents()) events.push_back(e);
    });
    for (const OutEvent& e : settleEvents(host, editor)) events.push_back(e);
    EXPECT_GT(host.flushRequests(), 0);
    EXPECT_FALSE(host.flushOffMainThread());

    const std::uint32_t count = host.params()->count(host.plugin());
    std::map<std::uint32_t, int> values;
    // The parameter whose gesture is open, or -1 for none. Being 64 bits wide it holds every
    // 32-bit id without meeting -1. Begin 3, value 3, end 3 takes it from -1 to 3 and back to -1;
    // a value for 4 in between would fail.
    std::int64_t open = -1;
    for (const OutEvent& e : events) {
        if (e.type == CLAP_EVENT_PARAM_GESTURE_BEGIN) {
            EXPECT_EQ(open, -1) << "gesture of " << e.id << " inside " << open;
            open = e.id;
        } else if (e.type == CLAP_EVENT_PARAM_GESTURE_END) {
            EXPECT_EQ(open, static_cast<std::int64_t>(e.id));
            open = -1;
        } else {
            ASSERT_EQ(e.type, CLAP_EVENT_PARAM_VALUE);
            EXPECT_EQ(open, static_cast<std::int64_t>(e.id)) << "value of " << e.id << " outside its gesture";
            clap_param_info info{};
            // get_info takes an index, while the event carries an id. Using one for the other
            // relies on ids running from 0 to count - 1, as the loop over all parameters below
            // does too.
            ASSERT_TRUE(host.params()->get_info(host.plugin(), e.id, &info));
            EXPECT_GE(e.value, info.min_value) << info.name;
            EXPECT_LE(e.value, info.max_value) << info.name;
            ++values[e.id];
        }
    }
    EXPECT_EQ(open, -1);
    // A parameter no drag reached has no entry; the lookup then creates one with 0, and the check
    // fails naming its id.
    for (std::uint32_t id = 0; id < count; ++id) EXPECT_GT(values[id], 0) << "parameter " << id;
    // What the editor set is what the host reads back.
    for (const auto& [id, n] : values) {
        double value = 0.0;
        ASSERT_TRUE(host.params()->get_value(host.plugin(), id, &value));
        double last = 0.0;
        // Events are in order of arrival, so the last match is the final value the editor sent.
        // The comparison after it is exact, with no tolerance for rounding on the way.
        for (const OutEvent& e : events)
            if (e.type == CLAP_EVENT_PARAM_VALUE && e.id == id) last = e.value;
        EXPECT_EQ(value, last) << id;
    }
    host.close();
    destroy(parent);
}

// Automation shows on the next ticks; a sine gives another picture than
// silence, and silence comes back within two seconds.
TEST_F(ClapEditor, HostValuesAndAudioChangeThePicture)
{
    Host host;
    host.startAudio();
    const Window parent = newParent(0, 0);
    ASSERT_TRUE(host.open(parent));
    const Window editor = editorWindow(parent);
    ASSERT_NE(editor, 0u);
    const auto run = [&](int ms) {
        // Whole steps of 33 ms, rounded down: 2500 gives 75 rounds or 2475 ms of sleep, 200 gives
        // 6 rounds and 600 gives 18.
        for (int t = 0; t < ms / 33; ++t) {
            host.service();
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    };
    // Lets the first drawing and any movement after opening die down, so that the silent picture
    // is a steady reference.
    run(2500);
    const std::string silent = picture(editor);
    host.automate(5, 90.0); // Odd Harmonics
    run(200);
    const std::string automated = picture(editor);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both whole pictures on failure.
    EXPECT_TRUE(automated != silent) << "automation did not show";
    host.setSine(true);
    run(600);
    EXPECT_TRUE(picture(editor) != automated) << "a sine looks like silence";
    host.setSine(false);
    run(2500);
    // The reference is the automated picture, not the first silent one, because parameter 5 keeps
    // its value of 90.
    EXPECT_TRUE(picture(editor) == automated) << "not back to the silent picture within two seconds";
    host.close();
    destroy(parent);
}

// Bitwig destroys its window first: no crash, no X error, the host's
// handler kept; destroy afterwards leaves nothing registered.
TEST_F(ClapEditor, ParentDestroyedFirst)
{
    Host host;
    host.startAudio();
    // With 0 ticks the editor is closed before it is serviced again; with 3 its timer and
    // descriptor callbacks run while the window is already gone.
    for (const int ticks : {0, 3}) {
        const Window parent = newParent(0, 0);
        ASSERT_TRUE(host.open(parent));
        ticksUntilDrawn(editorWindow(parent), [&] { host.service(); });
        destroy(parent);
        for (int i = 0; i < ticks; ++i) host.service();
        host.close();
        EXPECT_TRUE(handlerKept());
        EXPECT_EQ(host.timers(), 0u);
        EXPECT_EQ(host.fds(), 0u);
    }
}

TEST_F(ClapEditor, TwentyOpenCloseCyclesLeaveNothingBehind)
{
    Host host;
    host.startAudio();
    const Window parent = newParent(0, 0);
    // Counted once the plug-in, the audio thread and the parent exist, so only what the open and
    // close cycles add can change the number.
    const int fds = openFds();
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_TRUE(host.open(parent, cycle % 2 ? 2.0 : 1.0)) << cycle;
        EXPECT_GE(ticksUntilDrawn(editorWindow(parent), [&] { host.service(); }), 1) << cycle;
        host.close();
    }
    EXPECT_TRUE(children(parent).empty());
    EXPECT_EQ(host.timers(), 0u);
    EXPECT_EQ(host.fds(), 0u);
    EXPECT_EQ(openFds(), fds) << "an X connection left open";
    destroy(parent);
}

// Two instances, each with its editor: a drag on one edits only its own.
TEST_F(ClapEditor, TwoInstancesAtOnce)
{
    Host a, b;
    a.startAudio();
    b.startAudio();
    // The second parent starts at y 420 and the first ends at 410, so they do not overlap and a
    // drag over one cannot land on the other.
    const Window parentA = newParent(0, 0, 730, 410), parentB = newParent(0, 420, 730, 410);
    ASSERT_TRUE(a.open(parentA));
    ASSERT_TRUE(b.open(parentB));
    const Window editorA = editorWindow(parentA), editorB = editorWindow(parentB);
    // Both hosts are serviced on every step, so b would get the chance to react if an edit on a
    // reached it.
    const auto both = [&] {
        a.service();
        b.service();
    };
    EXPECT_GE(ticksUntilDrawn(editorA, both), 1);
    EXPECT_GE(ticksUntilDrawn(editorB, both), 1);
    int width, height;
    ASSERT_TRUE(size(editorA, width, height));
    // Drags start every 18 pixels along a row 60 pixels above the bottom edge: x is 5, 23, 41 and
    // so on up to the width.
    for (int x = 5; x < width; x += 18) drag(editorA, x, height - 60, both);
    // Time for both audio threads to pass on queued edits. Without it b's empty list would prove
    // little.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(a.takeEvents().empty());
    EXPECT_TRUE(b.takeEvents().empty());
    a.close();
    // b is serviced and its picture checked after a has closed, so anything the two editors share
    // must survive the first one's destroy.
    b.service();
    EXPECT_GT(distinctColours(editorB), 8u);
    b.close();
    destroy(parentA);
    destroy(parentB);
}

} // namespace

int main(int argc, char** argv)
{
    return orbasil::testing::RunOnPrivateXvfb(argc, argv);
}
