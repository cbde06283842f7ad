// The editor every face but VST 2.4 embeds: format-free, drawn with cairo
// into an image and put on a child of the host's X11 window. One X
// connection per editor, no threads, no process-wide state; every call on
// the host's main (UI) thread.
//
// Ids are the face layer's: 0..7 eParam, 8 the host bypass, 9 "Output".
// Values are plain values in the description's units; the editor sends only
// values inside the range the description gives.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct _cairo cairo_t;

namespace orbasil::editor {

// What the editor asks of its face: edits, each inside a begin/end pair
// per parameter, a preset chosen in the editor included.
class EditorHost {
public:
    virtual void beginEdit(std::uint32_t id) noexcept = 0;
    virtual void setValue(std::uint32_t id, double plain) noexcept = 0;
    virtual void endEdit(std::uint32_t id) noexcept = 0;

protected:
    ~EditorHost() = default;
};

// Levels the face measured, linear (1.0 = 0 dBFS): [0] input, [1] output,
// then the channel.
struct Meters {
    float peak[2][2];
    float rms[2][2];
};

// Size in pixels at a scale from 1 to 2 (other scales are clamped).
void EditorSize(double scale, std::uint32_t& width, std::uint32_t& height) noexcept;

// The picture and the behaviour without X: what a test draws into a PNG.
class View;

class Editor {
public:
    // Opens its own X connection (null name: $DISPLAY) and a child of
    // parent at EditorSize(scale). Null when the display or window fails.
    static Editor* create(const char* displayName, unsigned long parent, double scale, EditorHost& host) noexcept;
    ~Editor(); // no X call on a window the host destroyed first

    unsigned long window() const noexcept;
    int fd() const noexcept; // the X connection, for a host's fd loop
    // Drains X events and redraws when due; call on every timer tick
    // (about 30 Hz) and when fd() is readable. Hidden: draws nothing.
    void idle() noexcept;
    void setVisible(bool visible) noexcept;
    bool parentGone() const noexcept;

    // What the host changed (automation, state, presets): shows on the next idle.
    void setPlain(std::uint32_t id, double plain) noexcept;
    void setSampleRate(double rate) noexcept;
    void setMeters(const Meters& meters) noexcept;
    // Input and output frames, as the audio thread tapped them.
    void pushAudio(const float* const in[2], const float* const out[2], std::uint32_t frames) noexcept;

private:
    Editor() = default;
    struct Impl;
    Impl* m_impl = nullptr;
};

} // namespace orbasil::editor
