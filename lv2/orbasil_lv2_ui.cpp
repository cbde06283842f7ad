// The exciter's LV2 editor, a binary of its own so that the plug-in never
// loads X or cairo: an X11 child of the host's window (ui:parent), drawn on
// the host's idle calls.
//
// - Edits go out by write_function on the control ports, each bracketed by
//   ui:touch where the host offers it; the host's values come in by
//   port_event. The host bypass is the enabled port, the other way round.
// - The plug-in taps its audio only while asked on editor_in: the editor
//   asks when it opens, again every second, and says no at cleanup. Levels
//   arrive on the meter ports, frames on editor_out.
// - ui:scaleFactor sets the size (1 to 2); ui:resize tells the host that
//   size once.
// Every function runs on the host's UI thread.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include "description.h"
#include "editor.h"
#include "lv2_ports.h"

namespace {

using namespace orbasil;

constexpr double kAskSeconds = 1.0;
constexpr std::uint32_t kMaxFrames = 4096;

// The editor's ids (the face layer's) and the plug-in's control ports.
constexpr std::uint32_t kNoPort = LV2UI_INVALID_PORT_INDEX;

std::uint32_t portOf(std::uint32_t id) noexcept
{
    if (id < kNumParams) return kLv2FirstControl + id;
    if (id == kBypassId) return kLv2Enabled;
    if (id == kOutputId) return kLv2Output;
    return kNoPort;
}

// The host's value of a control port as the editor's plain value.
bool idOf(std::uint32_t port, std::uint32_t& id, float& value) noexcept
{
    if (port >= kLv2FirstControl && port < kLv2Enabled) {
        id = port - kLv2FirstControl;
        return true;
    }
    if (port == kLv2Enabled) {
        id = kBypassId;
        value = value > 0.0f ? 0.0f : 1.0f;
        return true;
    }
    if (port == kLv2Output) {
        id = kOutputId;
        return true;
    }
    return false;
}

double monotonicSeconds() noexcept
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Ui final : editor::EditorHost {
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Touch* touch = nullptr;
    editor::Editor* editor = nullptr;
    LV2_URID eventTransfer = 0, atomBool = 0, atomFloat = 0, atomVector = 0, atomDouble = 0;
    editor::Meters meters{};
    bool metersChanged = false;
    double lastAsked = 0.0;
    float frames[4 * kMaxFrames] = {};

    ~Ui()
    {
        delete editor;
    }

    void ask(bool open) noexcept
    {
        LV2_Atom_Bool request{{sizeof(std::int32_t), atomBool}, open ? 1 : 0};
        write(controller, kLv2EditorIn, sizeof request, eventTransfer, &request);
        lastAsked = monotonicSeconds();
    }

    void beginEdit(std::uint32_t id) noexcept override
    {
        if (touch && touch->touch && portOf(id) != kNoPort) touch->touch(touch->handle, portOf(id), true);
    }
    void setValue(std::uint32_t id, double plain) noexcept override
    {
        const std::uint32_t port = portOf(id);
        if (port == kNoPort) return;
        float value = static_cast<float>(plain);
        if (id == kBypassId) value = plain > 0.5 ? 0.0f : 1.0f;
        write(controller, port, sizeof value, 0, &value);
    }
    void endEdit(std::uint32_t id) noexcept override
    {
        if (touch && touch->touch && portOf(id) != kNoPort) touch->touch(touch->handle, portOf(id), false);
    }

    void meterEvent(std::uint32_t port, float value) noexcept
    {
        const std::uint32_t m = port - kLv2FirstMeter;
        const int side = static_cast<int>(m / 4), kind = static_cast<int>(m / 2 % 2), c = static_cast<int>(m % 2);
        if (!std::isfinite(value) || value < 0.0f) value = 0.0f;
        (kind == 0 ? meters.peak : meters.rms)[side][c] = value;
        metersChanged = true;
    }

    // The plug-in's rate, or a vector of four planar channels of equal length.
    void framesEvent(const LV2_Atom* atom) noexcept
    {
        if (atom->type == atomDouble && atom->size == sizeof(double)) {
            const double rate = reinterpret_cast<const LV2_Atom_Double*>(atom)->body;
            if (std::isfinite(rate) && rate > 0.0) editor->setSampleRate(rate);
            return;
        }
        if (atom->type != atomVector || atom->size < sizeof(LV2_Atom_Vector_Body)) return;
        const auto* v = reinterpret_cast<const LV2_Atom_Vector*>(atom);
        if (v->body.child_type != atomFloat || v->body.child_size != sizeof(float)) return;
        const std::uint32_t count = (atom->size - sizeof(LV2_Atom_Vector_Body)) / sizeof(float);
        const std::uint32_t n = count / 4;
        if (n == 0 || n > kMaxFrames || count % 4 != 0) return;
        std::memcpy(frames, v + 1, count * sizeof(float));
        const float* in[2] = {frames, frames + n};
        const float* out[2] = {frames + 2 * n, frames + 3 * n};
        editor->pushAudio(in, out, n);
    }
};

const void* feature(const LV2_Feature* const* features, const char* uri) noexcept
{
    for (const LV2_Feature* const* f = features; f && *f; ++f)
        if ((*f)->URI && std::strcmp((*f)->URI, uri) == 0) return (*f)->data ? (*f)->data : *f;
    return nullptr;
}

double scaleOption(const LV2_Feature* const* features, const LV2_URID_Map* map) noexcept
{
    const auto* options = static_cast<const LV2_Options_Option*>(feature(features, LV2_OPTIONS__options));
    if (!options) return 1.0;
    const LV2_URID key = map->map(map->handle, LV2_UI__scaleFactor);
    const LV2_URID atomFloat = map->map(map->handle, LV2_ATOM__Float);
    for (const LV2_Options_Option* o = options; o->key != 0; ++o)
        if (o->key == key && o->type == atomFloat && o->size == sizeof(float) && o->value) {
            const float s = *static_cast<const float*>(o->value);
            if (std::isfinite(s)) return s < 1.0f ? 1.0 : s > 2.0f ? 2.0 : static_cast<double>(s);
        }
    return 1.0;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features) noexcept
{
    if (!pluginUri || std::strcmp(pluginUri, kIdentity.lv2Uri) != 0 || !write || !widget) return nullptr;
    const void* parent = nullptr;
    for (const LV2_Feature* const* f = features; f && *f; ++f)
        if ((*f)->URI && std::strcmp((*f)->URI, LV2_UI__parent) == 0) parent = (*f)->data;
    const auto* map = static_cast<const LV2_URID_Map*>(feature(features, LV2_URID__map));
    if (!parent || !map || !map->map) return nullptr;

    Ui* ui = new (std::nothrow) Ui;
    if (!ui) return nullptr;
    ui->write = write;
    ui->controller = controller;
    ui->touch = static_cast<const LV2UI_Touch*>(feature(features, LV2_UI__touch));
    if (ui->touch && !ui->touch->touch) ui->touch = nullptr;
    ui->eventTransfer = map->map(map->handle, LV2_ATOM__eventTransfer);
    ui->atomBool = map->map(map->handle, LV2_ATOM__Bool);
    ui->atomFloat = map->map(map->handle, LV2_ATOM__Float);
    ui->atomVector = map->map(map->handle, LV2_ATOM__Vector);
    ui->atomDouble = map->map(map->handle, LV2_ATOM__Double);
    const double scale = scaleOption(features, map);
    ui->editor = editor::Editor::create(nullptr, reinterpret_cast<unsigned long>(parent), scale, *ui);
    if (!ui->editor) {
        delete ui;
        return nullptr;
    }
    *widget = reinterpret_cast<LV2UI_Widget>(ui->editor->window());
    if (const auto* resize = static_cast<const LV2UI_Resize*>(feature(features, LV2_UI__resize));
        resize && resize->ui_resize) {
        std::uint32_t w, h;
        editor::EditorSize(scale, w, h);
        resize->ui_resize(resize->handle, static_cast<int>(w), static_cast<int>(h));
    }
    ui->ask(true);
    return ui;
}

void cleanup(LV2UI_Handle handle) noexcept
{
    Ui* ui = static_cast<Ui*>(handle);
    ui->ask(false);
    delete ui;
}

void portEvent(LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format,
               const void* buffer) noexcept
{
    Ui* ui = static_cast<Ui*>(handle);
    if (!buffer) return;
    if (format == 0 && size == sizeof(float)) {
        float value = *static_cast<const float*>(buffer);
        std::uint32_t id;
        if (port >= kLv2FirstMeter && port < kLv2NumPorts)
            ui->meterEvent(port, value);
        else if (idOf(port, id, value) && std::isfinite(value))
            ui->editor->setPlain(id, value);
    } else if (format == ui->eventTransfer && port == kLv2EditorOut && size >= sizeof(LV2_Atom)) {
        const auto* atom = static_cast<const LV2_Atom*>(buffer);
        if (sizeof(LV2_Atom) + atom->size <= size) ui->framesEvent(atom);
    }
}

// Non-zero once the host's window is gone: nothing is left to draw on.
int idle(LV2UI_Handle handle) noexcept
{
    Ui* ui = static_cast<Ui*>(handle);
    if (monotonicSeconds() - ui->lastAsked >= kAskSeconds) ui->ask(true);
    if (ui->metersChanged) {
        ui->editor->setMeters(ui->meters);
        ui->metersChanged = false;
    }
    ui->editor->idle();
    return ui->editor->parentGone() ? 1 : 0;
}

const LV2UI_Idle_Interface kIdle = {idle};

const void* extensionData(const char* uri) noexcept
{
    return uri && std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &kIdle : nullptr;
}

const LV2UI_Descriptor kDescriptor = {"urn:orbasil:exciter#ui", instantiate, cleanup, portEvent, extensionData};

} // namespace

// ui.h declares the entry point without noexcept; it cannot throw.
LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &kDescriptor : nullptr;
}
