// The X side of the faces' editor tests: one private Xvfb per test binary,
// a connection of the host's own with its error handler, parent windows,
// pictures of a window, the editor window under a parent, XTest drags and
// a layout-free sweep of them, and the open file descriptors (every X
// connection is one).
// gtest first: Xlib's None and Bool are macros.
#pragma once

#include <gtest/gtest.h>

#include <fftw3.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "private_xvfb.h"

namespace orbasil::testing {

inline std::string& xDisplayName()
{
    static std::string name;
    return name;
}

inline int& xErrors()
{
    static int errors = 0;
    return errors;
}

inline int countXError(Display*, XErrorEvent*)
{
    ++xErrors();
    return 0;
}

inline int openFds()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++n;
        closedir(dir);
    }
    return n;
}

// A test fixture holding the host's own connection. Service is what the
// host's loop does between two pointer steps (timers, fds, idle).
class X11FaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_display = XOpenDisplay(xDisplayName().c_str());
        ASSERT_NE(m_display, nullptr);
        XSetErrorHandler(&countXError);
        xErrors() = 0;
    }
    void TearDown() override
    {
        if (!m_display) return;
        XSync(m_display, False);
        EXPECT_EQ(xErrors(), 0) << "X errors on the host's connection";
        XCloseDisplay(m_display);
    }

    Window newParent(int x, int y, unsigned width = 1500, unsigned height = 850)
    {
        const Window w = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), x, y, width, height, 0, 0, 0);
        XMapWindow(m_display, w);
        XSync(m_display, False);
        return w;
    }

    void destroy(Window w)
    {
        XDestroyWindow(m_display, w);
        XSync(m_display, False);
    }

    // The editor installs no handler of its own for good.
    bool handlerKept() { return XSetErrorHandler(&countXError) == &countXError; }

    std::set<Window> children(Window parent)
    {
        XSync(m_display, False);
        Window root, up, *list = nullptr;
        unsigned count = 0;
        std::set<Window> out;
        if (!XQueryTree(m_display, parent, &root, &up, &list, &count)) return out;
        for (unsigned i = 0; i < count; ++i) out.insert(list[i]);
        if (list) XFree(list);
        return out;
    }

    Window parentOf(Window w)
    {
        Window root, up = 0, *list = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, w, &root, &up, &list, &count)) return 0;
        if (list) XFree(list);
        return up;
    }

    bool size(Window w, int& width, int& height)
    {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(m_display, w, &a)) return false;
        width = a.width;
        height = a.height;
        return true;
    }

    std::string picture(Window w)
    {
        int width, height;
        if (!size(w, width, height)) return {};
        XImage* image = XGetImage(m_display, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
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

    // Ticks until the window shows a picture (or a second of ticks is used).
    int ticksUntilDrawn(Window w, const std::function<void()>& tick)
    {
        for (int n = 1; n <= 30; ++n) {
            tick();
            if (distinctColours(w) > 8) return n;
            usleep(33000);
        }
        return -1;
    }

    // A left-button drag by XTest at a point of window w: up past the start,
    // then down past it, the host's loop serviced after each step.
    void drag(Window w, int x, int y, const std::function<void()>& service)
    {
        int rx, ry;
        Window child;
        XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), x, y, &rx, &ry, &child);
        const auto step = [&] {
            XSync(m_display, False);
            service();
        };
        XTestFakeMotionEvent(m_display, DefaultScreen(m_display), rx, ry, 0);
        XTestFakeButtonEvent(m_display, 1, True, 0);
        step();
        for (int dy : {-15, -30, -45, -60, -30, 0, 30, 60})
            XTestFakeMotionEvent(m_display, DefaultScreen(m_display), rx, ry + dy, 0), step();
        XTestFakeButtonEvent(m_display, 1, False, 0);
        step();
        service();
    }

    // Drags on a grid over the whole window, knowing nothing of its layout.
    void sweep(Window w, const std::function<void()>& service, int pitch = 18)
    {
        int width, height;
        ASSERT_TRUE(size(w, width, height));
        for (int y = 5; y < height; y += pitch)
            for (int x = 5; x < width; x += pitch) drag(w, x, y, service);
    }

    Display* m_display = nullptr;
};

// FFTW keeps its plans' tables for the process: given back at the end.
class ReleaseFftw final : public ::testing::Environment {
public:
    void TearDown() override { fftwf_cleanup(); }
};
inline ::testing::Environment* const kReleaseFftw = ::testing::AddGlobalTestEnvironment(new ReleaseFftw);

// A test binary's main: its own X server, or 77 (skipped) without Xvfb.
inline int RunOnPrivateXvfb(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    PrivateXvfb xvfb;
    switch (xvfb.start()) {
    case PrivateXvfb::Start::Missing:
        std::printf("Xvfb is not installed (scripts/install-deps.sh installs it): skipped\n");
        return 77;
    case PrivateXvfb::Start::Failed: std::printf("Xvfb did not start\n"); return 1;
    case PrivateXvfb::Start::Running: break;
    }
    xDisplayName() = xvfb.display();
    // The faces open their editors on $DISPLAY, as in a host.
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    return RUN_ALL_TESTS();
}

} // namespace orbasil::testing
