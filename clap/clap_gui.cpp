/*
 * Runs the plugin's editor window inside an X11 CLAP host and carries its parameter edits back to
 * that host. The host calls in through the static tables at the end, which pass each request to
 * the ClapGui behind the plugin pointer. create has to succeed before setScale, size or setParent
 * will, and setParent makes the editor that show, hide and tick need. Edits go straight to the
 * effect and also into a ring, which emitEdits empties into the host's event list. Host changes
 * come the other way, when tick compares the effect's values with m_shown.
 */
#include "clap_gui.h"

#include <cstring>
#include <new>

namespace orbasil {

namespace {

// Milliseconds between ticks, so about 30 a second.
constexpr std::uint32_t kTickMs = 33;

bool isX11(const char* api) noexcept
{
    return api && std::strcmp(api, CLAP_WINDOW_API_X11) == 0;
}

template <class T>
const T* hostExtension(const clap_host* host, const char* id) noexcept
{
    return host && host->get_extension ? static_cast<const T*>(host->get_extension(host, id)) : nullptr;
}

} // namespace

// The cap of 16 bounds every loop and check that indexes m_shown.
ClapGui::ClapGui(const clap_host* host, FaceEffect& effect, std::uint32_t numParams) noexcept
    : m_host(host), m_effect(effect), m_numParams(numParams < 16 ? numParams : 16)
{
}

ClapGui::~ClapGui()
{
    destroy();
}

// --- edits, from the main thread to the events ---------------------------

void ClapGui::queue(std::uint16_t type, std::uint32_t id, double value) noexcept
{
    const std::uint32_t head = m_head.load(std::memory_order_relaxed);
    // Both counters run freely and the unsigned difference survives wrap: head 2 with tail
    // 4294967295 gives 3 waiting. Slots stay in order across the wrap only if kQueue is a power of
    // two. When the ring is full, the new edit is dropped.
    if (head - m_tail.load(std::memory_order_acquire) >= kQueue) return; // the host stopped taking them
    m_edits[head % kQueue] = {type, id, value};
    // The release store comes after the slot is written, so a reader that acquires this head also
    // sees the complete edit.
    m_head.store(head + 1, std::memory_order_release);
    if (m_params && m_params->request_flush) m_params->request_flush(m_host);
}

void ClapGui::beginEdit(std::uint32_t id) noexcept
{
    // Remembered so that destroy can close the gesture; there is room for one open edit at a time.
    m_openEdit = id;
    queue(CLAP_EVENT_PARAM_GESTURE_BEGIN, id, 0.0);
}

void ClapGui::setValue(std::uint32_t id, double plain) noexcept
{
    const ParamDesc* p = Control(id);
    if (!p) return;
    m_effect.setPlain(id, plain);
    // Recording the value here keeps showHostValues from sending the editor its own edit back.
    if (id < m_numParams) m_shown[id] = m_effect.plain(id);
    // The host hears the value on its slider, as get_value answers it.
    queue(CLAP_EVENT_PARAM_VALUE, id, PlainToSlider(*p, m_effect.plain(id)));
}

void ClapGui::endEdit(std::uint32_t id) noexcept
{
    m_openEdit = -1;
    queue(CLAP_EVENT_PARAM_GESTURE_END, id, 0.0);
}

void ClapGui::emitEdits(const clap_output_events* out) noexcept
{
    if (!out || !out->try_push) return;
    const std::uint32_t head = m_head.load(std::memory_order_acquire);
    std::uint32_t tail = m_tail.load(std::memory_order_relaxed);
    for (; tail != head; ++tail) {
        const Edit& e = m_edits[tail % kQueue];
        bool pushed;
        if (e.type == CLAP_EVENT_PARAM_VALUE) {
            clap_event_param_value v{};
            v.header = {sizeof v, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
            v.param_id = e.id;
            // In CLAP, -1 is a wildcard, so the value applies to the whole parameter and not to
            // one note, port, channel or key.
            v.note_id = -1;
            v.port_index = -1;
            v.channel = -1;
            v.key = -1;
            v.value = e.value;
            pushed = out->try_push(out, &v.header);
        } else {
            clap_event_param_gesture g{};
            g.header = {sizeof g, 0, CLAP_CORE_EVENT_SPACE_ID, e.type, 0};
            g.param_id = e.id;
            pushed = out->try_push(out, &g.header);
        }
        if (!pushed) break; // the rest in the next call
    }
    // Frees only the slots the host accepted. With tail 5 and head 8, a refusal at 6 stores 6, and
    // edits 6 and 7 wait for the next call.
    m_tail.store(tail, std::memory_order_release);
}

// --- the window ------------------------------------------------------------

bool ClapGui::create(const char* api, bool floating) noexcept
{
    if (m_created || floating || !isX11(api)) return false;
    m_timers = hostExtension<clap_host_timer_support>(m_host, CLAP_EXT_TIMER_SUPPORT);
    if (!m_timers || !m_timers->register_timer || !m_timers->unregister_timer) return false;
    m_fds = hostExtension<clap_host_posix_fd_support>(m_host, CLAP_EXT_POSIX_FD_SUPPORT);
    // Descriptor support is optional: without it the timer alone drives tick.
    if (m_fds && (!m_fds->register_fd || !m_fds->unregister_fd)) m_fds = nullptr;
    m_params = hostExtension<clap_host_params>(m_host, CLAP_EXT_PARAMS);
    TapFeed* feed = new (std::nothrow) TapFeed;
    if (!feed) return false;
    m_feed.reset(feed);
    clap_id timer = CLAP_INVALID_ID;
    // The timer is the last step that can fail, so undoing it means only releasing the feed.
    if (!m_timers->register_timer(m_host, kTickMs, &timer) || timer == CLAP_INVALID_ID) {
        m_feed.reset();
        return false;
    }
    m_timer = timer;
    m_scale = 1.0;
    m_created = true;
    return true;
}

void ClapGui::destroy() noexcept
{
    if (!m_created) return;
    m_effect.tap().setOpen(false);
    // m_fd is set only after a successful register_fd, so m_fds is valid here. Both registrations
    // end before the editor that tick uses is deleted.
    if (m_fd >= 0) m_fds->unregister_fd(m_host, m_fd);
    m_fd = -1;
    m_timers->unregister_timer(m_host, m_timer);
    m_timer = CLAP_INVALID_ID;
    // A drag cut short still ends its gesture for the host.
    if (m_openEdit >= 0) endEdit(static_cast<std::uint32_t>(m_openEdit));
    delete m_editor;
    m_editor = nullptr;
    m_feed.reset();
    m_created = false;
}

bool ClapGui::setScale(double scale) noexcept
{
    // The scale is fixed once the editor exists. Writing the test as !(scale > 0.0) also refuses
    // NaN.
    if (!m_created || m_editor || !(scale > 0.0)) return false;
    // Clamped to 1.0 through 2.0: 0.5 becomes 1.0 and 3.0 becomes 2.0.
    m_scale = scale < 1.0 ? 1.0 : scale > 2.0 ? 2.0 : scale;
    return true;
}

bool ClapGui::size(std::uint32_t& width, std::uint32_t& height) const noexcept
{
    if (!m_created) return false;
    editor::EditorSize(m_scale, width, height);
    return true;
}

bool ClapGui::setParent(const clap_window* window) noexcept
{
    if (!m_created || m_editor || !window || !isX11(window->api) || window->x11 == 0) return false;
    m_editor = editor::Editor::create(nullptr, window->x11, m_scale, *this);
    if (!m_editor) return false;
    // The editor starts from the effect's current values, and m_shown gets the same ones, so the
    // first tick sends only what changed since.
    for (std::uint32_t id = 0; id < m_numParams; ++id) {
        m_shown[id] = m_effect.plain(id);
        m_editor->setPlain(id, m_shown[id]);
    }
    if (m_fds && m_fds->register_fd(m_host, m_editor->fd(), CLAP_POSIX_FD_READ)) m_fd = m_editor->fd();
    return true;
}

bool ClapGui::show() noexcept
{
    if (!m_editor) return false;
    m_effect.tap().discard();
    m_effect.tap().setOpen(true);
    m_editor->setVisible(true);
    return true;
}

bool ClapGui::hide() noexcept
{
    if (!m_editor) return false;
    m_effect.tap().setOpen(false);
    m_editor->setVisible(false);
    return true;
}

void ClapGui::showHostValues() noexcept
{
    for (std::uint32_t id = 0; id < m_numParams; ++id) {
        const double v = m_effect.plain(id);
        if (v == m_shown[id]) continue;
        m_shown[id] = v;
        m_editor->setPlain(id, v);
    }
}

void ClapGui::tick() noexcept
{
    if (!m_editor) return;
    showHostValues();
    if (m_effect.sampleRate() != m_rate && m_effect.sampleRate() > 0.0) {
        m_rate = m_effect.sampleRate();
        m_editor->setSampleRate(m_rate);
    }
    // The feed runs only between show and hide, while idle below runs even when the window is
    // hidden.
    if (m_effect.tap().open()) m_feed->feed(m_effect.tap(), *m_editor);
    m_editor->idle();
}

// --- the tables ------------------------------------------------------------

const clap_plugin_gui ClapGui::kGui = {
    [](const clap_plugin*, const char* api, bool floating) noexcept { return isX11(api) && !floating; },
    [](const clap_plugin*, const char** api, bool* floating) noexcept {
        if (!api || !floating) return false;
        *api = CLAP_WINDOW_API_X11;
        *floating = false;
        return true;
    },
    [](const clap_plugin* p, const char* api, bool floating) noexcept { return guiOf(p).create(api, floating); },
    [](const clap_plugin* p) noexcept { guiOf(p).destroy(); },
    [](const clap_plugin* p, double scale) noexcept { return guiOf(p).setScale(scale); },
    [](const clap_plugin* p, std::uint32_t* w, std::uint32_t* h) noexcept {
        return w && h && guiOf(p).size(*w, *h);
    },
    [](const clap_plugin*) noexcept { return false; },
    [](const clap_plugin*, clap_gui_resize_hints*) noexcept { return false; },
    // Fixed size: every size asked for becomes the one there is.
    [](const clap_plugin* p, std::uint32_t* w, std::uint32_t* h) noexcept {
        return w && h && guiOf(p).size(*w, *h);
    },
    [](const clap_plugin* p, std::uint32_t w, std::uint32_t h) noexcept {
        std::uint32_t width, height;
        // Accepts only the exact current size; the && order keeps width and height from being read
        // when size fails and leaves them unset.
        return guiOf(p).size(width, height) && w == width && h == height;
    },
    [](const clap_plugin* p, const clap_window* window) noexcept { return guiOf(p).setParent(window); },
    [](const clap_plugin*, const clap_window*) noexcept { return false; },
    [](const clap_plugin*, const char*) noexcept {},
    [](const clap_plugin* p) noexcept { return guiOf(p).show(); },
    [](const clap_plugin* p) noexcept { return guiOf(p).hide(); },
};

// The timer id is ignored because create registers just one.
const clap_plugin_timer_support ClapGui::kTimer = {
    [](const clap_plugin* p, clap_id) noexcept { guiOf(p).tick(); },
};

// The X connection became readable: the same work as a tick, events first.
const clap_plugin_posix_fd_support ClapGui::kPosixFd = {
    [](const clap_plugin* p, int, clap_posix_fd_flags_t) noexcept { guiOf(p).tick(); },
};

} // namespace orbasil
