// The editor on a private X server, embedded as a host embeds it: a child
// of the test's window at the size it reports, drawn on its first ticks,
// pointer drags by XTest reaching the EditorHost, a parent destroyed first,
// open/close cycles and two instances, with no X error and nothing left
// behind; with and without MIT-SHM. Exits with 77 (skipped) when Xvfb is
// not installed.
// gtest first: Xlib's None and Bool are macros.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "editor.h"
#include "private_xvfb.h"
#include "recording_editor_host.h"
#include "release_font_caches.h"
#include "view.h"

using namespace orbasil;
using namespace orbasil::editor;
using orbasil::editor::testing::RecordingEditorHost;

namespace {

std::string g_display;
int g_errors = 0;

int countError(Display*, XErrorEvent*)
{
    ++g_errors;
    return 0;
}

int openFds()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++n;
        closedir(dir);
    }
    return n;
}

class EditorX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_display = XOpenDisplay(g_display.c_str());
        ASSERT_NE(m_display, nullptr);
        XSetErrorHandler(&countError);
        g_errors = 0;
    }
    void TearDown() override
    {
        if (m_display) {
            XSync(m_display, False);
            EXPECT_EQ(g_errors, 0);
            XCloseDisplay(m_display);
        }
    }

    Window newParent(int x, int y, unsigned width = 1450, unsigned height = 820)
    {
        const Window w = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), x, y, width, height, 0, 0, 0);
        XMapWindow(m_display, w);
        XSync(m_display, False);
        return w;
    }

    // The host's error handler is still ours after the editor's calls.
    bool handlerKept()
    {
        return XSetErrorHandler(&countError) == &countError;
    }

    // Ticks as a host's 30 Hz timer would, until drawn or the ticks of a second are used.
    int ticksUntilDrawn(Editor& editor)
    {
        for (int tick = 1; tick <= 30; ++tick) {
            editor.idle();
            if (distinctColours(editor.window()) > 8) return tick;
            usleep(33000);
        }
        return -1;
    }

    std::string picture(Window w)
    {
        XWindowAttributes a{};
        XGetWindowAttributes(m_display, w, &a);
        XImage* image = XGetImage(m_display, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                                  AllPlanes, ZPixmap);
        if (!image) return {};
        std::string bytes(image->data, static_cast<std::size_t>(image->bytes_per_line) * image->height);
        XDestroyImage(image);
        return bytes;
    }

    std::size_t distinctColours(Window w)
    {
        const std::string p = picture(w);
        std::set<std::uint32_t> colours;
        for (std::size_t i = 0; i + 4 <= p.size() && colours.size() < 64; i += 4 * 97)
            colours.insert(static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(p[i + 1])) << 8 |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(p[i + 2])) << 16);
        return colours.size();
    }

    // A left-button drag by XTest at a point of the window, up then down past
    // the start, each step seen by the editor's idle.
    void drag(Editor& editor, Window w, int x, int y)
    {
        int rx, ry;
        Window child;
        XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), x, y, &rx, &ry, &child);
        const auto step = [&] {
            XSync(m_display, False);
            editor.idle();
        };
        XTestFakeMotionEvent(m_display, DefaultScreen(m_display), rx, ry, 0);
        XTestFakeButtonEvent(m_display, 1, True, 0);
        step();
        for (int dy : {-15, -30, -45, -60, -30, 0, 30, 60})
            XTestFakeMotionEvent(m_display, DefaultScreen(m_display), rx, ry + dy, 0), step();
        XTestFakeButtonEvent(m_display, 1, False, 0);
        step();
        editor.idle();
    }

    Display* m_display = nullptr;
};

TEST_F(EditorX11Test, ChildOfTheHostWindowAtItsSize)
{
    const Window parent = newParent(0, 0);
    for (const double scale : {1.0, 1.5, 2.0}) {
        RecordingEditorHost host;
        std::unique_ptr<Editor> editor(Editor::create(g_display.c_str(), parent, scale, host));
        ASSERT_TRUE(editor);
        EXPECT_TRUE(handlerKept());
        EXPECT_GE(editor->fd(), 0);
        editor->idle();
        Window root, up, *children = nullptr;
        unsigned count = 0;
        ASSERT_TRUE(XQueryTree(m_display, editor->window(), &root, &up, &children, &count));
        if (children) XFree(children);
        EXPECT_EQ(up, parent);
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(m_display, editor->window(), &a));
        std::uint32_t w, h;
        EditorSize(scale, w, h);
        EXPECT_EQ(a.width, static_cast<int>(w));
        EXPECT_EQ(a.height, static_cast<int>(h));
        EXPECT_EQ(a.map_state, IsViewable);
        // The size hints say the same, for hosts that size the window by them.
        XSizeHints hints{};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(m_display, editor->window(), &hints, &supplied));
        EXPECT_EQ(hints.flags & (PMinSize | PMaxSize), PMinSize | PMaxSize);
        EXPECT_EQ(hints.min_width, static_cast<int>(w));
        EXPECT_EQ(hints.max_width, static_cast<int>(w));
        EXPECT_EQ(hints.min_height, static_cast<int>(h));
        EXPECT_EQ(hints.max_height, static_cast<int>(h));
    }
    XDestroyWindow(m_display, parent);
}

// A host window of a 32-bit visual with alpha (a compositing host's): the
// editor takes its visual and draws on it.
TEST_F(EditorX11Test, ChildOfAnArgbWindow)
{
    XVisualInfo info{};
    if (!XMatchVisualInfo(m_display, DefaultScreen(m_display), 32, TrueColor, &info))
        GTEST_SKIP() << "no 32-bit visual on this server";
    XSetWindowAttributes a{};
    a.colormap = XCreateColormap(m_display, DefaultRootWindow(m_display), info.visual, AllocNone);
    a.border_pixel = 0;
    a.background_pixel = 0;
    const Window parent = XCreateWindow(m_display, DefaultRootWindow(m_display), 0, 0, 800, 500, 0, 32, InputOutput,
                                        info.visual, CWColormap | CWBorderPixel | CWBackPixel, &a);
    XMapWindow(m_display, parent);
    XSync(m_display, False);
    RecordingEditorHost host;
    std::unique_ptr<Editor> editor(Editor::create(g_display.c_str(), parent, 1.0, host));
    ASSERT_TRUE(editor);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(m_display, editor->window(), &attributes));
    EXPECT_EQ(attributes.depth, 32);
    EXPECT_GE(ticksUntilDrawn(*editor), 1);
    // Opaque: the alpha byte of every pixel sampled is full.
    const std::string p = picture(editor->window());
    for (std::size_t i = 3; i < p.size(); i += 4 * 101) ASSERT_EQ(static_cast<unsigned char>(p[i]), 0xff) << i;
    editor.reset();
    XDestroyWindow(m_display, parent);
    XFreeColormap(m_display, a.colormap);
}

// Drawn on the first ticks; host values change the pixels, not while hidden.
TEST_F(EditorX11Test, DrawnOnItsFirstTicksAndHostValuesShow)
{
    const Window parent = newParent(0, 0);
    RecordingEditorHost host;
    std::unique_ptr<Editor> editor(Editor::create(g_display.c_str(), parent, 1.0, host));
    ASSERT_TRUE(editor);
    const int ticks = ticksUntilDrawn(*editor);
    EXPECT_GE(ticks, 1);
    EXPECT_LE(ticks, 3);
    const std::string first = picture(editor->window());

    editor->setPlain(eParamOddHarmonics, 100.0);
    editor->idle();
    const std::string changed = picture(editor->window());
    EXPECT_TRUE(changed != first);

    editor->setVisible(false);
    editor->setPlain(eParamOddHarmonics, 0.0);
    editor->idle();
    EXPECT_TRUE(picture(editor->window()) == changed) << "drawn while hidden";
    editor->setVisible(true);
    editor->idle();
    EXPECT_TRUE(picture(editor->window()) != changed);

    // The host hides its window and shows it again: drawn again at once,
    // with what changed meanwhile.
    const std::string before = picture(editor->window());
    XUnmapWindow(m_display, parent);
    XSync(m_display, False);
    editor->setPlain(eParamOddHarmonics, 60.0);
    editor->idle();
    XMapWindow(m_display, parent);
    XSync(m_display, False);
    EXPECT_GE(ticksUntilDrawn(*editor), 1);
    EXPECT_LE(ticksUntilDrawn(*editor), 2);
    EXPECT_TRUE(picture(editor->window()) != before);
    EXPECT_TRUE(handlerKept());
    EXPECT_TRUE(host.edits.empty());
    editor.reset();
    XDestroyWindow(m_display, parent);
}

TEST_F(EditorX11Test, DragsByXTestReachTheHost)
{
    const Window parent = newParent(30, 20);
    RecordingEditorHost host;
    std::unique_ptr<Editor> editor(Editor::create(g_display.c_str(), parent, 1.0, host));
    ASSERT_TRUE(editor);
    ticksUntilDrawn(*editor);
    std::uint32_t w, h;
    EditorSize(1.0, w, h);
    for (int y = 5; y < static_cast<int>(h); y += 18)
        for (int x = 5; x < static_cast<int>(w); x += 18) drag(*editor, editor->window(), x, y);
    EXPECT_TRUE(host.faults.empty()) << host.faults.front();
    EXPECT_FALSE(host.inGesture());
    for (std::uint32_t id = 0; id < NumControls(); ++id)
        EXPECT_TRUE(host.changed().count(id)) << ControlParam(id).name;
    EXPECT_TRUE(handlerKept());
    editor.reset();
    XDestroyWindow(m_display, parent);
}

// The host destroys its window before the editor, with and without ticks in
// between (Bitwig's order): no crash, no X error, the host's handler kept.
TEST_F(EditorX11Test, ParentDestroyedFirst)
{
    for (const int ticksBetween : {0, 1, 5}) {
        const Window parent = newParent(0, 0);
        RecordingEditorHost host;
        std::unique_ptr<Editor> editor(Editor::create(g_display.c_str(), parent, 1.0, host));
        ASSERT_TRUE(editor);
        ticksUntilDrawn(*editor);
        XDestroyWindow(m_display, parent);
        XSync(m_display, False);
        for (int i = 0; i < ticksBetween; ++i) {
            editor->setPlain(eParamProcess, 10.0 * i);
            editor->idle();
        }
        if (ticksBetween > 0) {
            EXPECT_TRUE(editor->parentGone());
        }
        editor.reset();
        XSync(m_display, False);
        EXPECT_EQ(g_errors, 0) << ticksBetween;
        EXPECT_TRUE(handlerKept());
    }
}

// Twenty cycles leave no window under the parent and no connection open.
TEST_F(EditorX11Test, OpenCloseCycles)
{
    const Window parent = newParent(0, 0);
    const int fds = openFds();
    for (int cycle = 0; cycle < 20; ++cycle) {
        RecordingEditorHost host;
        std::unique_ptr<Editor> editor(Editor::create(g_display.c_str(), parent, cycle % 2 ? 2.0 : 1.0, host));
        ASSERT_TRUE(editor) << cycle;
        EXPECT_GE(ticksUntilDrawn(*editor), 1) << cycle;
    }
    XSync(m_display, False);
    Window root, up, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(m_display, parent, &root, &up, &children, &count));
    if (children) XFree(children);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(openFds(), fds);
    XDestroyWindow(m_display, parent);
}

// Two editors at once, each with its own connection: a drag on one reaches
// only its host.
TEST_F(EditorX11Test, TwoInstancesAtOnce)
{
    // Side by side: a window fully covered draws nothing.
    const Window parentA = newParent(0, 0, 730, 410);
    const Window parentB = newParent(0, 420, 730, 410);
    RecordingEditorHost hostA, hostB;
    std::unique_ptr<Editor> a(Editor::create(g_display.c_str(), parentA, 1.0, hostA));
    std::unique_ptr<Editor> b(Editor::create(g_display.c_str(), parentB, 1.0, hostB));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->fd(), b->fd());
    EXPECT_GE(ticksUntilDrawn(*a), 1);
    EXPECT_GE(ticksUntilDrawn(*b), 1);
    std::uint32_t w, h;
    EditorSize(1.0, w, h);
    for (int x = 5; x < static_cast<int>(w); x += 18) {
        drag(*a, a->window(), x, static_cast<int>(h) - 60);
        b->idle();
    }
    EXPECT_FALSE(hostA.edits.empty());
    EXPECT_TRUE(hostB.edits.empty());
    a.reset();
    b->idle();
    EXPECT_GT(distinctColours(b->window()), 8u);
    b.reset();
    XDestroyWindow(m_display, parentA);
    XDestroyWindow(m_display, parentB);
}

// No display, no parent, a parent that does not exist: no editor, no X
// error, the host's handler kept. A null name is $DISPLAY.
TEST_F(EditorX11Test, RefusesWhatItCannotOpen)
{
    RecordingEditorHost host;
    EXPECT_EQ(Editor::create(":9999", DefaultRootWindow(m_display), 1.0, host), nullptr);
    EXPECT_EQ(Editor::create(g_display.c_str(), 0, 1.0, host), nullptr);
    const Window gone = newParent(0, 0);
    XDestroyWindow(m_display, gone);
    XSync(m_display, False);
    EXPECT_EQ(Editor::create(g_display.c_str(), gone, 1.0, host), nullptr);
    EXPECT_TRUE(handlerKept());

    const Window parent = newParent(0, 0);
    setenv("DISPLAY", g_display.c_str(), 1);
    std::unique_ptr<Editor> editor(Editor::create(nullptr, parent, 1.0, host));
    EXPECT_TRUE(editor);
    editor.reset();
    XDestroyWindow(m_display, parent);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // --without-shm: a server without MIT-SHM, where the picture goes
    // through the socket.
    const bool withoutShm = argc > 1 && std::string(argv[1]) == "--without-shm";
    orbasil::testing::PrivateXvfb xvfb;
    switch (xvfb.start(withoutShm ? "MIT-SHM" : nullptr)) {
    case orbasil::testing::PrivateXvfb::Start::Missing:
        std::printf("Xvfb is not installed (scripts/install-deps.sh installs it): skipped\n");
        return 77;
    case orbasil::testing::PrivateXvfb::Start::Failed:
        std::printf("Xvfb did not start\n");
        return 1;
    case orbasil::testing::PrivateXvfb::Start::Running: break;
    }
    g_display = xvfb.display();
    return RUN_ALL_TESTS();
}
