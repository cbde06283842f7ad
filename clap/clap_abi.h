// The part of the CLAP binary interface this plug-in uses, declared from the
// interface's published facts (x86-64 and aarch64, LP64). Every size and
// offset is checked below, so a wrong table fails the build, not the host.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Three 32-bit numbers make 12 bytes with 4-byte alignment. Where a pointer follows this struct,
// as in the descriptor, the host and the entry tables, the compiler adds 4 bytes of padding, so
// that pointer lands at offset 16 and not at 12.
struct clap_version_t {
    std::uint32_t major, minor, revision;
};

using clap_id = std::uint32_t;
// All bits set, so that 0 stays usable as a real id. An id field that has nothing to refer to,
// such as in_place_pair, takes this value.
constexpr clap_id CLAP_INVALID_ID = 0xFFFFFFFFu;
// This size and the next are part of the binary layout and not just limits: changing either moves
// every field after the array. The terminating zero counts, so a name holds at most 255 bytes of
// text.
constexpr std::uint32_t CLAP_NAME_SIZE = 256;
constexpr std::uint32_t CLAP_PATH_SIZE = 1024;

// Static data the host reads through the pointer it is given, so the struct and its strings have
// to outlive the calls that return it.
struct clap_plugin_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // An array of C strings that ends with a null pointer. There is no count beside it, so a list
    // without that last null would be read past its end.
    const char* const* features;
};

// The host's side of the connection. A plug-in passes this same pointer back as the first argument
// of each call, and the host finds its own object through host_data, which the plug-in leaves
// alone.
struct clap_host {
    clap_version_t clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Returns a table such as clap_host_params for an id string, as an untyped pointer the caller
    // casts to the struct that belongs to the id. The result is null when the host lacks the
    // extension, so it needs a check before use.
    const void* (*get_extension)(const clap_host* host, const char* extension_id);
    void (*request_restart)(const clap_host* host);
    void (*request_process)(const clap_host* host);
    // Asks for a later on_main_thread call on the plug-in, which is how work found on the audio
    // thread gets moved to the main thread.
    void (*request_callback)(const clap_host* host);
};

// The common start of every event. Lists hand out pointers to this header, and the receiver casts
// to the full event once space_id and type have told it which struct follows. This works because
// the header is the first member of each event struct.
struct clap_event_header {
    // Bytes of the whole event, header included: 56 for a parameter value and 20 for a gesture.
    // The sender has to fill it in, since the other side copies or skips events by it.
    std::uint32_t size;
    // Offset in frames from the start of the current block, so in a block of 256 frames it runs
    // from 0 to 255.
    std::uint32_t time;
    std::uint16_t space_id;
    std::uint16_t type;
    std::uint32_t flags;
};
// Event type numbers have a meaning only within their space. A type of 5 is a parameter value only
// when space_id is this one, so both fields have to be compared.
constexpr std::uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;
constexpr std::uint16_t CLAP_EVENT_PARAM_VALUE = 5;

struct clap_event_param_value {
    clap_event_header header;
    clap_id param_id;
    // The pointer the plug-in gave in clap_param_info, handed back to spare a lookup by id. It may
    // be null, and then param_id has to serve.
    void* cookie;
    // This field and the next three are signed so that -1 can stand for "any". An event for the
    // whole plug-in has -1 in all of them, while other values narrow it to certain notes.
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    // In the parameter's own range, between min_value and max_value of its clap_param_info, and
    // not scaled to 0..1.
    double value;
};

// A list read by index from 0 to size - 1. Events come sorted by time, so one pass over them can
// split a block at each change.
struct clap_input_events {
    void* ctx;
    std::uint32_t (*size)(const clap_input_events* list);
    const clap_event_header* (*get)(const clap_input_events* list, std::uint32_t index);
};

struct clap_output_events {
    void* ctx;
    // A false result means the event was not taken. Events are to be pushed in order of their
    // time.
    bool (*try_push)(const clap_output_events* list, const clap_event_header* event);
};

// One port's audio, with one pointer per channel in data32 or data64. The format in use is the one
// whose pointer is set, and channel_count gives the length of that array.
struct clap_audio_buffer {
    float** data32;
    double** data64;
    std::uint32_t channel_count;
    std::uint32_t latency;
    // One bit per channel, bit 0 for channel 0. A set bit says that the channel holds one value
    // over the whole block, so 3 marks both sides of a stereo port. It is a hint: the samples are
    // still to be filled in.
    std::uint64_t constant_mask;
};

// Declared without a body because clap_process holds just a pointer to it, and a pointer's size
// doesn't depend on the type it points to. Code that wants to read the transport needs the full
// struct first.
struct clap_event_transport;

// Everything for one block. The inputs are const and the outputs are not, because the plug-in may
// also write an output's constant_mask. With in-place processing, an input and an output channel
// can be the same memory, so an input sample has to be read before its output is written.
struct clap_process {
    // A running frame count, or -1 when the host has none to offer.
    std::int64_t steady_time;
    std::uint32_t frames_count;
    const clap_event_transport* transport;
    const clap_audio_buffer* audio_inputs;
    clap_audio_buffer* audio_outputs;
    std::uint32_t audio_inputs_count;
    std::uint32_t audio_outputs_count;
    const clap_input_events* in_events;
    const clap_output_events* out_events;
};

using clap_process_status = std::int32_t;
// Zero is the failure here, unlike in many C interfaces: a process function that returns 0 out of
// habit reports an error for every block.
constexpr clap_process_status CLAP_PROCESS_ERROR = 0;
constexpr clap_process_status CLAP_PROCESS_CONTINUE = 1;

// The plug-in instance as the host sees it. The host calls through these slots by position, so
// their order is fixed and an entry can't be added, dropped or moved. The usual order of calls is
// init, activate, start_processing, process for each block, then stop_processing, deactivate and
// destroy.
struct clap_plugin {
    const clap_plugin_descriptor* desc;
    // Belongs to the plug-in: each callback receives the clap_plugin pointer and gets back to its
    // own object through this field.
    void* plugin_data;
    bool (*init)(const clap_plugin* plugin);
    void (*destroy)(const clap_plugin* plugin);
    // Sets the sample rate and the range of block lengths until deactivate. Memory that depends on
    // max_frames_count is to be allocated here, since process runs on the audio thread.
    bool (*activate)(const clap_plugin* plugin, double sample_rate, std::uint32_t min_frames_count,
                     std::uint32_t max_frames_count);
    void (*deactivate)(const clap_plugin* plugin);
    bool (*start_processing)(const clap_plugin* plugin);
    void (*stop_processing)(const clap_plugin* plugin);
    // Clears the running state, such as filter memories and tails, and leaves the parameter values
    // as they are.
    void (*reset)(const clap_plugin* plugin);
    clap_process_status (*process)(const clap_plugin* plugin, const clap_process* process);
    const void* (*get_extension)(const clap_plugin* plugin, const char* id);
    void (*on_main_thread)(const clap_plugin* plugin);
};

// Lists the plug-ins in the binary and makes instances of them. The host walks the descriptors by
// index, then passes the id of the one it wants to create_plugin, which returns null for an id it
// doesn't know.
struct clap_plugin_factory {
    std::uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
    const clap_plugin_descriptor* (*get_plugin_descriptor)(const clap_plugin_factory* factory, std::uint32_t index);
    const clap_plugin* (*create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                        const char* plugin_id);
};

// The binary's single way in, found by the host as the exported symbol clap_entry. init comes
// before any get_factory call, and get_factory returns null for a factory id it doesn't offer,
// which is how a host learns what is supported.
struct clap_plugin_entry {
    clap_version_t clap_version;
    bool (*init)(const char* plugin_path);
    void (*deinit)();
    const void* (*get_factory)(const char* factory_id);
};

// "clap.audio-ports"
constexpr std::uint32_t CLAP_AUDIO_PORT_IS_MAIN = 1;
// Filled in by the plug-in in memory the host owns. The name is therefore an array inside the
// struct and has to be copied in with its terminating zero, while port_type is a pointer to a
// string that has to stay valid.
struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    std::uint32_t flags;
    std::uint32_t channel_count;
    const char* port_type;
    // The id of the port in the other direction that may share its buffers with this one, or
    // CLAP_INVALID_ID when in-place processing isn't wanted.
    clap_id in_place_pair;
};
struct clap_plugin_audio_ports {
    std::uint32_t (*count)(const clap_plugin* plugin, bool is_input);
    bool (*get)(const clap_plugin* plugin, std::uint32_t index, bool is_input, clap_audio_port_info* info);
};

// "clap.params"
constexpr std::uint32_t CLAP_PARAM_IS_STEPPED = 1;
// Flags are single bits to be joined with |. A stepped bypass switch that can be automated has 1 +
// 16 + 32 = 49.
constexpr std::uint32_t CLAP_PARAM_IS_BYPASS = 16;
constexpr std::uint32_t CLAP_PARAM_IS_AUTOMATABLE = 32;
// Bit 16, for a stepped parameter whose values each have a text of their own. It goes together
// with CLAP_PARAM_IS_STEPPED and doesn't replace it.
constexpr std::uint32_t CLAP_PARAM_IS_ENUM = 65536;
struct clap_param_info {
    // Saved automation refers to a parameter by this id, so it has to stay the same from one
    // release to the next, even if the order of the list changes.
    clap_id id;
    std::uint32_t flags;
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
};
// Only get_info takes an index, from 0 to count - 1. The other calls name the parameter by its id,
// and the two numbers need not agree.
struct clap_plugin_params {
    std::uint32_t (*count)(const clap_plugin* plugin);
    bool (*get_info)(const clap_plugin* plugin, std::uint32_t param_index, clap_param_info* info);
    bool (*get_value)(const clap_plugin* plugin, clap_id param_id, double* value);
    // size is the room in display, terminating zero included, so a longer text has to be cut to
    // fit.
    bool (*value_to_text)(const clap_plugin* plugin, clap_id param_id, double value, char* display,
                          std::uint32_t size);
    bool (*text_to_value)(const clap_plugin* plugin, clap_id param_id, const char* display, double* value);
    // Carries parameter events in both directions when no process call is there to do it. It
    // doesn't run at the same time as process, but it may come on the audio thread while the
    // plug-in is active.
    void (*flush)(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
};

// "clap.state"
struct clap_ostream {
    void* ctx;
    // Returns the bytes written, or -1 on an error. A host may take fewer than asked: if 100 bytes
    // are offered and 60 are taken, the caller has to go on with the remaining 40. One call is not
    // enough for a save.
    std::int64_t (*write)(const clap_ostream* stream, const void* buffer, std::uint64_t size);
};
struct clap_istream {
    void* ctx;
    // Returns the bytes read, 0 at the end of the stream and -1 on an error. A short count is no
    // sign of the end, so a loader reads on until it gets 0 or has all it needs.
    std::int64_t (*read)(const clap_istream* stream, void* buffer, std::uint64_t size);
};
// Both calls report success as a bool, so a failed stream call inside them has to come out as
// false for the host to notice it.
struct clap_plugin_state {
    bool (*save)(const clap_plugin* plugin, const clap_ostream* stream);
    bool (*load)(const clap_plugin* plugin, const clap_istream* stream);
};

// "clap.latency"
struct clap_plugin_latency {
    std::uint32_t (*get)(const clap_plugin* plugin);
};

// "clap.params", host side
constexpr std::uint32_t CLAP_PARAM_RESCAN_VALUES = 1;
// Joined with CLAP_PARAM_RESCAN_VALUES it gives 3, for a change of both values and their texts.
constexpr std::uint32_t CLAP_PARAM_RESCAN_TEXT = 2;
struct clap_host_params {
    void (*rescan)(const clap_host* host, std::uint32_t flags);
    void (*clear)(const clap_host* host, clap_id param_id, std::uint32_t flags);
    // Asks the host to arrange a flush, or a process call in its place, so that changes made
    // outside of processing get through.
    void (*request_flush)(const clap_host* host);
};

// Preset discovery: a factory of providers that describe presets to an
// indexer, without an instance.
constexpr std::uint32_t CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0;
// The kind of a location, not a flag. It has the same value as IS_FACTORY_CONTENT below, but the
// two go into different fields of clap_preset_discovery_location.
constexpr std::uint32_t CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN = 1;
constexpr std::uint32_t CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT = 1;
constexpr std::uint32_t CLAP_PRESET_DISCOVERY_IS_USER_CONTENT = 2;
using clap_timestamp = std::uint64_t;

// Names a plug-in across formats: abi says which format the id belongs to, and it is "clap" for a
// CLAP plug-in.
struct clap_universal_plugin_id {
    const char* abi;
    const char* id;
};

struct clap_preset_discovery_provider_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
};

struct clap_preset_discovery_filetype {
    const char* name;
    const char* description;
    // Written without the dot. An empty or null extension matches every file.
    const char* file_extension;
};

// A place for the indexer to look in. For FILE, location is a path to a file or a directory; for
// PLUGIN the presets are inside the binary, so there is no path to give.
struct clap_preset_discovery_location {
    std::uint32_t flags;
    const char* name;
    std::uint32_t kind;
    const char* location; // null for PLUGIN
};

struct clap_preset_discovery_soundpack {
    std::uint32_t flags;
    const char* id;
    const char* name;
    const char* description;
    const char* homepage_url;
    const char* vendor;
    const char* image_path;
    clap_timestamp release_timestamp;
};

// The indexer's side of a get_metadata call. The provider opens a preset with begin_preset, and
// the calls after it describe that preset until the next begin_preset.
struct clap_preset_discovery_metadata_receiver {
    void* receiver_data;
    void (*on_error)(const clap_preset_discovery_metadata_receiver* receiver, std::int32_t os_error,
                     const char* error_message);
    // load_key tells apart several presets at one location and comes back later in from_location.
    // A false result asks the provider to stop.
    bool (*begin_preset)(const clap_preset_discovery_metadata_receiver* receiver, const char* name,
                         const char* load_key);
    void (*add_plugin_id)(const clap_preset_discovery_metadata_receiver* receiver,
                          const clap_universal_plugin_id* plugin_id);
    void (*set_soundpack_id)(const clap_preset_discovery_metadata_receiver* receiver, const char* soundpack_id);
    void (*set_flags)(const clap_preset_discovery_metadata_receiver* receiver, std::uint32_t flags);
    void (*add_creator)(const clap_preset_discovery_metadata_receiver* receiver, const char* creator);
    void (*set_description)(const clap_preset_discovery_metadata_receiver* receiver, const char* description);
    void (*set_timestamps)(const clap_preset_discovery_metadata_receiver* receiver, clap_timestamp creation_time,
                           clap_timestamp modification_time);
    void (*add_feature)(const clap_preset_discovery_metadata_receiver* receiver, const char* feature);
    void (*add_extra_info)(const clap_preset_discovery_metadata_receiver* receiver, const char* key,
                           const char* value);
};

// Given to a provider when it is created. The provider announces its file types, locations and
// soundpacks through the declare calls from within its own init.
struct clap_preset_discovery_indexer {
    clap_version_t clap_version;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    void* indexer_data;
    bool (*declare_filetype)(const clap_preset_discovery_indexer* indexer,
                             const clap_preset_discovery_filetype* filetype);
    bool (*declare_location)(const clap_preset_discovery_indexer* indexer,
                             const clap_preset_discovery_location* location);
    bool (*declare_soundpack)(const clap_preset_discovery_indexer* indexer,
                              const clap_preset_discovery_soundpack* soundpack);
    const void* (*get_extension)(const clap_preset_discovery_indexer* indexer, const char* extension_id);
};

// Made by the factory and freed through its own destroy. After init, the indexer calls
// get_metadata for each location or file it finds, and the provider answers through the receiver
// it is passed.
struct clap_preset_discovery_provider {
    const clap_preset_discovery_provider_descriptor* desc;
    void* provider_data;
    bool (*init)(const clap_preset_discovery_provider* provider);
    void (*destroy)(const clap_preset_discovery_provider* provider);
    bool (*get_metadata)(const clap_preset_discovery_provider* provider, std::uint32_t location_kind,
                         const char* location, const clap_preset_discovery_metadata_receiver* metadata_receiver);
    const void* (*get_extension)(const clap_preset_discovery_provider* provider, const char* extension_id);
};

struct clap_preset_discovery_factory {
    std::uint32_t (*count)(const clap_preset_discovery_factory* factory);
    const clap_preset_discovery_provider_descriptor* (*get_descriptor)(const clap_preset_discovery_factory* factory,
                                                                       std::uint32_t index);
    const clap_preset_discovery_provider* (*create)(const clap_preset_discovery_factory* factory,
                                                    const clap_preset_discovery_indexer* indexer,
                                                    const char* provider_id);
};

// "clap.preset-load"
struct clap_plugin_preset_load {
    // The same kind, location and load_key that discovery reported. After loading, the plug-in
    // tells the host through loaded, or through on_error if it failed.
    bool (*from_location)(const clap_plugin* plugin, std::uint32_t location_kind, const char* location,
                          const char* load_key);
};
struct clap_host_preset_load {
    void (*on_error)(const clap_host* host, std::uint32_t location_kind, const char* location, const char* load_key,
                     std::int32_t os_error, const char* msg);
    void (*loaded)(const clap_host* host, std::uint32_t location_kind, const char* location, const char* load_key);
};

// "clap.gui": embedded X11 windows.
struct clap_window {
    // Says which member of the union is valid: with "x11" it is x11, a window id and not a
    // pointer. The strings have to be compared by content.
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};
struct clap_gui_resize_hints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    std::uint32_t aspect_ratio_width;
    std::uint32_t aspect_ratio_height;
};
// For an embedded window the calls run create, set_scale, get_size, set_parent and show, with
// destroy at the end. set_transient and suggest_title are meant for floating windows.
struct clap_plugin_gui {
    bool (*is_api_supported)(const clap_plugin* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api)(const clap_plugin* plugin, const char** api, bool* is_floating);
    bool (*create)(const clap_plugin* plugin, const char* api, bool is_floating);
    void (*destroy)(const clap_plugin* plugin);
    bool (*set_scale)(const clap_plugin* plugin, double scale);
    bool (*get_size)(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*can_resize)(const clap_plugin* plugin);
    bool (*get_resize_hints)(const clap_plugin* plugin, clap_gui_resize_hints* hints);
    // Both pointers are read and written: the host puts in a wished size and gets back the nearest
    // one the editor can take, which it then hands to set_size.
    bool (*adjust_size)(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*set_size)(const clap_plugin* plugin, std::uint32_t width, std::uint32_t height);
    bool (*set_parent)(const clap_plugin* plugin, const clap_window* window);
    bool (*set_transient)(const clap_plugin* plugin, const clap_window* window);
    void (*suggest_title)(const clap_plugin* plugin, const char* title);
    bool (*show)(const clap_plugin* plugin);
    bool (*hide)(const clap_plugin* plugin);
};
struct clap_host_gui {
    void (*resize_hints_changed)(const clap_host* host);
    bool (*request_resize)(const clap_host* host, std::uint32_t width, std::uint32_t height);
    bool (*request_show)(const clap_host* host);
    bool (*request_hide)(const clap_host* host);
    // With was_destroyed true, the window is already gone, and the host answers by calling the
    // plug-in's destroy from the gui table.
    void (*closed)(const clap_host* host, bool was_destroyed);
};

// "clap.timer-support" and "clap.posix-fd-support": the host's main loop.
struct clap_plugin_timer_support {
    void (*on_timer)(const clap_plugin* plugin, clap_id timer_id);
};
struct clap_host_timer_support {
    // The host picks the id and returns it through timer_id. It has to be kept, both to tell
    // timers apart in on_timer and to unregister this one.
    bool (*register_timer)(const clap_host* host, std::uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer)(const clap_host* host, clap_id timer_id);
};
using clap_posix_fd_flags_t = std::uint32_t;
constexpr clap_posix_fd_flags_t CLAP_POSIX_FD_READ = 1;
// Bits again: waiting for reading and errors is 1 + 4 = 5. The same bits come back in on_fd to say
// what happened.
constexpr clap_posix_fd_flags_t CLAP_POSIX_FD_WRITE = 2;
constexpr clap_posix_fd_flags_t CLAP_POSIX_FD_ERROR = 4;
struct clap_plugin_posix_fd_support {
    void (*on_fd)(const clap_plugin* plugin, int fd, clap_posix_fd_flags_t flags);
};
struct clap_host_posix_fd_support {
    bool (*register_fd)(const clap_host* host, int fd, clap_posix_fd_flags_t flags);
    bool (*modify_fd)(const clap_host* host, int fd, clap_posix_fd_flags_t flags);
    // To be called before the descriptor is closed, or the host's loop would go on watching a
    // number the system may give to another file.
    bool (*unregister_fd)(const clap_host* host, int fd);
};

// The gestures that bracket an edit.
constexpr std::uint16_t CLAP_EVENT_PARAM_GESTURE_BEGIN = 7;
constexpr std::uint16_t CLAP_EVENT_PARAM_GESTURE_END = 8;
// Used for both the begin and the end: the type in the header tells which it is. Value events for
// the same param_id go between the two, so that the host can record them as one movement.
struct clap_event_param_gesture {
    clap_event_header header;
    clap_id param_id;
};

} // extern "C"

namespace clap_abi_checks {
// Fails the build when a field isn't at the given offset, and the message names it, as in
// "clap_plugin.init". The outer brackets on offset keep an expression passed there whole.
#define ORBASIL_CLAP_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)
static_assert(sizeof(clap_version_t) == 12 && alignof(clap_version_t) == 4);
// 12 bytes of version, 4 of padding and three pointers of 8 give 40.
static_assert(sizeof(clap_plugin_entry) == 40);
ORBASIL_CLAP_AT(clap_plugin_entry, init, 16);
ORBASIL_CLAP_AT(clap_plugin_entry, deinit, 24);
ORBASIL_CLAP_AT(clap_plugin_entry, get_factory, 32);
static_assert(sizeof(clap_plugin_factory) == 24);
ORBASIL_CLAP_AT(clap_plugin_factory, get_plugin_descriptor, 8);
ORBASIL_CLAP_AT(clap_plugin_factory, create_plugin, 16);
static_assert(sizeof(clap_plugin_descriptor) == 88);
ORBASIL_CLAP_AT(clap_plugin_descriptor, id, 16);
ORBASIL_CLAP_AT(clap_plugin_descriptor, name, 24);
ORBASIL_CLAP_AT(clap_plugin_descriptor, vendor, 32);
ORBASIL_CLAP_AT(clap_plugin_descriptor, url, 40);
ORBASIL_CLAP_AT(clap_plugin_descriptor, manual_url, 48);
ORBASIL_CLAP_AT(clap_plugin_descriptor, support_url, 56);
ORBASIL_CLAP_AT(clap_plugin_descriptor, version, 64);
ORBASIL_CLAP_AT(clap_plugin_descriptor, description, 72);
ORBASIL_CLAP_AT(clap_plugin_descriptor, features, 80);
static_assert(sizeof(clap_host) == 88);
ORBASIL_CLAP_AT(clap_host, host_data, 16);
ORBASIL_CLAP_AT(clap_host, name, 24);
ORBASIL_CLAP_AT(clap_host, vendor, 32);
ORBASIL_CLAP_AT(clap_host, url, 40);
ORBASIL_CLAP_AT(clap_host, version, 48);
ORBASIL_CLAP_AT(clap_host, get_extension, 56);
ORBASIL_CLAP_AT(clap_host, request_restart, 64);
ORBASIL_CLAP_AT(clap_host, request_process, 72);
ORBASIL_CLAP_AT(clap_host, request_callback, 80);
static_assert(sizeof(clap_plugin) == 96);
ORBASIL_CLAP_AT(clap_plugin, plugin_data, 8);
ORBASIL_CLAP_AT(clap_plugin, init, 16);
ORBASIL_CLAP_AT(clap_plugin, destroy, 24);
ORBASIL_CLAP_AT(clap_plugin, activate, 32);
ORBASIL_CLAP_AT(clap_plugin, deactivate, 40);
ORBASIL_CLAP_AT(clap_plugin, start_processing, 48);
ORBASIL_CLAP_AT(clap_plugin, stop_processing, 56);
ORBASIL_CLAP_AT(clap_plugin, reset, 64);
ORBASIL_CLAP_AT(clap_plugin, process, 72);
ORBASIL_CLAP_AT(clap_plugin, get_extension, 80);
ORBASIL_CLAP_AT(clap_plugin, on_main_thread, 88);
static_assert(sizeof(clap_process) == 64);
// steady_time fills the first 8 bytes. frames_count then ends at 12, and 4 bytes of padding bring
// the transport pointer to 16.
ORBASIL_CLAP_AT(clap_process, frames_count, 8);
ORBASIL_CLAP_AT(clap_process, transport, 16);
ORBASIL_CLAP_AT(clap_process, audio_inputs, 24);
ORBASIL_CLAP_AT(clap_process, audio_outputs, 32);
ORBASIL_CLAP_AT(clap_process, audio_inputs_count, 40);
ORBASIL_CLAP_AT(clap_process, audio_outputs_count, 44);
ORBASIL_CLAP_AT(clap_process, in_events, 48);
ORBASIL_CLAP_AT(clap_process, out_events, 56);
static_assert(sizeof(clap_audio_buffer) == 32);
ORBASIL_CLAP_AT(clap_audio_buffer, data64, 8);
ORBASIL_CLAP_AT(clap_audio_buffer, channel_count, 16);
ORBASIL_CLAP_AT(clap_audio_buffer, latency, 20);
ORBASIL_CLAP_AT(clap_audio_buffer, constant_mask, 24);
static_assert(sizeof(clap_event_header) == 16 && alignof(clap_event_header) == 4);
ORBASIL_CLAP_AT(clap_event_header, time, 4);
ORBASIL_CLAP_AT(clap_event_header, space_id, 8);
ORBASIL_CLAP_AT(clap_event_header, type, 10);
ORBASIL_CLAP_AT(clap_event_header, flags, 12);
static_assert(sizeof(clap_event_param_value) == 56 && alignof(clap_event_param_value) == 8);
ORBASIL_CLAP_AT(clap_event_param_value, param_id, 16);
ORBASIL_CLAP_AT(clap_event_param_value, cookie, 24);
// After cookie at 24, note_id takes 32 to 35 and the 16-bit fields sit at 36, 38 and 40. Six bytes
// of padding then bring the double to 48.
ORBASIL_CLAP_AT(clap_event_param_value, note_id, 32);
ORBASIL_CLAP_AT(clap_event_param_value, port_index, 36);
ORBASIL_CLAP_AT(clap_event_param_value, channel, 38);
ORBASIL_CLAP_AT(clap_event_param_value, key, 40);
ORBASIL_CLAP_AT(clap_event_param_value, value, 48);
static_assert(sizeof(clap_input_events) == 24 && sizeof(clap_output_events) == 16);
ORBASIL_CLAP_AT(clap_input_events, size, 8);
ORBASIL_CLAP_AT(clap_input_events, get, 16);
ORBASIL_CLAP_AT(clap_output_events, try_push, 8);
static_assert(sizeof(clap_audio_port_info) == 288);
ORBASIL_CLAP_AT(clap_audio_port_info, name, 4);
// 4 bytes of id and 256 of name give 260. The pointer further down needs a multiple of 8, so it
// moves from 268 to 272.
ORBASIL_CLAP_AT(clap_audio_port_info, flags, 260);
ORBASIL_CLAP_AT(clap_audio_port_info, channel_count, 264);
ORBASIL_CLAP_AT(clap_audio_port_info, port_type, 272);
ORBASIL_CLAP_AT(clap_audio_port_info, in_place_pair, 280);
static_assert(sizeof(clap_plugin_audio_ports) == 16);
static_assert(sizeof(clap_param_info) == 1320);
ORBASIL_CLAP_AT(clap_param_info, flags, 4);
ORBASIL_CLAP_AT(clap_param_info, cookie, 8);
ORBASIL_CLAP_AT(clap_param_info, name, 16);
ORBASIL_CLAP_AT(clap_param_info, module, 272);
// The text arrays set this number: name starts at 16 and module at 16 + 256 = 272, so the first
// double comes at 272 + 1024 = 1296.
ORBASIL_CLAP_AT(clap_param_info, min_value, 1296);
ORBASIL_CLAP_AT(clap_param_info, max_value, 1304);
ORBASIL_CLAP_AT(clap_param_info, default_value, 1312);
static_assert(sizeof(clap_plugin_params) == 48);
ORBASIL_CLAP_AT(clap_plugin_params, get_info, 8);
ORBASIL_CLAP_AT(clap_plugin_params, get_value, 16);
ORBASIL_CLAP_AT(clap_plugin_params, value_to_text, 24);
ORBASIL_CLAP_AT(clap_plugin_params, text_to_value, 32);
ORBASIL_CLAP_AT(clap_plugin_params, flush, 40);
static_assert(sizeof(clap_ostream) == 16 && sizeof(clap_istream) == 16);
ORBASIL_CLAP_AT(clap_ostream, write, 8);
ORBASIL_CLAP_AT(clap_istream, read, 8);
static_assert(sizeof(clap_plugin_state) == 16 && sizeof(clap_plugin_latency) == 8);
static_assert(sizeof(clap_host_params) == 24);
ORBASIL_CLAP_AT(clap_host_params, clear, 8);
ORBASIL_CLAP_AT(clap_host_params, request_flush, 16);
static_assert(sizeof(clap_universal_plugin_id) == 16);
ORBASIL_CLAP_AT(clap_universal_plugin_id, id, 8);
static_assert(sizeof(clap_preset_discovery_provider_descriptor) == 40);
ORBASIL_CLAP_AT(clap_preset_discovery_provider_descriptor, id, 16);
ORBASIL_CLAP_AT(clap_preset_discovery_provider_descriptor, name, 24);
ORBASIL_CLAP_AT(clap_preset_discovery_provider_descriptor, vendor, 32);
static_assert(sizeof(clap_preset_discovery_filetype) == 24);
ORBASIL_CLAP_AT(clap_preset_discovery_filetype, description, 8);
ORBASIL_CLAP_AT(clap_preset_discovery_filetype, file_extension, 16);
static_assert(sizeof(clap_preset_discovery_location) == 32);
ORBASIL_CLAP_AT(clap_preset_discovery_location, name, 8);
ORBASIL_CLAP_AT(clap_preset_discovery_location, kind, 16);
// kind ends at 20, and padding moves this pointer to 24.
ORBASIL_CLAP_AT(clap_preset_discovery_location, location, 24);
static_assert(sizeof(clap_preset_discovery_soundpack) == 64);
ORBASIL_CLAP_AT(clap_preset_discovery_soundpack, id, 8);
ORBASIL_CLAP_AT(clap_preset_discovery_soundpack, image_path, 48);
ORBASIL_CLAP_AT(clap_preset_discovery_soundpack, release_timestamp, 56);
static_assert(sizeof(clap_preset_discovery_metadata_receiver) == 88);
ORBASIL_CLAP_AT(clap_preset_discovery_metadata_receiver, on_error, 8);
ORBASIL_CLAP_AT(clap_preset_discovery_metadata_receiver, begin_preset, 16);
ORBASIL_CLAP_AT(clap_preset_discovery_metadata_receiver, add_plugin_id, 24);
ORBASIL_CLAP_AT(clap_preset_discovery_metadata_receiver, set_soundpack_id, 32);
ORBASIL_CLAP_AT(clap_preset_discovery_metadata_receiver, set_flags, 40);
ORBASIL_CLAP_AT(clap_preset_discovery_metadata_receiver, add_creator, 48);
ORBASIL_CLAP_AT(clap_preset_discovery_metadata_receiver, set_description, 56);
ORBASIL_CLAP_AT(clap_preset_discovery_metadata_receiver, set_timestamps, 64);
ORBASIL_CLAP_AT(clap_preset_discovery_metadata_receiver, add_feature, 72);
ORBASIL_CLAP_AT(clap_preset_discovery_metadata_receiver, add_extra_info, 80);
static_assert(sizeof(clap_preset_discovery_indexer) == 88);
ORBASIL_CLAP_AT(clap_preset_discovery_indexer, name, 16);
ORBASIL_CLAP_AT(clap_preset_discovery_indexer, vendor, 24);
ORBASIL_CLAP_AT(clap_preset_discovery_indexer, url, 32);
ORBASIL_CLAP_AT(clap_preset_discovery_indexer, version, 40);
ORBASIL_CLAP_AT(clap_preset_discovery_indexer, indexer_data, 48);
ORBASIL_CLAP_AT(clap_preset_discovery_indexer, declare_filetype, 56);
ORBASIL_CLAP_AT(clap_preset_discovery_indexer, declare_location, 64);
ORBASIL_CLAP_AT(clap_preset_discovery_indexer, declare_soundpack, 72);
ORBASIL_CLAP_AT(clap_preset_discovery_indexer, get_extension, 80);
static_assert(sizeof(clap_preset_discovery_provider) == 48);
ORBASIL_CLAP_AT(clap_preset_discovery_provider, provider_data, 8);
ORBASIL_CLAP_AT(clap_preset_discovery_provider, init, 16);
ORBASIL_CLAP_AT(clap_preset_discovery_provider, destroy, 24);
ORBASIL_CLAP_AT(clap_preset_discovery_provider, get_metadata, 32);
ORBASIL_CLAP_AT(clap_preset_discovery_provider, get_extension, 40);
static_assert(sizeof(clap_preset_discovery_factory) == 24);
ORBASIL_CLAP_AT(clap_preset_discovery_factory, get_descriptor, 8);
ORBASIL_CLAP_AT(clap_preset_discovery_factory, create, 16);
static_assert(sizeof(clap_plugin_preset_load) == 8 && sizeof(clap_host_preset_load) == 16);
ORBASIL_CLAP_AT(clap_host_preset_load, loaded, 8);
static_assert(sizeof(clap_window) == 16 && alignof(clap_window) == 8);
ORBASIL_CLAP_AT(clap_window, x11, 8);
static_assert(sizeof(clap_gui_resize_hints) == 12 && alignof(clap_gui_resize_hints) == 4);
// The three bools take one byte each, at 0, 1 and 2. One byte of padding follows, and the first
// 32-bit number starts at 4.
ORBASIL_CLAP_AT(clap_gui_resize_hints, can_resize_vertically, 1);
ORBASIL_CLAP_AT(clap_gui_resize_hints, preserve_aspect_ratio, 2);
ORBASIL_CLAP_AT(clap_gui_resize_hints, aspect_ratio_width, 4);
ORBASIL_CLAP_AT(clap_gui_resize_hints, aspect_ratio_height, 8);
// Fifteen function pointers of 8 bytes. A missing or extra slot changes this total.
static_assert(sizeof(clap_plugin_gui) == 120);
ORBASIL_CLAP_AT(clap_plugin_gui, get_preferred_api, 8);
ORBASIL_CLAP_AT(clap_plugin_gui, create, 16);
ORBASIL_CLAP_AT(clap_plugin_gui, destroy, 24);
ORBASIL_CLAP_AT(clap_plugin_gui, set_scale, 32);
ORBASIL_CLAP_AT(clap_plugin_gui, get_size, 40);
ORBASIL_CLAP_AT(clap_plugin_gui, can_resize, 48);
ORBASIL_CLAP_AT(clap_plugin_gui, get_resize_hints, 56);
ORBASIL_CLAP_AT(clap_plugin_gui, adjust_size, 64);
ORBASIL_CLAP_AT(clap_plugin_gui, set_size, 72);
ORBASIL_CLAP_AT(clap_plugin_gui, set_parent, 80);
ORBASIL_CLAP_AT(clap_plugin_gui, set_transient, 88);
ORBASIL_CLAP_AT(clap_plugin_gui, suggest_title, 96);
ORBASIL_CLAP_AT(clap_plugin_gui, show, 104);
ORBASIL_CLAP_AT(clap_plugin_gui, hide, 112);
static_assert(sizeof(clap_host_gui) == 40);
ORBASIL_CLAP_AT(clap_host_gui, request_resize, 8);
ORBASIL_CLAP_AT(clap_host_gui, request_show, 16);
ORBASIL_CLAP_AT(clap_host_gui, request_hide, 24);
ORBASIL_CLAP_AT(clap_host_gui, closed, 32);
static_assert(sizeof(clap_plugin_timer_support) == 8 && sizeof(clap_host_timer_support) == 16);
ORBASIL_CLAP_AT(clap_host_timer_support, unregister_timer, 8);
static_assert(sizeof(clap_plugin_posix_fd_support) == 8 && sizeof(clap_host_posix_fd_support) == 24);
ORBASIL_CLAP_AT(clap_host_posix_fd_support, modify_fd, 8);
ORBASIL_CLAP_AT(clap_host_posix_fd_support, unregister_fd, 16);
// 16 bytes of header and 4 of id. With no pointer or double inside, the struct keeps 4-byte
// alignment and has no padding at its end.
static_assert(sizeof(clap_event_param_gesture) == 20 && alignof(clap_event_param_gesture) == 4);
ORBASIL_CLAP_AT(clap_event_param_gesture, param_id, 16);
#undef ORBASIL_CLAP_AT
} // namespace clap_abi_checks

// Extension and factory ids.
#define CLAP_PLUGIN_FACTORY_ID "clap.plugin-factory"
// The ids are compared as strings, letter by letter, so a slip in one doesn't fail the build: the
// extension is just not found.
#define CLAP_EXT_AUDIO_PORTS "clap.audio-ports"
#define CLAP_EXT_PARAMS "clap.params"
#define CLAP_EXT_STATE "clap.state"
#define CLAP_EXT_LATENCY "clap.latency"
#define CLAP_EXT_GUI "clap.gui"
#define CLAP_EXT_TIMER_SUPPORT "clap.timer-support"
#define CLAP_EXT_POSIX_FD_SUPPORT "clap.posix-fd-support"
#define CLAP_WINDOW_API_X11 "x11"
// The draft ids are the same tables, for hosts built with 1.1.8 to 1.1.10.
#define CLAP_PRESET_DISCOVERY_FACTORY_ID "clap.preset-discovery-factory/2"
// The word "draft" stands after the slash here but before it in CLAP_EXT_PRESET_LOAD_COMPAT, so
// neither id can be formed from the other's pattern.
#define CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT "clap.preset-discovery-factory/draft-2"
#define CLAP_EXT_PRESET_LOAD "clap.preset-load/2"
#define CLAP_EXT_PRESET_LOAD_COMPAT "clap.preset-load.draft/2"
