/*
 * Draws the editor with cairo and turns pointer input into parameter edits. Pointer positions come
 * in pixels and are divided by the scale, so hit tests and drawing share one layout of 720 by 400
 * units. A user's edit goes to the host and into m_values, while setPlain() writes m_values alone,
 * so host changes are not echoed back. Levels and audio arrive with a time; advance() lets them
 * fall and tells whether a redraw is due, and draw() clears the flags behind that answer. Fixed
 * parts are kept in a backdrop image under the live layer.
 */
#include "view.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "description.h"
#include "iir.h"

namespace orbasil::editor {

namespace {

constexpr double kBaseWidth = 720.0, kBaseHeight = 400.0;

// Meters: dBFS from the floor to the top, hold for a second, then fall.
constexpr float kMeterFloorDb = -60.0f, kMeterTopDb = 6.0f;
// The whole 66 dB scale empties in 0.55 s.
constexpr float kMeterFallDbPerSecond = 120.0f;
constexpr double kHoldSeconds = 1.0;

// Drags: a continuous control crosses its range in 200 px (2000 with
// Shift); a stepped one takes a step every 16 px (48 with Shift).
constexpr double kDragRangePx = 200.0, kFineFactor = 10.0;
constexpr double kStepPx = 16.0, kFineStepPx = 48.0;
// In parts of the control's range: 100 wheel steps cross it, or 1000 with Shift.
constexpr double kWheelUnit = 0.01, kFineWheelUnit = 0.001;
constexpr double kDoubleClickSeconds = 0.4;

// Item 0 is the default setting, so item n stands for kPresets[n - 1].
constexpr std::size_t kMenuItems = 1 + kNumPresets;


bool isToggle(const ParamDesc& p) noexcept { return p.conversion == Conversion::Toggle; }
// Whatever is neither a toggle nor a choice is treated as continuous and gets a knob.
bool isChoice(const ParamDesc& p) noexcept { return p.steps > 0 && !isToggle(p); }

// Needs steps above zero and a range that is not empty. With a range of 2 to 12 in 5 steps, 6
// gives (6 - 2) * 5 / 10 = step 2; rounding absorbs small floating-point errors.
int stepOf(const ParamDesc& p, double plain) noexcept
{
    return static_cast<int>(std::lround((plain - p.minimum) * p.steps / (p.maximum - p.minimum)));
}

// The inverse of stepOf(). Steps outside the range are clamped, so callers can add any offset: in
// a range of 2 to 12 with 5 steps, step 7 becomes 5 and gives 12.
double plainOfStep(const ParamDesc& p, int step) noexcept
{
    step = step < 0 ? 0 : (step > p.steps ? p.steps : step);
    return p.minimum + step * ((p.maximum - p.minimum) / p.steps);
}

const char* menuName(std::size_t item) noexcept { return item == 0 ? "Default" : kPresets[item - 1].name; }

struct Colour {
    double r, g, b;
};
constexpr Colour kBackground{0.110, 0.122, 0.141};
constexpr Colour kPanel{0.153, 0.169, 0.196};
constexpr Colour kEdge{0.243, 0.267, 0.306};
constexpr Colour kText{0.855, 0.871, 0.902};
constexpr Colour kDim{0.560, 0.600, 0.650};
constexpr Colour kAccent{0.953, 0.627, 0.255};
constexpr Colour kInput{0.420, 0.560, 0.720};
constexpr Colour kOutput{0.930, 0.930, 0.930};
constexpr Colour kBand{0.310, 0.640, 1.000};
constexpr Colour kGreen{0.380, 0.780, 0.420};
constexpr Colour kRed{0.920, 0.300, 0.260};

void colour(cairo_t* cr, Colour c, double alpha = 1.0) noexcept { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void font(cairo_t* cr, double size, bool bold = false) noexcept
{
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Text centred on x (align 0.5), left of x (1) or right of it (0), on a baseline.
void text(cairo_t* cr, const char* s, double x, double y, double align = 0.5) noexcept
{
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    // Alignment uses the advance, not the inked width, so a label does not shift with the shape of
    // its first or last glyph.
    cairo_move_to(cr, x - align * e.x_advance, y);
    cairo_show_text(cr, s);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) noexcept
{
    // A new sub-path keeps the first arc from being joined to an earlier current point. The
    // outline is only added to the path; the caller fills or strokes it.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

float levelDb(float linear) noexcept
{
    // Zero, negative and NaN levels all end at the floor. Above it, 0.5 gives about -6 dB, and 4.0
    // would give 12 dB but is held at the top, 6.
    if (!(linear > 0.0f)) return kMeterFloorDb;
    const float db = 20.0f * std::log10(linear);
    return db < kMeterFloorDb ? kMeterFloorDb : (db > kMeterTopDb ? kMeterTopDb : db);
}

// |H| in dB of the band filter's cascade at f, as the effect designs it.
struct Band {
    IIRCOEFF sections[3];
    std::uint32_t count = 0;

    void design(double rate, double tune, std::uint32_t order, std::uint32_t type) noexcept
    {
        const float fa = static_cast<float>(rate);
        const float highest = 0.49f * fa, lowest = 0.0005f * fa;
        float fg = static_cast<float>(tune);
        // At 48 kHz the corner is held between 24 and 23520 Hz, so a tune beyond Nyquist at a low
        // sample rate still gives a design.
        fg = fg < lowest ? lowest : (fg > highest ? highest : fg);
        IIRInit(sections, 6);
        IIRCalcFilterCoeff(sections, fa, fg, 1.0f, order, type);
        // Each section covers two orders, so order 4 uses two. The cap keeps gainDb() inside the
        // array.
        count = order / 2 < 3 ? order / 2 : 3;
    }

    double gainDb(double f, double rate) const noexcept
    {
        const double w = 2.0 * M_PI * f / rate;
        const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2 * w), s2 = std::sin(2 * w);
        double power = 1.0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const IIRCOEFF& q = sections[i];
            // Numerator and denominator of the section at z = e^(jw), split into real and
            // imaginary parts; the minus signs come from the negative powers of z. Multiplying the
            // squared magnitudes of the sections gives the cascade's power gain.
            const double nr = q.bk0 + q.bk1 * c1 + q.bk2 * c2, ni = -(q.bk1 * s1 + q.bk2 * s2);
            const double dr = 1.0 + q.ak1 * c1 + q.ak2 * c2, di = -(q.ak1 * s1 + q.ak2 * s2);
            power *= (nr * nr + ni * ni) / (dr * dr + di * di);
        }
        // A deep notch would send the logarithm towards minus infinity, so tiny powers get a fixed
        // low value.
        return power > 1e-20 ? 10.0 * std::log10(power) : -200.0;
    }
};

} // namespace

std::size_t NumControls() noexcept { return kNumControls; }

const ParamDesc& ControlParam(std::uint32_t id) noexcept
{
    // An unknown id falls back to control 0, so the reference is valid for any argument.
    return kControls[id < kNumControls ? id : 0];
}

void EditorSize(double scale, std::uint32_t& width, std::uint32_t& height) noexcept
{
    // Written as a negation so that NaN becomes 1 too. A scale of 1.5 gives 1080 by 600.
    if (!(scale >= 1.0)) scale = 1.0;
    if (scale > 2.0) scale = 2.0;
    width = static_cast<std::uint32_t>(std::lround(kBaseWidth * scale));
    height = static_cast<std::uint32_t>(std::lround(kBaseHeight * scale));
}

View::View(EditorHost& host, double scale) noexcept : m_host(host)
{
    EditorSize(scale, m_width, m_height);
    // The scale is taken back from the rounded width, so the layout fills the image exactly: 1.001
    // gives 721 pixels and a working scale of 721 / 720.
    m_scale = static_cast<double>(m_width) / kBaseWidth;
    for (std::size_t id = 0; id < kNumControls; ++id) m_values[id] = kControls[id].defaultValue;
    for (auto& side : m_levels)
        for (Level& l : side) l = {kMeterFloorDb, kMeterFloorDb, kMeterFloorDb, 0.0};
}

// Layout in units of the picture at scale 1.
View::Rect View::controlRect(std::size_t id) const noexcept
{
    // The row shares 700 units evenly; ten controls get 70 each.
    const double w = (kBaseWidth - 20.0) / kNumControls;
    return {10.0 + w * static_cast<double>(id), 286.0, w, 106.0};
}
View::Rect View::menuButtonRect() const noexcept { return {546.0, 8.0, 164.0, 22.0}; }
View::Rect View::menuItemRect(std::size_t item) const noexcept
{
    // The list hangs below its button, over the spectrum and the output meter, so pointer handling
    // has to ask the menu first.
    return {546.0, 32.0 + 22.0 * static_cast<double>(item), 164.0, 22.0};
}
View::Rect View::spectrumRect() const noexcept { return {84.0, 42.0, 552.0, 234.0}; }
View::Rect View::meterRect(int side) const noexcept { return {side == 0 ? 10.0 : 644.0, 42.0, 66.0, 234.0}; }

int View::controlAt(double x, double y) const noexcept
{
    for (std::size_t id = 0; id < kNumControls; ++id)
        if (controlRect(id).contains(x, y)) return static_cast<int>(id);
    return -1;
}

int View::menuItemAt(double x, double y) const noexcept
{
    for (std::size_t i = 0; i < kMenuItems; ++i)
        if (menuItemRect(i).contains(x, y)) return static_cast<int>(i);
    return -1;
}

// Used during a drag. The pair opens with the first real change, so a press that moves nothing
// tells the host nothing; endDrag() closes it.
void View::edit(std::uint32_t id, double plain) noexcept
{
    if (!m_begun) {
        m_host.beginEdit(id);
        m_begun = true;
    }
    m_host.setValue(id, plain);
    m_values[id] = plain;
    m_dirty = true;
}

// A complete edit in one call, for changes that have no release to wait for: double click, wheel
// and presets. It must not run inside an open drag, or the host would see nested pairs.
void View::gesture(std::uint32_t id, double plain) noexcept
{
    m_host.beginEdit(id);
    m_host.setValue(id, plain);
    m_host.endEdit(id);
    m_values[id] = plain;
    m_dirty = true;
}

void View::endDrag() noexcept
{
    // The id is read from m_drag, so the pair has to be closed before the drag is reset. With no
    // drag running, or one that changed nothing, no end is sent.
    if (m_drag >= 0 && m_begun) m_host.endEdit(static_cast<std::uint32_t>(m_drag));
    m_drag = -1;
    m_begun = false;
    m_dirty = true;
}

void View::choosePreset(int item) noexcept
{
    const Setting s = item == 0 ? DefaultSetting() : kPresets[item - 1].setting;
    // Stops at kNumParams, so the bypass and the output control keep their values. Parameters that
    // already match are not sent.
    for (std::uint32_t id = 0; id < kNumParams; ++id) {
        double v;
        if (ValidPlain(kControls[id], s.values[id], v) && v != m_values[id]) gesture(id, v);
    }
}

void View::press(double x, double y, int button, unsigned modifiers, double time) noexcept
{
    x /= m_scale;
    y /= m_scale;
    m_dirty = true;
    if (m_menuOpen) {
        // The next press closes the menu wherever it is; on an item it chooses.
        const int item = menuItemAt(x, y);
        m_menuOpen = false;
        if (button == 1 && item >= 0) choosePreset(item);
        // The press is used up by closing the menu, so a control underneath does not react to it.
        return;
    }
    // A second press during a drag is ignored; otherwise m_drag could change while the host still
    // waits for the first parameter's end.
    if (button != 1 || m_drag >= 0) return;
    if (menuButtonRect().contains(x, y)) {
        m_menuOpen = true;
        // Tells release() that the button is still held from opening the menu, which allows press,
        // drag to an item and let go.
        m_menuFromPress = true;
        m_menuHover = -1;
        return;
    }
    const int id = controlAt(x, y);
    if (id < 0) return;
    const ParamDesc& p = kControls[id];
    if (id == m_lastClick && time - m_lastClickTime < kDoubleClickSeconds && !isToggle(p)) {
        // Forgetting the click makes a third one start afresh instead of counting as another
        // double click. Toggles are excluded above, so quick clicks each flip them.
        m_lastClick = -1;
        if (m_values[id] != p.defaultValue) gesture(static_cast<std::uint32_t>(id), p.defaultValue);
        return;
    }
    m_lastClick = id;
    m_lastClickTime = time;
    m_drag = id;
    m_begun = false;
    // The drag remembers where it started and works from the total distance, not from each small
    // move, so rounding does not pile up. Choices use m_dragPlain, knobs m_dragUnit.
    m_dragY = y;
    m_dragPlain = m_values[id];
    m_dragUnit = PlainToUnit(p, m_values[id]);
    m_dragModifiers = modifiers & kShift;
    // A toggle flips on the press. Motion then ignores it, and the release closes the pair opened
    // here.
    if (isToggle(p)) edit(static_cast<std::uint32_t>(id), m_values[id] > 0.5 ? 0.0 : 1.0);
}

void View::motion(double x, double y, unsigned modifiers) noexcept
{
    x /= m_scale;
    y /= m_scale;
    if (m_menuOpen) {
        const int item = menuItemAt(x, y);
        if (item != m_menuHover) m_dirty = true;
        m_menuHover = item;
        return;
    }
    if (m_drag < 0) return;
    const ParamDesc& p = kControls[m_drag];
    if (isToggle(p)) return;
    // Shift pressed or let go mid-drag: carry on from where the value is.
    if ((modifiers & kShift) != m_dragModifiers) {
        // Without a new starting point the value would jump: 100 px already dragged count as 0.5
        // of the range normally, but as 0.05 with Shift.
        m_dragModifiers = modifiers & kShift;
        m_dragY = y;
        m_dragPlain = m_values[m_drag];
        m_dragUnit = PlainToUnit(p, m_values[m_drag]);
    }
    const bool fine = m_dragModifiers != 0;
    // Screen y grows downwards, so moving up gives a positive distance and a higher value.
    const double up = m_dragY - y;
    double plain;
    if (isChoice(p)) {
        // Rounding puts the first step at 8 px and the next at 24, so each step is centred on a
        // multiple of 16 px.
        plain = plainOfStep(p, stepOf(p, m_dragPlain) + static_cast<int>(std::lround(up / (fine ? kFineStepPx : kStepPx))));
    } else {
        double unit = m_dragUnit + up / (kDragRangePx * (fine ? kFineFactor : 1.0));
        unit = unit < 0.0 ? 0.0 : (unit > 1.0 ? 1.0 : unit);
        if (!ValidPlain(p, UnitToPlain(p, unit), plain)) return;
    }
    // Motion that does not change the value sends nothing, which keeps a held pointer from
    // flooding the host.
    if (plain != m_values[m_drag]) edit(static_cast<std::uint32_t>(m_drag), plain);
}

void View::release(double x, double y, int button) noexcept
{
    x /= m_scale;
    y /= m_scale;
    if (button != 1) return;
    if (m_menuOpen && m_menuFromPress) {
        m_menuFromPress = false;
        // Released on the button: a click, the menu stays for the next press.
        if (!menuButtonRect().contains(x, y)) {
            const int item = menuItemAt(x, y);
            m_menuOpen = false;
            // Letting go outside both the button and the list gives -1, which closes the menu
            // without choosing.
            if (item >= 0) choosePreset(item);
        }
        m_dirty = true;
        return;
    }
    endDrag();
}

void View::wheel(double x, double y, int steps, unsigned modifiers) noexcept
{
    x /= m_scale;
    y /= m_scale;
    // A wheel edit is a whole pair of its own, so it is refused while a drag may have one open.
    if (m_drag >= 0 || m_menuOpen || steps == 0) return;
    const int id = controlAt(x, y);
    if (id < 0) return;
    const ParamDesc& p = kControls[id];
    double plain;
    if (isToggle(p)) {
        // The direction sets the state instead of flipping it, so several steps the same way act
        // like one.
        plain = steps > 0 ? 1.0 : 0.0;
    } else if (isChoice(p)) {
        plain = plainOfStep(p, stepOf(p, m_values[id]) + steps);
    } else {
        // Steps add up in the control's unit range, not in plain values: 3 steps move the knob by
        // 0.03, wherever it stands.
        double unit = PlainToUnit(p, m_values[id]) + steps * ((modifiers & kShift) ? kFineWheelUnit : kWheelUnit);
        unit = unit < 0.0 ? 0.0 : (unit > 1.0 ? 1.0 : unit);
        if (!ValidPlain(p, UnitToPlain(p, unit), plain)) return;
    }
    if (plain != m_values[id]) gesture(static_cast<std::uint32_t>(id), plain);
}

void View::setPlain(std::uint32_t id, double plain) noexcept
{
    double v;
    if (id >= kNumControls || !ValidPlain(kControls[id], plain, v)) return;
    // An unchanged value asks for no redraw, so a host may repeat itself freely. During a drag the
    // value shown follows the host, but the next motion again works from the drag's own start.
    if (v != m_values[id]) m_dirty = true;
    m_values[id] = v;
}

double View::plain(std::uint32_t id) const noexcept { return id < kNumControls ? m_values[id] : 0.0; }

void View::setSampleRate(double rate) noexcept
{
    // The filter's response and shaded band depend on the rate, so they need a redraw even in
    // silence.
    if (rate != m_spectrum.sampleRate()) m_dirty = true;
    m_spectrum.setSampleRate(rate);
}

void View::setMeters(const Meters& meters, double now) noexcept
{
    // Old levels are first brought down to the present, so the new ones are compared with what
    // would now be on show and do not pay for time before they arrived. The result is kept in
    // m_moved, because advance() will find that time already used up.
    if (fallLevels(now)) m_moved = true;
    for (int side = 0; side < 2; ++side)
        for (int ch = 0; ch < 2; ++ch) {
            Level& l = m_levels[side][ch];
            const float peak = levelDb(meters.peak[side][ch]), rms = levelDb(meters.rms[side][ch]);
            if (peak > l.peakDb) l.peakDb = peak, m_moved = true;
            if (rms > l.rmsDb) l.rmsDb = rms, m_moved = true;
            // An equal peak restarts the hold time without asking for a redraw.
            if (peak >= l.holdDb) {
                if (peak > l.holdDb) m_moved = true;
                l.holdDb = peak;
                l.holdTime = now;
            }
        }
}

void View::pushAudio(const float* const in[2], const float* const out[2], std::uint32_t frames, double now) noexcept
{
    m_spectrum.push(in, out, frames, now);
}

bool View::fallLevels(double now) noexcept
{
    // Both setMeters() and advance() come through here, and m_now makes sure a stretch of time is
    // counted once. A clock that steps back gives zero, not a rise.
    const double dt = now > m_now ? now - m_now : 0.0;
    bool changed = false;
    const float fall = static_cast<float>(kMeterFallDbPerSecond * dt);
    const auto drop = [&](float& db, float by) {
        const float v = db - by < kMeterFloorDb ? kMeterFloorDb : db - by;
        // A level already on the floor does not count as a change, so a silent meter stops causing
        // redraws.
        if (v != db) changed = true;
        db = v;
    };
    for (auto& side : m_levels)
        for (Level& l : side) {
            drop(l.peakDb, fall);
            drop(l.rmsDb, fall);
            // The hold starts falling a second after it was set.
            const double since = now - l.holdTime;
            if (since > kHoldSeconds) {
                // Charges just the part of this interval after the hold ended. With the mark set
                // at 0 s and calls at 0.99 and 1.02 s, it falls for 0.02 s, or 2.4 dB, instead of
                // 3.6.
                const double falling = since - kHoldSeconds < dt ? since - kHoldSeconds : dt;
                drop(l.holdDb, static_cast<float>(kMeterFallDbPerSecond * falling));
            }
        }
    if (now > m_now) m_now = now;
    return changed;
}

bool View::advance(double now) noexcept
{
    bool changed = m_dirty || m_moved;
    // Both falls run even when a redraw is already due, because their clocks must move on each
    // tick. The two flags stay set until draw(), so the answer remains true until the picture is
    // painted.
    if (fallLevels(now)) changed = true;
    if (m_spectrum.advance(now)) changed = true;
    return changed;
}

bool View::animating() const noexcept
{
    for (const auto& side : m_levels)
        for (const Level& l : side)
            if (l.peakDb > kMeterFloorDb || l.rmsDb > kMeterFloorDb || l.holdDb > kMeterFloorDb) return true;
    return m_spectrum.hasAudio() || !m_spectrum.silent();
}

View::~View()
{
    if (m_backdrop) cairo_surface_destroy(m_backdrop);
}

// The draw functions run once for the backdrop and then once per frame, and the flag selects fixed
// or live parts. Sharing the functions keeps both layers on the same geometry.
void View::drawLayer(cairo_t* cr, bool backdrop) noexcept
{
    cairo_save(cr);
    cairo_scale(cr, m_scale, m_scale);
    // A quarter pixel is finer than the eye sees on these curves, and the
    // default's tenth costs the strokes most of the frame.
    cairo_set_tolerance(cr, 0.25);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
    if (backdrop) {
        colour(cr, kBackground);
        cairo_paint(cr);
        font(cr, 15.0, true);
        colour(cr, kText);
        text(cr, "Orbasil", 14.0, 25.0, 0.0);
        font(cr, 10.0);
        colour(cr, kDim);
        text(cr, "harmonic exciter", 86.0, 25.0, 0.0);
    }
    drawMeters(cr, 0, backdrop);
    drawMeters(cr, 1, backdrop);
    drawSpectrum(cr, backdrop);
    for (std::size_t id = 0; id < kNumControls; ++id) drawControl(cr, id, backdrop);
    // Last, so that an open list covers the meter and spectrum beneath it.
    if (!backdrop) drawMenu(cr);
    cairo_restore(cr);
}

void View::draw(cairo_t* cr) noexcept
{
    // What never changes is drawn once and copied under every frame.
    if (!m_backdrop) {
        // Made at full pixel size, so copying it under a frame needs no scaling.
        m_backdrop = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(m_width),
                                                static_cast<int>(m_height));
        cairo_t* b = cairo_create(m_backdrop);
        drawLayer(b, true);
        cairo_destroy(b);
    }
    cairo_save(cr);
    cairo_set_source_surface(cr, m_backdrop, 0, 0);
    // Replaces the pixels instead of blending, so nothing of the previous frame is left and no
    // separate clearing is needed.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    drawLayer(cr, false);
    m_dirty = false;
    m_moved = false;
}

void View::drawControl(cairo_t* cr, std::size_t id, bool backdrop) noexcept
{
    const ParamDesc& p = kControls[id];
    const Rect r = controlRect(id);
    const double cx = r.x + r.w / 2, cy = r.y + 50.0;
    const bool active = m_drag == static_cast<int>(id);
    const double v = m_values[id];

    cairo_text_extents_t e;
    // The dragged control gets a lighter panel, which covers the name in the backdrop, so the name
    // is drawn again on top.
    if (backdrop || active) {
        roundedRect(cr, r.x + 2, r.y, r.w - 4, r.h, 5.0);
        colour(cr, active ? kEdge : kPanel);
        cairo_fill(cr);
        // A name too wide for its panel takes two lines, or shrinks.
        font(cr, 9.5);
        colour(cr, kText);
        cairo_text_extents(cr, p.name, &e);
        const char* space = std::strchr(p.name, ' ');
        if (e.x_advance <= r.w - 10) {
            text(cr, p.name, cx, r.y + 16.0);
        } else if (space) {
            char first[32];
            // The part before the first space is cut to 31 characters to leave room for the
            // terminator.
            const std::size_t n = static_cast<std::size_t>(space - p.name) < sizeof first - 1
                                      ? static_cast<std::size_t>(space - p.name)
                                      : sizeof first - 1;
            std::memcpy(first, p.name, n);
            first[n] = '\0';
            text(cr, first, cx, r.y + 12.0);
            text(cr, space + 1, cx, r.y + 23.0);
        } else {
            // Shrinks in proportion: a name 80 wide in a space of 60 is set at 9.5 * 60 / 80,
            // about 7.1.
            cairo_set_font_size(cr, 9.5 * (r.w - 10) / e.x_advance);
            text(cr, p.name, cx, r.y + 16.0);
        }
        cairo_new_path(cr);
    }
    if (backdrop) return;
    // Text leaves a current point that an arc would join.
    cairo_new_path(cr);

    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (isToggle(p)) {
        roundedRect(cr, cx - 20, cy - 11, 40, 22, 11);
        colour(cr, v > 0.5 ? kAccent : kEdge);
        cairo_fill(cr);
        cairo_arc(cr, v > 0.5 ? cx + 9 : cx - 9, cy, 8, 0, 2 * M_PI);
        colour(cr, kText);
        cairo_fill(cr);
    } else if (isChoice(p)) {
        roundedRect(cr, cx - 30, cy - 14, 60, 28, 4);
        colour(cr, kEdge);
        cairo_fill(cr);
        // One mark per step, the current one lit.
        const int step = stepOf(p, v);
        // Steps count the gaps between values, so there is one mark more than steps. With 3 steps
        // the marks sit at -15, -5, 5 and 15 from the centre.
        for (int k = 0; k <= p.steps; ++k) {
            const double mx = cx + (k - p.steps / 2.0) * 10.0;
            cairo_arc(cr, mx, cy + 22, 2.5, 0, 2 * M_PI);
            colour(cr, k == step ? kAccent : kEdge);
            cairo_fill(cr);
        }
        char label[32];
        PlainToText(p, v, label, sizeof label);
        font(cr, 10.0, true);
        colour(cr, kText);
        text(cr, label, cx, cy + 4);
    } else {
        // A knob: 270 degrees from lower left to lower right.
        const double a0 = 0.75 * M_PI, a1 = 2.25 * M_PI;
        // Cairo's angles start at the right and grow clockwise on a downward y axis, so 0.75 pi is
        // lower left. A unit value of 0.5 gives 1.5 pi, straight up.
        const double a = a0 + (a1 - a0) * PlainToUnit(p, v);
        cairo_set_line_width(cr, 4.0);
        colour(cr, kEdge);
        cairo_arc(cr, cx, cy, 20, a0, a1);
        cairo_stroke(cr);
        colour(cr, kAccent);
        cairo_arc(cr, cx, cy, 20, a0, a);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 2.5);
        colour(cr, kText);
        cairo_move_to(cr, cx + 8 * std::cos(a), cy + 8 * std::sin(a));
        cairo_line_to(cr, cx + 17 * std::cos(a), cy + 17 * std::sin(a));
        cairo_stroke(cr);
    }

    // A choice already shows its value inside its box.
    if (!isChoice(p)) {
        char value[32];
        PlainToText(p, v, value, sizeof value);
        font(cr, 10.0, active);
        if (active) {
            // The value being dragged, lifted out of the panel.
            cairo_text_extents(cr, value, &e);
            roundedRect(cr, cx - e.x_advance / 2 - 5, r.y + 84, e.x_advance + 10, 17, 4);
            colour(cr, kAccent);
            cairo_fill(cr);
            colour(cr, kBackground);
        } else {
            colour(cr, kDim);
        }
        text(cr, value, cx, r.y + 96.0);
    }
}

void View::drawMeters(cairo_t* cr, int side, bool backdrop) noexcept
{
    const Rect r = meterRect(side);
    const double top = r.y + 22, bottom = r.y + r.h - 22, barW = 12.0;
    const auto yOf = [&](float db) {
        // The bar area runs from 254 up to 64 for 66 dB, so 0 dB lands at about 81, a little below
        // the top.
        return bottom - (bottom - top) * (db - kMeterFloorDb) / (kMeterTopDb - kMeterFloorDb);
    };
    if (backdrop) {
        roundedRect(cr, r.x, r.y, r.w, r.h, 5.0);
        colour(cr, kPanel);
        cairo_fill(cr);
        font(cr, 9.5, true);
        colour(cr, kText);
        text(cr, side == 0 ? "IN" : "OUT", r.x + r.w / 2, r.y + 14);
        for (int ch = 0; ch < 2; ++ch) {
            cairo_rectangle(cr, r.x + 14 + ch * (barW + 4), top, barW, bottom - top);
            colour(cr, kBackground);
            cairo_fill(cr);
        }
        // Scale marks beside the bars.
        font(cr, 7.5);
        for (float db : {0.0f, -12.0f, -24.0f, -36.0f, -48.0f}) {
            char mark[8];
            std::snprintf(mark, sizeof mark, "%d", static_cast<int>(db));
            colour(cr, kDim);
            text(cr, mark, r.x + r.w - 6, yOf(db) + 3, 1.0);
            cairo_rectangle(cr, r.x + 14, yOf(db), 2 * barW + 4, 0.5);
            colour(cr, kEdge);
            cairo_fill(cr);
        }
        return;
    }
    float hold = kMeterFloorDb;
    for (int ch = 0; ch < 2; ++ch) {
        const Level& l = m_levels[side][ch];
        const double x = r.x + 14 + ch * (barW + 4);
        if (l.peakDb > kMeterFloorDb) {
            cairo_rectangle(cr, x, yOf(l.peakDb), barW, bottom - yOf(l.peakDb));
            colour(cr, kGreen, 0.45);
            cairo_fill(cr);
        }
        // The solid RMS bar goes over the pale peak bar, so what stays pale is the distance
        // between the two.
        if (l.rmsDb > kMeterFloorDb) {
            cairo_rectangle(cr, x, yOf(l.rmsDb), barW, bottom - yOf(l.rmsDb));
            colour(cr, kGreen);
            cairo_fill(cr);
        }
        if (l.holdDb > kMeterFloorDb) {
            cairo_rectangle(cr, x, yOf(l.holdDb) - 1, barW, 2);
            colour(cr, l.holdDb > 0.0f ? kRed : kText);
            cairo_fill(cr);
        }
        hold = l.holdDb > hold ? l.holdDb : hold;
    }
    char readout[16];
    // The louder channel's hold is shown. A level that reached the floor equals it exactly, so
    // this comparison is enough to tell silence.
    if (hold > kMeterFloorDb)
        std::snprintf(readout, sizeof readout, "%.1f", static_cast<double>(hold));
    else
        std::snprintf(readout, sizeof readout, "-inf");
    font(cr, 9.0);
    colour(cr, hold > 0.0f ? kRed : kText);
    text(cr, readout, r.x + r.w / 2, r.y + r.h - 7);
}

void View::drawSpectrum(cairo_t* cr, bool backdrop) noexcept
{
    const Rect r = spectrumRect();

    const double left = r.x + 30, right = r.x + r.w - 8, top = r.y + 22, bottom = r.y + r.h - 18;
    const double logSpan = std::log(Spectrum::kHighHz / Spectrum::kLowHz);
    // Equal frequency ratios take equal widths. The axis spans three decades from 114 to 628, so
    // 200 Hz lies a third of the way along, at about 285.
    const auto xOf = [&](double hz) { return left + (right - left) * std::log(hz / Spectrum::kLowHz) / logSpan; };
    const auto yOf = [&](double db) {
        // Clamping keeps curves inside the plot, such as a filter response of -200 dB or a
        // spectrum point above full scale.
        if (db < Spectrum::kFloorDb) db = Spectrum::kFloorDb;
        if (db > Spectrum::kTopDb) db = Spectrum::kTopDb;
        return top + (bottom - top) * (Spectrum::kTopDb - db) / (Spectrum::kTopDb - Spectrum::kFloorDb);
    };

    if (backdrop) {
        roundedRect(cr, r.x, r.y, r.w, r.h, 5.0);
        colour(cr, kPanel);
        cairo_fill(cr);
        // Grid: decades and their halves, 20 dB lines.
        font(cr, 7.5);
        cairo_set_line_width(cr, 0.5);
        for (double hz : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
            colour(cr, kEdge);
            cairo_move_to(cr, xOf(hz), top);
            cairo_line_to(cr, xOf(hz), bottom);
            cairo_stroke(cr);
            char label[8];
            if (hz >= 1000.0)
                std::snprintf(label, sizeof label, "%dk", static_cast<int>(hz / 1000.0));
            else
                std::snprintf(label, sizeof label, "%d", static_cast<int>(hz));
            colour(cr, kDim);
            // The last label ends at its line instead of being centred, which keeps it within the
            // panel.
            text(cr, label, xOf(hz), bottom + 11, hz >= 20000.0 ? 1.0 : 0.5);
        }
        for (int db = 0; db >= -100; db -= 20) {
            colour(cr, kEdge);
            cairo_move_to(cr, left, yOf(db));
            cairo_line_to(cr, right, yOf(db));
            cairo_stroke(cr);
            char label[8];
            std::snprintf(label, sizeof label, "%d", db);
            colour(cr, kDim);
            text(cr, label, left - 4, yOf(db) + 3, 1.0);
        }
        return;
    }

    // The band the filter keeps, from the same design as the effect's.
    const ParamDesc& typeP = kParams[eParamFilterType];
    const int mode = static_cast<int>(m_values[eParamFilterMode]);
    const bool lowpass = static_cast<int>(m_values[eParamFilterType]) == 0;
    const auto order = static_cast<std::uint32_t>(m_values[eParamOrder]);
    const double rate = m_spectrum.sampleRate();
    const double tune = m_values[eParamMidHiTune];
    char bandText[96];
    if (mode != 0) {
        Band band;
        band.design(rate, tune, order, lowpass ? kIIRLowpass : kIIRHighpass);
        // The kept band shaded, its edge the response's -3 dB point, and
        // the response drawn down from the top line.
        const double highest = rate / 2 < Spectrum::kHighHz ? rate / 2 : Spectrum::kHighHz;
        // A tune above the top of the plot or above Nyquist is drawn at that limit, so the shading
        // does not leave the axis there. A lowpass is shaded from the left up to this edge, a
        // highpass from it to the highest frequency.
        const double edge = tune < highest ? tune : highest;
        const double x0 = lowpass ? left : xOf(edge), x1 = lowpass ? xOf(edge) : xOf(highest);
        cairo_rectangle(cr, x0, top, x1 - x0, bottom - top);
        colour(cr, kBand, 0.10);
        cairo_fill(cr);
        cairo_set_line_width(cr, 1.5);
        colour(cr, kBand, 0.9);
        bool started = false;
        for (std::size_t i = 0; i < Spectrum::kPoints; ++i) {
            const double hz = Spectrum::pointHz(i);
            // A digital filter's response mirrors above half the rate, so at 32 kHz the curve ends
            // at 16 kHz.
            if (hz >= rate / 2) break;
            const double y = yOf(band.gainDb(hz, rate));
            if (!started)
                cairo_move_to(cr, xOf(hz), y);
            else
                cairo_line_to(cr, xOf(hz), y);
            started = true;
        }
        cairo_stroke(cr);
        char corner[32];
        PlainToText(kParams[eParamMidHiTune], tune, corner, sizeof corner);
        // Each order adds 6 dB per octave, so order 4 is labelled 24.
        std::snprintf(bandText, sizeof bandText, "%s %s %s, %u dB/oct", gFilterModeStr[mode],
                      typeP.labels[lowpass ? 0 : 1], corner, 6 * order);
    } else {
        std::snprintf(bandText, sizeof bandText, "No band filter");
    }

    // Input filled, output drawn over it, what the output adds highlighted.
    const float* in = m_spectrum.input();
    const float* out = m_spectrum.output();
    const auto xAt = [&](std::size_t i) { return xOf(Spectrum::pointHz(i)); };
    // The outline starts and ends on the bottom line, so closing it fills the area below the
    // curve.
    cairo_move_to(cr, xAt(0), bottom);
    for (std::size_t i = 0; i < Spectrum::kPoints; ++i) cairo_line_to(cr, xAt(i), yOf(in[i]));
    cairo_line_to(cr, xAt(Spectrum::kPoints - 1), bottom);
    cairo_close_path(cr);
    colour(cr, kInput, 0.35);
    cairo_fill(cr);

    constexpr float kAddedDb = 3.0f;
    colour(cr, kAccent, 0.75);
    for (std::size_t i = 0; i + 1 < Spectrum::kPoints; ++i) {
        // A segment is skipped when both of its ends are within 3 dB of the input; one end above
        // that is enough to highlight it.
        if (out[i] <= in[i] + kAddedDb && out[i + 1] <= in[i + 1] + kAddedDb) continue;
        cairo_move_to(cr, xAt(i), yOf(out[i]));
        cairo_line_to(cr, xAt(i + 1), yOf(out[i + 1]));
        cairo_line_to(cr, xAt(i + 1), yOf(in[i + 1]));
        cairo_line_to(cr, xAt(i), yOf(in[i]));
        cairo_close_path(cr);
    }
    // The pieces are gathered in one path and filled once, so their translucent colour does not
    // darken where neighbours touch.
    cairo_fill(cr);

    cairo_set_line_width(cr, 1.2);
    colour(cr, kOutput, 0.9);
    for (std::size_t i = 0; i < Spectrum::kPoints; ++i) {
        if (i == 0)
            cairo_move_to(cr, xAt(i), yOf(out[i]));
        else
            cairo_line_to(cr, xAt(i), yOf(out[i]));
    }
    cairo_stroke(cr);

    font(cr, 9.5);
    colour(cr, kBand);
    text(cr, bandText, left + 4, r.y + 15, 0.0);
    char added[32];
    const float addedDb = m_spectrum.addedDb();
    if (std::isnan(addedDb))
        std::snprintf(added, sizeof added, "Added  --");
    else
        std::snprintf(added, sizeof added, "Added  %.1f dB", static_cast<double>(addedDb));
    font(cr, 10.0, true);
    colour(cr, kAccent);
    text(cr, added, right, r.y + 15, 1.0);
}

void View::drawMenu(cairo_t* cr) noexcept
{
    const Rect b = menuButtonRect();
    // The button is drawn with the live layer because its colour shows whether the menu is open.
    roundedRect(cr, b.x, b.y, b.w, b.h, 4);
    colour(cr, m_menuOpen ? kEdge : kPanel);
    cairo_fill(cr);
    font(cr, 10.0);
    colour(cr, kText);
    text(cr, "Presets", b.x + 10, b.y + 15, 0.0);
    cairo_move_to(cr, b.x + b.w - 18, b.y + 9);
    cairo_line_to(cr, b.x + b.w - 10, b.y + 9);
    cairo_line_to(cr, b.x + b.w - 14, b.y + 14);
    cairo_close_path(cr);
    cairo_fill(cr);
    if (!m_menuOpen) return;
    const Rect first = menuItemRect(0);
    roundedRect(cr, first.x, first.y, first.w, first.h * kMenuItems, 4);
    colour(cr, kPanel);
    // Keeps the outline so that the edge can be stroked along the same path.
    cairo_fill_preserve(cr);
    colour(cr, kEdge);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    for (std::size_t i = 0; i < kMenuItems; ++i) {
        const Rect r = menuItemRect(i);
        // A hover of -1 matches no item, so nothing is highlighted until the pointer reaches the
        // list.
        if (static_cast<int>(i) == m_menuHover) {
            cairo_rectangle(cr, r.x + 2, r.y + 1, r.w - 4, r.h - 2);
            colour(cr, kEdge);
            cairo_fill(cr);
        }
        colour(cr, kText);
        text(cr, menuName(i), r.x + 10, r.y + 15, 0.0);
    }
}

// Paints the view as it stands: time is not advanced, so levels and spectrum must be brought up to
// date beforehand. Drawing also clears the view's pending redraw. A null path or a failed write
// gives false, and the surface is released either way.
bool RenderPng(View& view, const char* path) noexcept
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(view.width()),
                                                          static_cast<int>(view.height()));
    cairo_t* cr = cairo_create(surface);
    view.draw(cr);
    cairo_destroy(cr);
    const bool ok = path && cairo_surface_write_to_png(surface, path) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

namespace {
// Satisfies the view's need for a host; a still picture makes no edits.
struct NoHost final : EditorHost {
    void beginEdit(std::uint32_t) noexcept override {}
    void setValue(std::uint32_t, double) noexcept override {}
    void endEdit(std::uint32_t) noexcept override {}
};
} // namespace

// A new view without audio or settings, so the picture shows the default values, empty meters and
// a flat spectrum.
bool RenderPng(double scale, const char* path) noexcept
{
    NoHost host;
    View view(host, scale);
    return RenderPng(view, path);
}

} // namespace orbasil::editor
