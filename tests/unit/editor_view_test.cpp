// The editor's picture and behaviour without X: what a drag, a wheel step,
// a double-click and the preset menu send to the host, what the picture
// holds at both scales, and how meters and spectrum come back to rest.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "description.h"
#include "recording_editor_host.h"
#include "release_font_caches.h"
#include "view.h"

using namespace orbasil;
using namespace orbasil::editor;
using orbasil::editor::testing::RecordingEditorHost;

namespace {

// The picture's pixels, for comparisons within one process (one font setup).
std::vector<std::uint32_t> pixels(View& view)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(view.width()),
                                                    static_cast<int>(view.height()));
    cairo_t* cr = cairo_create(s);
    view.draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(view.width()) * view.height());
    for (std::uint32_t y = 0; y < view.height(); ++y)
        std::memcpy(&out[y * view.width()], data + static_cast<std::ptrdiff_t>(y) * stride, 4 * view.width());
    cairo_surface_destroy(s);
    return out;
}

// A left-button drag of dy pixels (up when negative) in steps.
void drag(View& view, double x, double y, double dy, unsigned modifiers = 0, double time = 0.0)
{
    view.press(x, y, 1, modifiers, time);
    for (int i = 1; i <= 4; ++i) view.motion(x, y + dy * i / 4, modifiers);
    view.release(x, y + dy, 1);
}

// Where a control is, found as a host would not: by the wheel steps that
// reach it. Layout-free, so the tests hold whatever the layout.
bool locate(View& view, std::uint32_t id, double& x, double& y)
{
    RecordingEditorHost probe;
    View copy(probe, view.scale());
    for (double py = 2; py < view.height(); py += 4)
        for (double px = 2; px < view.width(); px += 4) {
            probe.clear();
            copy.wheel(px, py, 1, 0);
            copy.wheel(px, py, -1, 0);
            const auto ids = probe.changed();
            if (ids.size() == 1 && *ids.begin() == id) {
                x = px;
                y = py;
                return true;
            }
        }
    return false;
}

void expectPairs(const RecordingEditorHost& host)
{
    EXPECT_TRUE(host.faults.empty()) << host.faults.front();
    EXPECT_FALSE(host.inGesture());
}

std::vector<float> sine(double hz, double amplitude, std::size_t frames, double rate, std::size_t from = 0)
{
    std::vector<float> s(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(from + i) / rate));
    return s;
}

} // namespace

TEST(EditorViewTest, SizeIsFixedPerScaleAndClamped)
{
    struct Case {
        double scale;
        std::uint32_t width, height;
    };
    for (const Case c : {Case{1.0, 720, 400}, Case{1.5, 1080, 600}, Case{2.0, 1440, 800}, Case{0.5, 720, 400},
                         Case{3.0, 1440, 800}, Case{NAN, 720, 400}}) {
        std::uint32_t w = 0, h = 0;
        EditorSize(c.scale, w, h);
        EXPECT_EQ(w, c.width) << c.scale;
        EXPECT_EQ(h, c.height) << c.scale;
        RecordingEditorHost host;
        View view(host, c.scale);
        EXPECT_EQ(view.width(), w);
        EXPECT_EQ(view.height(), h);
    }
}

// Drawn to a PNG: the size of the scale, and content where the controls, the
// meters, the spectrum and the title are, light text on the dark panels.
TEST(EditorViewTest, PngAtBothScalesHoldsItsParts)
{
    for (const double scale : {1.0, 2.0}) {
        const std::string path = ::testing::TempDir() + "editor-" + std::to_string(static_cast<int>(scale)) + ".png";
        ASSERT_TRUE(RenderPng(scale, path.c_str()));
        cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
        std::uint32_t w, h;
        EditorSize(scale, w, h);
        ASSERT_EQ(cairo_image_surface_get_width(png), static_cast<int>(w));
        ASSERT_EQ(cairo_image_surface_get_height(png), static_cast<int>(h));
        const int stride = cairo_image_surface_get_stride(png);
        const unsigned char* data = cairo_image_surface_get_data(png);
        const std::uint32_t background = *reinterpret_cast<const std::uint32_t*>(data) & 0xffffff;
        // Fractions of the picture: counts of pixels unlike the corner's, and
        // of light (text) pixels.
        const auto count = [&](double x0, double y0, double x1, double y1, bool light) {
            int n = 0;
            for (int y = static_cast<int>(y0 * h); y < static_cast<int>(y1 * h); ++y)
                for (int x = static_cast<int>(x0 * w); x < static_cast<int>(x1 * w); ++x) {
                    const std::uint32_t p = *reinterpret_cast<const std::uint32_t*>(data + y * stride + 4 * x) & 0xffffff;
                    const int luma = (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
                    n += light ? luma > 150 : p != background;
                }
            return n;
        };
        const double area = static_cast<double>(w) * h;
        EXPECT_GT(count(0.0, 0.70, 1.0, 1.0, false), 0.5 * 0.30 * area) << "controls";
        EXPECT_GT(count(0.0, 0.70, 1.0, 1.0, true), 0.002 * area) << "control names and values";
        EXPECT_GT(count(0.0, 0.1, 0.1, 0.7, false), 0.5 * 0.06 * area) << "input meters";
        EXPECT_GT(count(0.9, 0.1, 1.0, 0.7, false), 0.5 * 0.06 * area) << "output meters";
        EXPECT_GT(count(0.12, 0.1, 0.88, 0.7, false), 0.5 * 0.46 * area) << "spectrum";
        EXPECT_GT(count(0.0, 0.0, 0.15, 0.1, true), 0.0005 * area) << "title";
        cairo_surface_destroy(png);
    }
}

// A layout-free sweep of drags over the whole window reaches every control,
// each value inside a begin/end pair of its own id and inside its range.
TEST(EditorViewTest, EveryControlChangesByADrag)
{
    for (const double scale : {1.0, 2.0}) {
        RecordingEditorHost host;
        View view(host, scale);
        double time = 0.0;
        for (double y = 3; y < view.height(); y += 10 * scale)
            for (double x = 3; x < view.width(); x += 10 * scale) {
                // Up, then down past the start: a control at either end moves.
                view.press(x, y, 1, 0, time += 1.0);
                for (int i = 1; i <= 5; ++i) view.motion(x, y - 12.0 * i * scale, 0);
                for (int i = 1; i <= 10; ++i) view.motion(x, y - 60.0 * scale + 12.0 * i * scale, 0);
                view.release(x, y + 60 * scale, 1);
                if (view.menuOpen()) view.press(1, 1, 1, 0, time += 1.0);
            }
        expectPairs(host);
        for (std::uint32_t id = 0; id < NumControls(); ++id)
            EXPECT_TRUE(host.changed().count(id)) << ControlParam(id).name << " at scale " << scale;
    }
}

// The display text while dragging is the host's (PlainToText), the value
// follows the drag's distance, fine with Shift, and a change of Shift mid-drag
// carries on from where the value is.
TEST(EditorViewTest, DragIsVerticalAndFineWithShift)
{
    RecordingEditorHost host;
    View view(host, 1.0);
    double x, y;
    ASSERT_TRUE(locate(view, eParamOddHarmonics, x, y));
    const ParamDesc& odd = ControlParam(eParamOddHarmonics);

    struct Case {
        double dy;
        unsigned modifiers;
        double unitChange;
    };
    double time = 100.0;
    for (const Case c : {Case{-20, 0, 0.1}, Case{-20, kShift, 0.01}, Case{30, 0, -0.15}, Case{30, kShift, -0.015}}) {
        view.setPlain(eParamOddHarmonics, 50.0);
        drag(view, x, y, c.dy, c.modifiers, time += 1.0);
        EXPECT_NEAR(PlainToUnit(odd, view.plain(eParamOddHarmonics)) - 0.5, c.unitChange, 1e-9) << c.dy;
        EXPECT_EQ(host.last[eParamOddHarmonics], view.plain(eParamOddHarmonics));
    }
    // The value stands out while the drag lasts, and only then.
    view.setPlain(eParamOddHarmonics, 50.0);
    const auto resting = pixels(view);
    view.press(x, y, 1, 0, time += 1.0);
    view.motion(x, y, 0);
    const auto held = pixels(view);
    view.release(x, y, 1);
    EXPECT_TRUE(held != resting);
    EXPECT_TRUE(pixels(view) == resting);

    // Horizontal movement changes nothing.
    host.clear();
    view.press(x, y, 1, 0, 200.0);
    view.motion(x + 40, y, 0);
    view.release(x + 40, y, 1);
    EXPECT_TRUE(host.edits.empty());

    // Shift pressed mid-drag: no jump, the rest of the way is fine.
    view.setPlain(eParamOddHarmonics, 50.0);
    view.press(x, y, 1, 0, 300.0);
    view.motion(x, y - 20, 0);
    view.motion(x, y - 20, kShift);
    view.motion(x, y - 40, kShift);
    view.release(x, y - 40, 1);
    EXPECT_NEAR(PlainToUnit(odd, view.plain(eParamOddHarmonics)), 0.5 + 0.1 + 0.01, 1e-9);

    // A stepped control: one step a short drag, a fine drag needs more.
    const ParamDesc& order = ControlParam(eParamOrder);
    ASSERT_TRUE(locate(view, eParamOrder, x, y));
    view.setPlain(eParamOrder, order.minimum);
    drag(view, x, y, -20, 0, 400.0);
    EXPECT_EQ(view.plain(eParamOrder), 4.0);
    drag(view, x, y, -20, kShift, 410.0);
    EXPECT_EQ(view.plain(eParamOrder), 4.0);
    drag(view, x, y, -200, 0, 420.0);
    EXPECT_EQ(view.plain(eParamOrder), order.maximum);
    expectPairs(host);
}

// The tune moves on its logarithmic taper: equal drags, equal ratios.
TEST(EditorViewTest, TuneDragsOnItsTaper)
{
    RecordingEditorHost host;
    View view(host, 1.0);
    double x, y;
    ASSERT_TRUE(locate(view, eParamMidHiTune, x, y));
    view.setPlain(eParamMidHiTune, 200.0);
    drag(view, x, y, -20, 0, 1.0); // a tenth of the range: 1000^0.1
    EXPECT_NEAR(view.plain(eParamMidHiTune), 200.0 * std::pow(1000.0, 0.1), 1e-6);
    drag(view, x, y, -20, 0, 2.0);
    EXPECT_NEAR(view.plain(eParamMidHiTune), 200.0 * std::pow(1000.0, 0.2), 1e-6);
    expectPairs(host);
}

// Wheel steps and double-clicks: each one begin, one value, one end.
TEST(EditorViewTest, WheelAndDoubleClick)
{
    RecordingEditorHost host;
    View view(host, 2.0);
    struct Case {
        std::uint32_t id;
        double from;
        int steps;
        unsigned modifiers;
        double to;
    };
    const Case cases[] = {
        {eParamProcess, 20.0, 3, 0, 23.0},
        {eParamProcess, 20.0, -2, kShift, 19.8},
        {eParamProcess, 99.5, 2, 0, 100.0},
        {eParamFilterMode, 0.0, 1, 0, 1.0},
        {eParamFilterMode, 2.0, 1, 0, 2.0},
        {eParamOrder, 6.0, -1, 0, 4.0},
        {eParamAudition, 0.0, 1, 0, 1.0},
        {kBypassId, 1.0, -1, 0, 0.0},
        {kOutputId, 0.0, 2, 0, 0.72}, // 36 dB in 100 steps
    };
    for (const Case& c : cases) {
        double x, y;
        ASSERT_TRUE(locate(view, c.id, x, y)) << c.id;
        view.setPlain(c.id, c.from);
        host.clear();
        view.wheel(x, y, c.steps, c.modifiers);
        EXPECT_NEAR(view.plain(c.id), c.to, 1e-9) << ControlParam(c.id).name;
        if (c.to == c.from) {
            EXPECT_TRUE(host.edits.empty());
        } else {
            ASSERT_EQ(host.edits.size(), 3u);
            EXPECT_EQ(host.edits[0].kind, 'b');
            EXPECT_EQ(host.edits[1].value, view.plain(c.id));
            EXPECT_EQ(host.edits[2].kind, 'e');
        }
    }

    // Double-click: back to the default; slow clicks are two drags' presses.
    for (const std::uint32_t id : {std::uint32_t{eParamMidHiTune}, std::uint32_t{eParamOrder},
                                   std::uint32_t{eParamFilterType}, kOutputId}) {
        const ParamDesc& p = ControlParam(id);
        double x, y;
        ASSERT_TRUE(locate(view, id, x, y));
        view.setPlain(id, p.minimum == p.defaultValue ? p.maximum : p.minimum);
        const double before = view.plain(id);
        view.press(x, y, 1, 0, 10.0);
        view.release(x, y, 1);
        view.press(x, y, 1, 0, 11.0);
        view.release(x, y, 1);
        EXPECT_EQ(view.plain(id), before) << p.name;
        host.clear();
        view.press(x, y, 1, 0, 20.0);
        view.release(x, y, 1);
        view.press(x, y, 1, 0, 20.2);
        view.release(x, y, 1);
        EXPECT_EQ(view.plain(id), p.defaultValue) << p.name;
        ASSERT_EQ(host.edits.size(), 3u);
        EXPECT_EQ(host.edits[1].value, p.defaultValue);
    }
    // A press on a toggle toggles it, released or double-clicked.
    double x, y;
    ASSERT_TRUE(locate(view, eParamAudition, x, y));
    view.setPlain(eParamAudition, 0.0);
    view.press(x, y, 1, 0, 30.0);
    EXPECT_EQ(view.plain(eParamAudition), 1.0);
    EXPECT_TRUE(host.inGesture());
    view.release(x, y, 1);
    view.press(x, y, 1, 0, 30.1);
    view.release(x, y, 1);
    EXPECT_EQ(view.plain(eParamAudition), 0.0);
    expectPairs(host);
}

// The preset menu: every item reachable, each a press on the button and one
// on the item (or a press dragged to it); a preset sends only the changed
// parameters, each in its own pair, and leaves the host bypass and Output
// alone.
TEST(EditorViewTest, PresetMenuSendsChangedParameters)
{
    RecordingEditorHost host;
    View view(host, 1.0);
    // The button: the press that opens the menu.
    double bx = -1, by = -1;
    for (double y = 2; y < view.height() && bx < 0; y += 4)
        for (double x = 2; x < view.width(); x += 4) {
            view.press(x, y, 1, 0, 0.0);
            const bool open = view.menuOpen();
            view.release(x, y, 1);
            if (view.menuOpen()) view.press(-10, -10, 1, 0, 0.0);
            if (open) {
                bx = x;
                by = y;
                break;
            }
        }
    ASSERT_GE(bx, 0.0);
    ASSERT_TRUE(host.edits.empty());

    // Whatever each item below the button does, in order.
    const auto settingOf = [&] {
        Setting s;
        for (std::uint32_t id = 0; id < kNumParams; ++id) s.values[id] = view.plain(id);
        return s;
    };
    const auto matches = [](const Setting& a, const Setting& b) {
        for (std::size_t i = 0; i < kNumParams; ++i)
            if (a.values[i] != b.values[i]) return false;
        return true;
    };
    std::vector<std::string> found;
    view.setPlain(kBypassId, 1.0);
    view.setPlain(kOutputId, -6.0);
    for (double y = by; y < view.height(); y += 2) {
        // Start from a setting no preset has, so every choice shows.
        for (std::uint32_t id = 0; id < kNumParams; ++id) view.setPlain(id, ControlParam(id).minimum);
        const Setting before = settingOf();
        view.press(bx, by, 1, 0, 1.0);
        view.release(bx, by, 1);
        ASSERT_TRUE(view.menuOpen());
        host.clear();
        view.press(bx, y, 1, 0, 2.0);
        view.release(bx, y, 1);
        EXPECT_FALSE(view.menuOpen());
        expectPairs(host);
        const Setting after = settingOf();
        std::string name;
        if (matches(after, DefaultSetting())) name = "Default";
        for (const Preset& p : kPresets)
            if (matches(after, p.setting)) name = p.name;
        if (name.empty()) {
            EXPECT_TRUE(matches(after, before)) << "an item at " << y << " set something no preset has";
            continue;
        }
        if (found.empty() || found.back() != name) found.push_back(name);
        // One begin, value, end per parameter that changed, none for the rest.
        std::size_t changed = 0;
        for (std::size_t i = 0; i < kNumParams; ++i) changed += after.values[i] != before.values[i];
        EXPECT_EQ(host.edits.size(), 3 * changed) << name;
        EXPECT_FALSE(host.changed().count(kBypassId));
        EXPECT_FALSE(host.changed().count(kOutputId));
        EXPECT_EQ(view.plain(kBypassId), 1.0);
        EXPECT_EQ(view.plain(kOutputId), -6.0);
    }
    std::vector<std::string> expected{"Default"};
    for (const Preset& p : kPresets) expected.push_back(p.name);
    EXPECT_EQ(found, expected);

    // Pressed on the button and dragged to an item: chosen on release.
    for (std::uint32_t id = 0; id < kNumParams; ++id) view.setPlain(id, ControlParam(id).minimum);
    view.press(bx, by, 1, 0, 3.0);
    for (double y = by; y < view.height() && !matches(settingOf(), kPresets[0].setting); y += 2) {
        view.motion(bx, y, 0);
        view.release(bx, y, 1);
        if (!view.menuOpen()) break;
        view.press(-10, -10, 1, 0, 4.0); // the next press outside closes it
        EXPECT_FALSE(view.menuOpen());
        view.press(bx, by, 1, 0, 5.0);
    }
    EXPECT_FALSE(view.menuOpen());
    expectPairs(host);
}

// Host values show in the picture; invalid ones change nothing.
TEST(EditorViewTest, HostValuesShow)
{
    RecordingEditorHost host;
    View view(host, 1.0);
    const auto before = pixels(view);
    for (std::uint32_t id = 0; id < NumControls(); ++id) {
        const ParamDesc& p = ControlParam(id);
        const double other = p.defaultValue == p.maximum ? p.minimum : p.maximum;
        view.setPlain(id, other);
        EXPECT_TRUE(view.advance(0.0)) << p.name;
        EXPECT_TRUE(pixels(view) != before) << p.name;
        view.setPlain(id, NAN);
        EXPECT_EQ(view.plain(id), other);
        view.setPlain(id, p.defaultValue);
    }
    EXPECT_TRUE(pixels(view) == before);
    EXPECT_TRUE(host.edits.empty());
}

// A sine with an added harmonic: the spectrum peaks where the tones are,
// the readout gives the added level, and everything is back at the silent
// picture within 2 s of the audio stopping, however often the time moves.
TEST(EditorViewTest, SilenceAndASineDifferAndSilenceReturns)
{
    constexpr double kRate = 48000.0;
    for (const double tick : {1.0 / 30.0, 0.5}) {
        RecordingEditorHost host;
        View view(host, 1.0);
        view.setSampleRate(kRate);
        view.advance(0.0);
        const auto silent = pixels(view);
        EXPECT_FALSE(view.animating());

        // A second of 1 kHz at -6 dBFS, the output with its third harmonic
        // 20 dB below, in blocks of 30 frames a second.
        double now = 0.0;
        constexpr std::size_t kBlock = 1600;
        for (std::size_t start = 0; start < 48000; start += kBlock) {
            auto in = sine(1000.0, 0.5, kBlock, kRate, start);
            auto out = in;
            const auto third = sine(3000.0, 0.05, kBlock, kRate, start);
            for (std::size_t i = 0; i < kBlock; ++i) out[i] += third[i];
            const float* ins[2] = {in.data(), in.data()};
            const float* outs[2] = {out.data(), out.data()};
            view.pushAudio(ins, outs, kBlock, now);
            view.setMeters(Meters{{{0.5f, 0.5f}, {0.55f, 0.55f}}, {{0.35f, 0.35f}, {0.36f, 0.36f}}}, now);
            now += kBlock / kRate;
            view.advance(now);
        }
        EXPECT_TRUE(view.animating());
        EXPECT_TRUE(pixels(view) != silent);
        const float* in = view.spectrum().input();
        std::size_t peak = 0;
        for (std::size_t i = 0; i < Spectrum::kPoints; ++i) peak = in[i] > in[peak] ? i : peak;
        EXPECT_NEAR(Spectrum::pointHz(peak), 1000.0, 1000.0 * 0.03);
        EXPECT_NEAR(in[peak], -6.02, 1.5);
        EXPECT_NEAR(view.spectrum().addedDb(), -20.0, 0.5);

        // Silence: still moving at 0.5 s (the hold), at rest at 2 s.
        const double stopped = now;
        bool restedEarly = false;
        for (now = stopped + tick; now <= stopped + 2.0 + 1e-9; now += tick) {
            view.advance(now);
            if (now - stopped < 0.5 && pixels(view) == silent) restedEarly = true;
        }
        EXPECT_FALSE(restedEarly);
        view.advance(stopped + 2.0);
        EXPECT_FALSE(view.animating()) << tick;
        EXPECT_TRUE(pixels(view) == silent) << tick;
    }
}

// A tap that keeps running with zeros gives the silent picture too.
TEST(EditorViewTest, ZerosComeToRestLikeNoAudio)
{
    RecordingEditorHost host;
    View view(host, 1.0);
    view.advance(0.0);
    const auto silent = pixels(view);
    auto tone = sine(440.0, 1.0, 1600, 48000.0);
    const float* loud[2] = {tone.data(), tone.data()};
    view.pushAudio(loud, loud, 1600, 0.0);
    view.setMeters(Meters{{{1.0f, 1.0f}, {1.0f, 1.0f}}, {{0.7f, 0.7f}, {0.7f, 0.7f}}}, 0.0);
    view.advance(0.03);
    EXPECT_TRUE(pixels(view) != silent);
    std::vector<float> zeros(1600, 0.0f);
    const float* quiet[2] = {zeros.data(), zeros.data()};
    double now = 0.03;
    for (; now < 2.03; now += 1.0 / 30.0) {
        view.pushAudio(quiet, quiet, 1600, now);
        view.setMeters(Meters{}, now);
        view.advance(now);
    }
    EXPECT_FALSE(view.animating());
    EXPECT_TRUE(pixels(view) == silent);
}

// The band shows the design: every filter setting draws its own picture
// above the controls, and with Filter-Mode Bypass none of them draws there.
TEST(EditorViewTest, BandFollowsTheFilterSettings)
{
    RecordingEditorHost host;
    View view(host, 1.0);
    // The picture above the controls' row (the lower 30 %).
    const auto upper = [&] {
        auto p = pixels(view);
        p.resize(static_cast<std::size_t>(view.width()) * (view.height() * 7 / 10));
        return p;
    };
    view.setPlain(eParamFilterMode, 0.0);
    const auto none = upper();
    std::vector<std::vector<std::uint32_t>> seen{none};
    for (const double type : {0.0, 1.0})
        for (const double order : {2.0, 6.0})
            for (const double tune : {100.0, 5000.0}) {
                view.setPlain(eParamFilterType, type);
                view.setPlain(eParamOrder, order);
                view.setPlain(eParamMidHiTune, tune);
                view.setPlain(eParamFilterMode, 0.0);
                EXPECT_TRUE(upper() == none) << type << " " << order << " " << tune;
                for (const double mode : {1.0, 2.0}) {
                    view.setPlain(eParamFilterMode, mode);
                    const auto p = upper();
                    for (const auto& q : seen) EXPECT_TRUE(p != q) << mode << " " << type << " " << order << " " << tune;
                    seen.push_back(p);
                }
            }
}
