// The LV2 bundle's editor (orbasil_ui.so) in a host of the test's own, on a
// private X server, with the plug-in (orbasil.so) run by the same host as a
// host runs it: the editor's requests go to the plug-in's editor_in, the
// tapped frames and levels come back by port_event, edits arrive by
// write_function inside ui:touch, idle is called about 30 times a second.
// Every control changes by a mouse drag, in range; host values and audio
// change the pixels; a parent destroyed first, open/close cycles and two
// instances leave no error, window or connection behind.
#include "x11_face_host.h"
#include "release_font_caches.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include "description.h"
#include "lv2_ports.h"

namespace {

using namespace orbasil;
using orbasil::testing::openFds;
using orbasil::testing::X11FaceTest;

// Both audio vectors are sized by this count, and run() fills and processes this many frames at a
// time. At 48000 Hz it is 5.33 ms of audio.
constexpr std::uint32_t kBlock = 256;

// RTLD_NOW makes an unresolved symbol fail the dlopen here, not in the middle of a test, and
// RTLD_LOCAL keeps the symbols of one binary from satisfying the other. The handles are
// initialized before the constructor body, which looks the entry points up in them.
struct Binaries {
    void* dsp = dlopen(ORBASIL_LV2_BUNDLE "/orbasil.so", RTLD_NOW | RTLD_LOCAL);
    void* ui = dlopen(ORBASIL_LV2_BUNDLE "/orbasil_ui.so", RTLD_NOW | RTLD_LOCAL);
    const LV2_Descriptor* plugin = nullptr;
    const LV2UI_Descriptor* editor = nullptr;
    Binaries()
    {
        // A library that did not load gives a null function pointer here, so the descriptor stays
        // null and SetUp reports it. Index 0 asks for the first descriptor of the binary.
        if (auto f = dsp ? reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(dsp, "lv2_descriptor")) : nullptr)
            plugin = f(0);
        if (auto f = ui ? reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(ui, "lv2ui_descriptor")) : nullptr)
            editor = f(0);
    }
    ~Binaries()
    {
        // The descriptors point into these libraries, so nothing may use them after this. The
        // handle is null if its dlopen failed.
        if (ui) dlclose(ui);
        if (dsp) dlclose(dsp);
    }
};

// Loaded at the first call and kept until the process ends. The hosts are locals of the tests, so
// they have been destroyed before the libraries are closed.
Binaries& binaries()
{
    static Binaries b;
    return b;
}

// Hands out ids counting from 1, because LV2 reserves 0 for "no URID".
class UridMap {
public:
    LV2_URID map(const char* uri)
    {
        // The new id is computed before emplace inserts, so the first URI gets 1 and the second 2.
        // For a known URI emplace changes nothing, and the id stored earlier is returned.
        auto [it, added] = m_ids.emplace(uri, static_cast<LV2_URID>(m_ids.size() + 1));
        return it->second;
    }
    // The handle is this object's address, so the map must stay where it is for as long as the
    // plug-in or the editor may call it.
    LV2_URID_Map feature{this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); }};

private:
    std::map<std::string, LV2_URID> m_ids;
};

// One float the editor sent. Whether the port was held is recorded on arrival, since the touch may
// have ended by the time a test reads the list.
struct Write {
    std::uint32_t port;
    float value;
    bool touched; // inside touch(port, true) .. touch(port, false)
};

// The plug-in and its editor, in one host: audio is run on the main thread,
// a few blocks per tick, as a host's engine would between two UI updates.
class Host {
public:
    // Ports are connected to members of this object and the plug-in is activated last, so the
    // first run already finds the defaults in place. The connected addresses are the reason a Host
    // must not be copied or moved while it is in use.
    Host()
    {
        m_plugin = binaries().plugin->instantiate(binaries().plugin, 48000.0, ORBASIL_LV2_BUNDLE "/", m_dspFeatures);
        // Stored under the parameter's own index and not its place in the table, because the port
        // number below is derived from that index.
        for (const ParamDesc& p : kParams) m_controls[p.index] = static_cast<float>(p.defaultValue);
        m_enabled = 1.0f;
        for (std::uint32_t i = 0; i < kNumParams; ++i)
            binaries().plugin->connect_port(m_plugin, kLv2FirstControl + i, &m_controls[i]);
        binaries().plugin->connect_port(m_plugin, kLv2Enabled, &m_enabled);
        binaries().plugin->connect_port(m_plugin, kLv2Output, &m_output);
        for (std::uint32_t m = 0; m < kLv2NumMeters; ++m)
            binaries().plugin->connect_port(m_plugin, kLv2FirstMeter + m, &m_meters[m]);
        // Connected once; run() rewrites the contents in place. Resizing either vector later would
        // leave the plug-in with a stale address.
        binaries().plugin->connect_port(m_plugin, kLv2EditorIn, m_in.data());
        binaries().plugin->connect_port(m_plugin, kLv2EditorOut, m_out.data());
        for (std::uint32_t c = 0; c < 2; ++c) {
            binaries().plugin->connect_port(m_plugin, kLv2InL + c, m_audioIn[c].data());
            binaries().plugin->connect_port(m_plugin, kLv2OutL + c, m_audioOut[c].data());
        }
        binaries().plugin->activate(m_plugin);
    }
    ~Host()
    {
        // Has to come before deactivate: close() runs the plug-in one more time to deliver the
        // editor's last request.
        close();
        binaries().plugin->deactivate(m_plugin);
        binaries().plugin->cleanup(m_plugin);
    }

    // Returns false if the editor refuses or has no idle interface. Call it with no editor open,
    // since the handle in m_ui is overwritten. The feature list and the scale live only until this
    // returns, whereas the map, touch and resize structures behind it are members, because the
    // editor calls them later from idle.
    bool open(Window parent, float scale = 1.0f)
    {
        // The second entry, with key 0 and a null value, ends the array.
        const LV2_Options_Option options[] = {
            {LV2_OPTIONS_INSTANCE, 0, m_map.map(LV2_UI__scaleFactor), sizeof(float), m_map.map(LV2_ATOM__Float), &scale},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        // The window id itself travels in the data pointer; it is not the address of a variable.
        const LV2_Feature parentF{LV2_UI__parent, reinterpret_cast<void*>(parent)};
        const LV2_Feature mapF{LV2_URID__map, &m_map.feature};
        const LV2_Feature touchF{LV2_UI__touch, &m_touch};
        const LV2_Feature resizeF{LV2_UI__resize, &m_resize};
        const LV2_Feature idleF{LV2_UI__idleInterface, nullptr};
        const LV2_Feature optionsF{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
        const LV2_Feature* features[] = {&parentF, &mapF, &touchF, &resizeF, &idleF, &optionsF, nullptr};
        LV2UI_Widget widget = nullptr;
        // The this pointer passed here comes back as the controller argument of write().
        m_ui = binaries().editor->instantiate(binaries().editor, "urn:orbasil:exciter", ORBASIL_LV2_BUNDLE "/",
                                              &Host::write, this, &widget, features);
        if (!m_ui) return false;
        m_widget = reinterpret_cast<Window>(widget);
        m_idle = static_cast<const LV2UI_Idle_Interface*>(binaries().editor->extension_data(LV2_UI__idleInterface));
        // A host sends every control's value after instantiate.
        for (std::uint32_t i = 0; i < kNumParams; ++i) portEvent(kLv2FirstControl + i, m_controls[i]);
        portEvent(kLv2Enabled, m_enabled);
        portEvent(kLv2Output, m_output);
        // In the failing case m_ui is still set, so close() cleans the editor up all the same.
        return m_idle != nullptr;
    }
    void close()
    {
        // Lets a test close by hand and the destructor call this again.
        if (!m_ui) return;
        binaries().editor->cleanup(m_ui);
        // Cleared before run(), which then still passes the pending requests to the plug-in but
        // sends no frames to an editor that has been freed.
        m_ui = nullptr;
        run(); // the plug-in hears the editor's last request
    }

    // One turn of the host's loop: audio, what it has for the editor, idle.
    int tick()
    {
        // Six blocks are 1536 frames, 32 ms at 48 kHz, so audio keeps pace with an idle called
        // about 30 times a second.
        for (int i = 0; i < 6; ++i) run();
        // A non-zero result means the editor has closed, as it does for idle itself.
        if (!m_ui) return 1;
        // Sent after the blocks, so the editor draws the levels these blocks left in the meter
        // ports.
        for (std::uint32_t m = 0; m < kLv2NumMeters; ++m) portEvent(kLv2FirstMeter + m, m_meters[m]);
        return m_idle->idle(m_ui);
    }

    // Protocol 0 marks a plain float control value. An editor must be open, as the handle is not
    // checked.
    void portEvent(std::uint32_t port, float value)
    {
        binaries().editor->port_event(m_ui, port, sizeof value, 0, &value);
    }
    // Host automation: the port's value, and the editor told.
    void automate(std::uint32_t port, float value)
    {
        // Expects the enabled port or a parameter port; for the latter the subtraction turns the
        // port number back into the index of m_controls.
        if (port == kLv2Enabled)
            m_enabled = value;
        else
            m_controls[port - kLv2FirstControl] = value;
        portEvent(port, value);
    }
    void setSine(bool on) { m_sine = on; }

    Window widget() const { return m_widget; }
    const std::vector<Write>& writes() const { return m_writes; }
    std::vector<bool> requests; // what the editor asked on editor_in
    int resizedWidth = 0, resizedHeight = 0;

private:
    // Takes what the editor sends, in two forms. A float under protocol 0 goes into the connected
    // port memory, so the next run() sees it. An atom under eventTransfer is queued for editor_in.
    // Other combinations are ignored.
    static void write(LV2UI_Controller c, std::uint32_t port, std::uint32_t size, std::uint32_t protocol,
                      const void* buffer)
    {
        Host& self = *static_cast<Host*>(c);
        if (protocol == 0 && size == sizeof(float)) {
            const float v = *static_cast<const float*>(buffer);
            self.m_writes.push_back({port, v, self.m_touched.count(port) > 0});
            if (port == kLv2Enabled)
                self.m_enabled = v;
            else if (port == kLv2Output)
                self.m_output = v;
            else if (port >= kLv2FirstControl && port < kLv2Enabled)
                self.m_controls[port - kLv2FirstControl] = v;
        } else if (protocol == self.m_map.map(LV2_ATOM__eventTransfer) && port == kLv2EditorIn) {
            const auto* atom = static_cast<const LV2_Atom*>(buffer);
            if (atom->type == self.m_map.map(LV2_ATOM__Bool))
                self.requests.push_back(reinterpret_cast<const LV2_Atom_Bool*>(atom)->body != 0);
            // The bytes are copied, header included, because the editor's buffer need not outlive
            // this call and run() reads them later. Atoms that are not Bool are queued too, though
            // they add nothing to requests.
            self.m_pending.emplace_back(static_cast<const std::uint8_t*>(buffer),
                                        static_cast<const std::uint8_t*>(buffer) + size);
        }
    }

    // The editor's requests in, a block, the plug-in's frames to the editor.
    void run()
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(m_in.data());
        // An atom's size leaves out its own header, so an empty sequence counts just its 8-byte
        // body.
        seq->atom = {sizeof(LV2_Atom_Sequence_Body), m_map.map(LV2_ATOM__Sequence)};
        seq->body = {0, 0};
        for (const auto& atom : m_pending) {
            // The next event starts behind the header and whatever the size already covers: at
            // byte 16 for the first one.
            auto* ev = reinterpret_cast<LV2_Atom_Event*>(m_in.data() + sizeof(LV2_Atom) + seq->atom.size);
            ev->time.frames = 0;
            std::memcpy(&ev->body, atom.data(), atom.size());
            // The queued bytes already include the atom header, so it is taken off the event size
            // once. A Bool atom of 12 bytes makes an event of 20, padded to 24, because events
            // start on 8-byte boundaries; the sequence then grows from 8 to 32.
            seq->atom.size +=
                static_cast<std::uint32_t>(lv2_atom_pad_size(sizeof(LV2_Atom_Event) - sizeof(LV2_Atom) + atom.size()));
        }
        m_pending.clear();
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(m_out.data());
        // An atom output port is handed over with its capacity as size and the type Chunk. The
        // plug-in writes its sequence over this, so it has to be renewed before each run.
        out->atom = {static_cast<std::uint32_t>(m_out.size() - sizeof(LV2_Atom)), m_map.map(LV2_ATOM__Chunk)};
        // A 1 kHz tone, 48 frames to the period. The phase advances in silence as well.
        for (std::uint32_t i = 0; i < kBlock; ++i, m_phase += 2.0 * 3.141592653589793 * 1000.0 / 48000.0)
            m_audioIn[0][i] = m_audioIn[1][i] = m_sine ? 0.5f * static_cast<float>(std::sin(m_phase)) : 0.0f;
        binaries().plugin->run(m_plugin, kBlock);
        // No editor is open before open() or once close() has cleared the handle.
        if (!m_ui) return;
        // The size passed on counts the atom header as well as the body, as eventTransfer
        // requires.
        LV2_ATOM_SEQUENCE_FOREACH (out, ev)
            binaries().editor->port_event(m_ui, kLv2EditorOut, static_cast<std::uint32_t>(sizeof(LV2_Atom) + ev->body.size),
                                          m_map.map(LV2_ATOM__eventTransfer), &ev->body);
    }

    // Declared ahead of the two members below, which are built from its address and from each
    // other.
    UridMap m_map;
    const LV2_Feature m_dspMap{LV2_URID__map, &m_map.feature};
    const LV2_Feature* m_dspFeatures[2] = {&m_dspMap, nullptr};
    LV2_Handle m_plugin = nullptr;
    LV2UI_Handle m_ui = nullptr;
    const LV2UI_Idle_Interface* m_idle = nullptr;
    Window m_widget = 0;
    float m_controls[kNumParams] = {}, m_enabled = 1.0f, m_output = 0.0f, m_meters[kLv2NumMeters] = {};
    std::vector<float> m_audioIn[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    std::vector<float> m_audioOut[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    std::vector<std::uint8_t> m_in = std::vector<std::uint8_t>(4096);
    std::vector<std::uint8_t> m_out = std::vector<std::uint8_t>(kLv2EditorOutSize);
    std::vector<std::vector<std::uint8_t>> m_pending;
    bool m_sine = false;
    double m_phase = 0.0;
    std::vector<Write> m_writes;
    // Only the presence of a key matters: releasing a port erases it, and write() asks with
    // count().
    std::map<std::uint32_t, bool> m_touched;
    LV2UI_Touch m_touch{this, [](LV2UI_Feature_Handle h, std::uint32_t port, bool grabbed) {
                            Host& self = *static_cast<Host*>(h);
                            if (grabbed)
                                self.m_touched[port] = true;
                            else
                                self.m_touched.erase(port);
                        }};
    LV2UI_Resize m_resize{this, [](LV2UI_Feature_Handle h, int w, int hh) {
                              static_cast<Host*>(h)->resizedWidth = w;
                              static_cast<Host*>(h)->resizedHeight = hh;
                              // Zero tells the editor that the resize was accepted.
                              return 0;
                          }};
};

class Lv2Editor : public X11FaceTest {
protected:
    void SetUp() override
    {
        X11FaceTest::SetUp();
        // Stops the test here, before a Host would call through a null descriptor.
        ASSERT_TRUE(binaries().plugin && binaries().editor) << dlerror();
    }
};

TEST_F(Lv2Editor, AChildOfTheHostWindowAtTheSizeItReports)
{
    EXPECT_STREQ(binaries().editor->URI, "urn:orbasil:exciter#ui");
    const Window parent = newParent(0, 0);
    // Both scales use the same parent, so the second editor also shows that the first left its
    // window free of children.
    for (const float scale : {1.0f, 2.0f}) {
        Host host;
        ASSERT_TRUE(host.open(parent, scale));
        EXPECT_TRUE(handlerKept());
        EXPECT_EQ(parentOf(host.widget()), parent);
        int w, h;
        ASSERT_TRUE(size(host.widget(), w, h));
        EXPECT_EQ(w, host.resizedWidth);
        EXPECT_EQ(h, host.resizedHeight);
        // The minimum grows with the scale: 200 by 120 at 1, 400 by 240 at 2.
        EXPECT_GE(w, static_cast<int>(200 * scale));
        EXPECT_GE(h, static_cast<int>(120 * scale));
        EXPECT_GE(ticksUntilDrawn(host.widget(), [&] { host.tick(); }), 1) << "drawn within a second";
        ASSERT_FALSE(host.requests.empty());
        EXPECT_TRUE(host.requests.front()) << "the editor asks for the tap";
        host.close();
        // The request arrives through write() during cleanup, so the list must be read after
        // close().
        EXPECT_FALSE(host.requests.back()) << "and lets it go at cleanup";
        EXPECT_TRUE(children(parent).empty());
    }
    destroy(parent);
}

// Without a parent there is nowhere to embed.
TEST_F(Lv2Editor, RefusesAHostWithoutAParent)
{
    UridMap map;
    const LV2_Feature mapF{LV2_URID__map, &map.feature};
    // Nothing but the URID map is offered, and LV2 reports a refusal as a null handle. The write
    // callback does nothing because no editor should exist to call it.
    const LV2_Feature* features[] = {&mapF, nullptr};
    LV2UI_Widget widget = nullptr;
    EXPECT_EQ(binaries().editor->instantiate(binaries().editor, "urn:orbasil:exciter", ORBASIL_LV2_BUNDLE "/",
                                             [](LV2UI_Controller, std::uint32_t, std::uint32_t, std::uint32_t,
                                                const void*) {},
                                             nullptr, &widget, features),
              nullptr);
}

TEST_F(Lv2Editor, EveryControlChangesByADragInsideTouchAndInRange)
{
    Host host;
    const Window parent = newParent(20, 10);
    ASSERT_TRUE(host.open(parent));
    ticksUntilDrawn(host.widget(), [&] { host.tick(); });
    // The host ticks during the sweep, so dragged values reach the running plug-in as they would
    // in a session.
    sweep(host.widget(), [&] { host.tick(); });
    std::map<std::uint32_t, int> written;
    for (const Write& w : host.writes()) {
        EXPECT_TRUE(w.touched) << "port " << w.port << " written outside touch";
        // The range is asserted first because the lookup below uses the port number as an index
        // into kParams.
        ASSERT_GE(w.port, kLv2FirstControl);
        ASSERT_LE(w.port, kLv2Output);
        // The enabled port is the bypass the other way round, 0 or 1.
        const ParamDesc& p = w.port == kLv2Enabled   ? kBypassParam
                             : w.port == kLv2Output ? kOutputParam
                                                    : kParams[w.port - kLv2FirstControl];
        EXPECT_GE(w.value, p.minimum) << w.port;
        EXPECT_LE(w.value, p.maximum) << w.port;
        ++written[w.port];
    }
    // Indexing the map gives 0 for a port that was never written, so a control the sweep missed
    // fails with its port number.
    for (std::uint32_t port = kLv2FirstControl; port <= kLv2Output; ++port)
        EXPECT_GT(written[port], 0) << "port " << port;
    host.close();
    destroy(parent);
}

// port_event shows on the next idle; a sine through the plug-in gives
// another picture than silence, and silence comes back within two seconds.
TEST_F(Lv2Editor, HostValuesAndAudioChangeThePicture)
{
    Host host;
    const Window parent = newParent(0, 0);
    ASSERT_TRUE(host.open(parent));
    const auto run = [&](int ms) {
        // Whole ticks only: 100 ms gives 3, 600 gives 18 and 2500 gives 75.
        for (int t = 0; t < ms / 33; ++t) {
            host.tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    };
    // Lets the first picture settle, so that a later difference comes from the change under test.
    run(2500);
    const std::string silent = picture(host.widget());
    host.automate(kLv2FirstControl + eParamOddHarmonics, 90.0f);
    run(100);
    const std::string automated = picture(host.widget());
    // Compared inside EXPECT_TRUE so that a failure prints the message and not the picture's
    // bytes.
    EXPECT_TRUE(automated != silent) << "port_event did not show";
    host.setSine(true);
    run(600);
    EXPECT_TRUE(picture(host.widget()) != automated) << "a sine looks like silence";
    host.setSine(false);
    run(2500);
    // The reference is the automated picture and not the first one, since the odd harmonics stay
    // at 90.
    EXPECT_TRUE(picture(host.widget()) == automated) << "not back to the silent picture within two seconds";
    host.close();
    destroy(parent);
}

// The parent goes first: no crash, no X error; idle says the editor is gone.
TEST_F(Lv2Editor, ParentDestroyedFirst)
{
    // With 0 ticks cleanup meets the destroyed window before idle has run again; with 3, idle has
    // had the chance to notice and must report it.
    for (const int ticks : {0, 3}) {
        Host host;
        const Window parent = newParent(0, 0);
        ASSERT_TRUE(host.open(parent));
        ticksUntilDrawn(host.widget(), [&] { host.tick(); });
        destroy(parent);
        int closed = 0;
        for (int i = 0; i < ticks; ++i) closed = host.tick();
        if (ticks) {
            EXPECT_NE(closed, 0);
        }
        host.close();
        EXPECT_TRUE(handlerKept());
    }
}

TEST_F(Lv2Editor, TwentyOpenCloseCyclesLeaveNothingBehind)
{
    Host host;
    const Window parent = newParent(0, 0);
    // Counted once the parent and the plug-in exist but before the first editor, so a difference
    // comes from the open and close cycles.
    const int fds = openFds();
    for (int cycle = 0; cycle < 20; ++cycle) {
        // Even cycles open at scale 1 and odd ones at 2, against one plug-in that meets twenty
        // editors in turn.
        ASSERT_TRUE(host.open(parent, cycle % 2 ? 2.0f : 1.0f)) << cycle;
        EXPECT_GE(ticksUntilDrawn(host.widget(), [&] { host.tick(); }), 1) << cycle;
        host.close();
    }
    EXPECT_TRUE(children(parent).empty());
    EXPECT_EQ(openFds(), fds) << "an X connection left open";
    destroy(parent);
}

TEST_F(Lv2Editor, TwoInstancesAtOnce)
{
    Host a, b;
    // The second parent starts at y 420, below the first one's 410 rows, so neither covers the
    // other.
    const Window parentA = newParent(0, 0, 730, 410), parentB = newParent(0, 420, 730, 410);
    ASSERT_TRUE(a.open(parentA));
    ASSERT_TRUE(b.open(parentB));
    // Both hosts run during the drags, so a value that crossed from one instance to the other
    // would show in b's writes.
    const auto both = [&] {
        a.tick();
        b.tick();
    };
    EXPECT_GE(ticksUntilDrawn(a.widget(), both), 1);
    EXPECT_GE(ticksUntilDrawn(b.widget(), both), 1);
    int width, height;
    ASSERT_TRUE(size(a.widget(), width, height));
    for (int x = 5; x < width; x += 18) drag(a.widget(), x, height - 60, both);
    EXPECT_FALSE(a.writes().empty());
    EXPECT_TRUE(b.writes().empty());
    const Window widgetB = b.widget();
    a.close();
    // The remaining editor must still draw after the other has been cleaned up in the same
    // process.
    b.tick();
    EXPECT_GT(distinctColours(widgetB), 8u);
    b.close();
    destroy(parentA);
    destroy(parentB);
}

} // namespace

int main(int argc, char** argv)
{
    return orbasil::testing::RunOnPrivateXvfb(argc, argv);
}
