// The editor's picture and behaviour, without X: mouse events in, edits out
// through EditorHost, drawn into any cairo_t. Time is the caller's, in
// seconds, so that a test can run the meters' and the spectrum's fall on a
// simulated clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "description.h"
#include "editor.h"
#include "harmonics.h"

typedef struct _cairo_surface cairo_surface_t;

namespace orbasil::editor {

// The parameters the editor shows: every control of the one table, by id.
std::size_t NumControls() noexcept;
const ParamDesc& ControlParam(std::uint32_t id) noexcept;

// Modifier bits of the pointer events.
constexpr unsigned kShift = 1u << 0;

class View {
public:
    View(EditorHost& host, double scale) noexcept;
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    double scale() const noexcept { return m_scale; }
    std::uint32_t width() const noexcept { return m_width; }
    std::uint32_t height() const noexcept { return m_height; }

    // Pointer events in window pixels; time in seconds (double-clicks).
    // Button 1 is the left button; wheel steps are up when positive.
    void press(double x, double y, int button, unsigned modifiers, double time) noexcept;
    void motion(double x, double y, unsigned modifiers) noexcept;
    void release(double x, double y, int button) noexcept;
    void wheel(double x, double y, int steps, unsigned modifiers) noexcept;

    void setPlain(std::uint32_t id, double plain) noexcept;
    double plain(std::uint32_t id) const noexcept;
    void setSampleRate(double rate) noexcept;
    void setMeters(const Meters& meters, double now) noexcept;
    void pushAudio(const float* const in[2], const float* const out[2], std::uint32_t frames, double now) noexcept;

    // Moves the meters and the spectrum to time now; true when the picture
    // changed since the last draw (an edit, a host value, a level).
    bool advance(double now) noexcept;
    // Still moving: levels above the floor, or audio within the last moments.
    bool animating() const noexcept;
    // Changed by an edit or a host value since the last draw.
    bool dirty() const noexcept { return m_dirty; }
    // Levels given or fallen since the last draw (the last step of a fall too).
    bool moved() const noexcept { return m_moved; }
    void draw(cairo_t* cr) noexcept;

    bool menuOpen() const noexcept { return m_menuOpen; }
    const Spectrum& spectrum() const noexcept { return m_spectrum; }

private:
    struct Rect {
        double x, y, w, h;
        bool contains(double px, double py) const noexcept { return px >= x && px < x + w && py >= y && py < y + h; }
    };
    struct Level {
        float peakDb, rmsDb, holdDb;
        double holdTime;
    };

    int controlAt(double x, double y) const noexcept;
    int menuItemAt(double x, double y) const noexcept;
    Rect controlRect(std::size_t id) const noexcept;
    Rect menuButtonRect() const noexcept;
    Rect menuItemRect(std::size_t item) const noexcept;
    Rect spectrumRect() const noexcept;
    Rect meterRect(int side) const noexcept;

    bool fallLevels(double now) noexcept;
    void edit(std::uint32_t id, double plain) noexcept; // inside a gesture
    void gesture(std::uint32_t id, double plain) noexcept; // begin, value, end
    void endDrag() noexcept;
    void choosePreset(int item) noexcept;

    // The backdrop is what never changes; the rest is drawn every frame.
    void drawLayer(cairo_t* cr, bool backdrop) noexcept;
    void drawControl(cairo_t* cr, std::size_t id, bool backdrop) noexcept;
    void drawMeters(cairo_t* cr, int side, bool backdrop) noexcept;
    void drawSpectrum(cairo_t* cr, bool backdrop) noexcept;
    void drawMenu(cairo_t* cr) noexcept;

    EditorHost& m_host;
    double m_scale;
    std::uint32_t m_width, m_height;
    double m_values[kNumControls] = {};

    int m_drag = -1;         // control under a press, or -1
    bool m_begun = false;    // the host has the drag's beginEdit
    double m_dragY = 0.0, m_dragUnit = 0.0, m_dragPlain = 0.0;
    unsigned m_dragModifiers = 0;
    int m_lastClick = -1;
    double m_lastClickTime = -1.0;

    bool m_menuOpen = false;
    bool m_menuFromPress = false; // opened by the press still held
    int m_menuHover = -1;

    Level m_levels[2][2];
    double m_now = 0.0;
    bool m_dirty = true;  // an edit or a host value
    bool m_moved = false; // levels given since the last draw

    Spectrum m_spectrum;
    cairo_surface_t* m_backdrop = nullptr;
};

// Renders a view of its own (default values, no audio) at a scale; false
// when the file cannot be written.
bool RenderPng(double scale, const char* path) noexcept;
// Renders the given view as it is now.
bool RenderPng(View& view, const char* path) noexcept;

} // namespace orbasil::editor
