// The X11 side: one connection, one child window, an image put on it.
#include "editor.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <cairo.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <ctime>
#include <new>

#include "view.h"

namespace orbasil::editor {

namespace {

double monotonicSeconds() noexcept
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Xlib reports a request's error when its reply or a later event is read,
// and its default handler ends the process. Every call that talks to the
// server runs inside a trap that ends with a round trip, so an error about
// a window the host destroyed first reaches us here, and the host's handler
// is back in place before the call returns.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) noexcept : m_display(display), m_outer(s_current)
    {
        s_current = this;
        m_previous = XSetErrorHandler(&ErrorTrap::handle);
    }
    ~ErrorTrap()
    {
        if (XNextRequest(m_display) != m_synced) XSync(m_display, False);
        XSetErrorHandler(m_previous);
        s_current = m_outer;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Whether any request so far failed: one round trip unless the last
    // request was one, and none at the end when no request follows.
    bool failed() noexcept
    {
        if (XNextRequest(m_display) != m_synced) XSync(m_display, False);
        m_synced = XNextRequest(m_display);
        return m_failed;
    }
    // The call just made waited for its reply.
    void replied() noexcept { m_synced = XNextRequest(m_display); }

private:
    static int handle(Display* display, XErrorEvent* error)
    {
        ErrorTrap* outermost = nullptr;
        for (ErrorTrap* t = s_current; t; t = t->m_outer) {
            if (t->m_display == display) {
                t->m_failed = true;
                return 0;
            }
            outermost = t;
        }
        // Not ours: the handler that was there before any trap.
        return outermost && outermost->m_previous ? outermost->m_previous(display, error) : 0;
    }

    static thread_local ErrorTrap* s_current;
    Display* m_display;
    ErrorTrap* m_outer;
    XErrorHandler m_previous = nullptr;
    unsigned long m_synced = 0;
    bool m_failed = false;
};

thread_local ErrorTrap* ErrorTrap::s_current = nullptr;

// The image's pixels go to the server as they are: ARGB32 in native byte
// order is a 24- or 32-bit TrueColor visual's pixel at 32 bits per pixel.
bool imageFits(Display* display, const Visual* visual, int depth) noexcept
{
    if (!visual || visual->c_class != TrueColor || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
        visual->blue_mask != 0xff || (depth != 24 && depth != 32))
        return false;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    bool fits = false;
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == depth) fits = formats[i].bits_per_pixel == 32;
    if (formats) XFree(formats);
    return fits;
}

} // namespace

struct Editor::Impl {
    Impl(EditorHost& host, double scale) noexcept : view(host, scale) {}

    View view;
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr; // of the window's depth, which may not be the root's
    cairo_surface_t* surface = nullptr;
    XImage* image = nullptr;
    // A local server reads the picture from shared memory, without the
    // copy through the socket.
    XShmSegmentInfo shm{};
    bool shared = false;
    bool gone = false;    // the window no longer exists
    bool mapped = false;  // our window is mapped
    bool obscured = false;
    bool visible = true;  // as the host said
    bool pending = true;  // the picture changed since it was last put
    bool input = false;   // a pointer event since the last frame
    double lastFrame = -1.0;

    void handle(XEvent& event) noexcept;
    void put() noexcept;
    bool attachShared(Visual* visual, int depth, ErrorTrap& trap) noexcept;
};

void Editor::Impl::handle(XEvent& event) noexcept
{
    switch (event.type) {
    case DestroyNotify:
        if (event.xdestroywindow.window == window) gone = true;
        break;
    case Expose:
        pending = true;
        input = true;
        break;
    case MapNotify:
        if (event.xmap.window == window) mapped = true, pending = true;
        break;
    case UnmapNotify:
        if (event.xunmap.window == window) mapped = false;
        break;
    case VisibilityNotify:
        obscured = event.xvisibility.state == VisibilityFullyObscured;
        pending = true;
        break;
    case ButtonPress: {
        const XButtonEvent& b = event.xbutton;
        const unsigned shift = (b.state & ShiftMask) ? kShift : 0u;
        if (b.button == Button4 || b.button == Button5)
            view.wheel(b.x, b.y, b.button == Button4 ? 1 : -1, shift);
        else
            view.press(b.x, b.y, static_cast<int>(b.button), shift, static_cast<double>(b.time) / 1000.0);
        input = true;
        break;
    }
    case ButtonRelease:
        if (event.xbutton.button != Button4 && event.xbutton.button != Button5)
            view.release(event.xbutton.x, event.xbutton.y, static_cast<int>(event.xbutton.button));
        input = true;
        break;
    case MotionNotify:
        view.motion(event.xmotion.x, event.xmotion.y, (event.xmotion.state & ShiftMask) ? kShift : 0u);
        input = true;
        break;
    default: break;
    }
}

void Editor::Impl::put() noexcept
{
    cairo_t* cr = cairo_create(surface);
    view.draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (shared)
        XShmPutImage(display, window, gc, image, 0, 0, 0, 0, view.width(), view.height(), False);
    else
        XPutImage(display, window, gc, image, 0, 0, 0, 0, view.width(), view.height());
}

bool Editor::Impl::attachShared(Visual* visual, int depth, ErrorTrap& trap) noexcept
{
    if (!XShmQueryExtension(display)) return false;
    const int w = static_cast<int>(view.width()), h = static_cast<int>(view.height());
    image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm, view.width(),
                            view.height());
    if (!image) return false;
    const auto release = [&] {
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
        return false;
    };
    if (image->bytes_per_line != cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w)) return release();
    shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * h, IPC_CREAT | 0600);
    if (shm.shmid < 0) return release();
    void* memory = shmat(shm.shmid, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(shm.shmid, IPC_RMID, nullptr);
        return release();
    }
    shm.shmaddr = image->data = static_cast<char*>(memory);
    shm.readOnly = False;
    XShmAttach(display, &shm);
    // Gone from the system once both sides have let go of it.
    const bool attached = !trap.failed();
    shmctl(shm.shmid, IPC_RMID, nullptr);
    if (attached)
        surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(memory), CAIRO_FORMAT_ARGB32,
                                                      w, h, image->bytes_per_line);
    if (!attached || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        if (attached) XShmDetach(display, &shm);
        if (surface) cairo_surface_destroy(surface);
        surface = nullptr;
        shmdt(memory);
        return release();
    }
    shared = true;
    return true;
}

Editor* Editor::create(const char* displayName, unsigned long parent, double scale, EditorHost& host) noexcept
{
    if (parent == 0) return nullptr;
    Display* display = XOpenDisplay(displayName);
    if (!display) return nullptr;
    auto* editor = new (std::nothrow) Editor;
    Impl* impl = editor ? new (std::nothrow) Impl(host, scale) : nullptr;
    if (!impl) {
        delete editor;
        XCloseDisplay(display);
        return nullptr;
    }
    editor->m_impl = impl;
    impl->display = display;

    bool ok;
    {
        ErrorTrap trap(display);
        XWindowAttributes parentAttributes{};
        ok = XGetWindowAttributes(display, parent, &parentAttributes) != 0 && !trap.failed();
        // The child shares the parent's visual and depth.
        ok = ok && imageFits(display, parentAttributes.visual, parentAttributes.depth);
        if (ok) {
            XSetWindowAttributes a{};
            a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                           StructureNotifyMask | VisibilityChangeMask;
            a.background_pixmap = None;
            a.border_pixel = 0;
            impl->window = XCreateWindow(display, parent, 0, 0, impl->view.width(), impl->view.height(), 0,
                                         CopyFromParent, InputOutput, CopyFromParent,
                                         CWEventMask | CWBackPixmap | CWBorderPixel, &a);
            impl->gc = XCreateGC(display, impl->window, 0, nullptr);
            // A fixed size, for hosts that size an embedded window by its hints (suil).
            XSizeHints hints{};
            hints.flags = PMinSize | PMaxSize | PBaseSize;
            hints.min_width = hints.max_width = hints.base_width = static_cast<int>(impl->view.width());
            hints.min_height = hints.max_height = hints.base_height = static_cast<int>(impl->view.height());
            XSetWMNormalHints(display, impl->window, &hints);
            XMapWindow(display, impl->window);
            ok = !trap.failed();
            if (!ok) impl->window = 0, impl->gc = nullptr;
        }
        if (ok && !impl->attachShared(parentAttributes.visual, parentAttributes.depth, trap)) {
            // ARGB32, every pixel painted opaque: a 32-bit parent visual reads the alpha byte.
            impl->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(impl->view.width()),
                                                       static_cast<int>(impl->view.height()));
            ok = cairo_surface_status(impl->surface) == CAIRO_STATUS_SUCCESS;
        }
        if (ok && !impl->shared) {
            impl->image = XCreateImage(display, parentAttributes.visual, static_cast<unsigned>(parentAttributes.depth),
                                       ZPixmap, 0, reinterpret_cast<char*>(cairo_image_surface_get_data(impl->surface)),
                                       impl->view.width(), impl->view.height(), 32,
                                       cairo_image_surface_get_stride(impl->surface));
            ok = impl->image != nullptr;
            if (ok) {
                impl->image->byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
                impl->image->bitmap_bit_order = impl->image->byte_order;
            }
        }
    }
    if (!ok) {
        delete editor;
        return nullptr;
    }
    return editor;
}

Editor::~Editor()
{
    if (!m_impl) return;
    Impl& e = *m_impl;
    if (e.display) {
        {
            ErrorTrap trap(e.display);
            // A DestroyNotify already sent says the host took the window with its own.
            while (!e.gone && XPending(e.display)) {
                XEvent event;
                XNextEvent(e.display, &event);
                if (event.type == DestroyNotify && event.xdestroywindow.window == e.window) e.gone = true;
            }
            if (e.window && !e.gone) XDestroyWindow(e.display, e.window);
            if (e.shared) XShmDetach(e.display, &e.shm);
            if (e.gc) XFreeGC(e.display, e.gc);
        }
        if (e.image) {
            e.image->data = nullptr; // the surface's
            XDestroyImage(e.image);
        }
        XCloseDisplay(e.display);
    }
    if (e.surface) cairo_surface_destroy(e.surface);
    if (e.shared) shmdt(e.shm.shmaddr);
    delete m_impl;
}

unsigned long Editor::window() const noexcept { return m_impl->window; }

int Editor::fd() const noexcept { return ConnectionNumber(m_impl->display); }

void Editor::idle() noexcept
{
    Impl& e = *m_impl;
    if (e.gone) return;
    const double now = monotonicSeconds();
    {
        ErrorTrap trap(e.display);
        while (!e.gone && XPending(e.display)) {
            XEvent event;
            XNextEvent(e.display, &event);
            e.handle(event);
        }
        // Hidden, nothing is drawn or transformed; levels move by time, so
        // shown again they are where they would have been. A host that
        // hides its own window (or one above it) sends us no event: ask the
        // server, but only when there is something to draw.
        bool shown = !e.gone && e.visible && e.mapped && !e.obscured &&
                     (e.pending || e.view.dirty() || e.view.moved() || e.view.animating());
        if (shown) {
            XWindowAttributes a{};
            shown = XGetWindowAttributes(e.display, e.window, &a) != 0 && a.map_state == IsViewable;
            trap.replied();
        }
        // Levels fall at about 30 frames a second; what the user or the
        // host changes shows at once.
        const bool due = e.input || e.view.dirty() || now - e.lastFrame >= 1.0 / 40.0;
        if (shown && e.view.advance(now)) e.pending = true;
        if (shown && e.pending && due) {
            e.put();
            e.pending = false;
            e.input = false;
            e.lastFrame = now;
        }
        if (trap.failed()) e.gone = true;
    }
}

void Editor::setVisible(bool visible) noexcept
{
    if (visible && !m_impl->visible) m_impl->pending = true;
    m_impl->visible = visible;
}

bool Editor::parentGone() const noexcept { return m_impl->gone; }

void Editor::setPlain(std::uint32_t id, double plain) noexcept { m_impl->view.setPlain(id, plain); }

void Editor::setSampleRate(double rate) noexcept { m_impl->view.setSampleRate(rate); }

void Editor::setMeters(const Meters& meters) noexcept { m_impl->view.setMeters(meters, monotonicSeconds()); }

void Editor::pushAudio(const float* const in[2], const float* const out[2], std::uint32_t frames) noexcept
{
    m_impl->view.pushAudio(in, out, frames, monotonicSeconds());
}

} // namespace orbasil::editor
