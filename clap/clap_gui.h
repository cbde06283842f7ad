// The CLAP face's editor: clap.gui for embedded X11 windows, driven by the
// host's timer (and its fd loop where it has one).
//
// - create refuses floating windows and hosts without clap.timer-support;
//   the editor's window exists from set_parent on, get_size answers from
//   create on. set_scale applies before set_parent.
// - An edit in the editor updates the effect at once (the host reads it
//   back with get_value) and queues gesture-begin, value and gesture-end
//   events, which the next process or params.flush hands the host; the host
//   is asked for that flush. Host values show on the next timer tick.
// - While shown, the effect's tap is open and each tick feeds the editor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "clap_abi.h"
#include "editor.h"
#include "face_effect.h"
#include "tap_feed.h"

namespace orbasil {

class ClapGui final : public editor::EditorHost {
public:
    ClapGui(const clap_host* host, FaceEffect& effect, std::uint32_t numParams) noexcept;
    ~ClapGui();
    ClapGui(const ClapGui&) = delete;
    ClapGui& operator=(const ClapGui&) = delete;

    // The tables a plug-in returns from get_extension; each finds its
    // instance's ClapGui through guiOf.
    static const clap_plugin_gui kGui;
    static const clap_plugin_timer_support kTimer;
    static const clap_plugin_posix_fd_support kPosixFd;

    // Audio thread in process, or the flush's thread: the queued edits as events.
    void emitEdits(const clap_output_events* out) noexcept;

    void beginEdit(std::uint32_t id) noexcept override;
    void setValue(std::uint32_t id, double plain) noexcept override;
    void endEdit(std::uint32_t id) noexcept override;

    bool create(const char* api, bool floating) noexcept;
    void destroy() noexcept;
    bool setScale(double scale) noexcept;
    bool size(std::uint32_t& width, std::uint32_t& height) const noexcept;
    bool setParent(const clap_window* window) noexcept;
    bool show() noexcept;
    bool hide() noexcept;
    void tick() noexcept;

private:
    struct Edit {
        std::uint16_t type; // gesture begin, value, gesture end
        std::uint32_t id;
        double value;
    };
    static constexpr std::uint32_t kQueue = 1024;

    void queue(std::uint16_t type, std::uint32_t id, double value) noexcept;
    void showHostValues() noexcept;

    const clap_host* m_host;
    FaceEffect& m_effect;
    std::uint32_t m_numParams;
    const clap_host_timer_support* m_timers = nullptr;
    const clap_host_posix_fd_support* m_fds = nullptr;
    const clap_host_params* m_params = nullptr;

    bool m_created = false;
    double m_scale = 1.0;
    clap_id m_timer = CLAP_INVALID_ID;
    int m_fd = -1;
    editor::Editor* m_editor = nullptr;
    std::unique_ptr<TapFeed> m_feed;
    double m_shown[16] = {};
    double m_rate = 0.0;
    std::int64_t m_openEdit = -1;

    // Main thread to the events' thread, without a lock.
    Edit m_edits[kQueue] = {};
    std::atomic<std::uint32_t> m_head{0}; // written by the main thread
    std::atomic<std::uint32_t> m_tail{0}; // written by the events' thread
};

// Defined by the face: the gui of the instance behind a plugin pointer.
ClapGui& guiOf(const clap_plugin* plugin) noexcept;

} // namespace orbasil
