/*
 * Declares the C structures and constants through which a CLAP host and this plug-in module call
 * each other. The host finds the exported entry, calls its init, then asks get_factory for the
 * factory by its id string. The factory lists descriptors and builds plug-in instances for a given
 * host. The host then drives each instance through the function pointers in clap_plugin, and
 * reaches optional features such as audio ports by asking get_extension with an id string. Every
 * function takes a pointer to its own table first, so one set of functions can serve many
 * instances. The extern "C" block keeps names and layouts unmangled when compiled as C++.
 */
#pragma once

// The part of the CLAP 1.x plug-in ABI that Morvelle2 uses, written from CLAP's
// public documentation: the entry point, the plug-in factory, the plug-in
// descriptor and instance, the audio-ports extension and the process call.
// Names and layouts are CLAP's own, so any CLAP host sees exactly these structures.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct clap_version
    {
        uint32_t major;
        uint32_t minor;
        uint32_t revision;
    } clap_version_t;

// The ABI version this plug-in is written against; hosts accept any 1.x.
#define CLAP_VERSION_INIT \
    {                     \
        1, 1, 0           \
    }

    // Only the major number is checked: {1,1,0} and {2,0,0} both pass, {0,9,9} fails, and minor
    // and revision are ignored; factoryCreate uses this to vet the host's version.
    static inline bool clap_version_is_compatible (clap_version_t v)
    {
        return v.major >= 1;
    }

    typedef uint32_t clap_id;
// All bits set (4294967295) is reserved to mean no id, so a real port or plug-in id must never
// take this value.
#define CLAP_INVALID_ID UINT32_MAX
// The fixed length of name arrays such as clap_audio_port_info::name, including the terminating
// zero, so at most 255 characters fit.
#define CLAP_NAME_SIZE 256

    //============================================================================== host
    typedef struct clap_host
    {
        clap_version_t clap_version;
        // Opaque to the plug-in; it belongs to the host.
        void* host_data;
        const char* name;
        const char* vendor;
        const char* url;
        const char* version;
        const void* (*get_extension) (const struct clap_host* host, const char* extension_id);
        void (*request_restart) (const struct clap_host* host);
        void (*request_process) (const struct clap_host* host);
        void (*request_callback) (const struct clap_host* host);
    } clap_host_t;

    //============================================================================== process
    // Only passed through by Morvelle2, which reads neither transport nor events.
    typedef struct clap_event_transport clap_event_transport_t;
    typedef struct clap_input_events clap_input_events_t;
    typedef struct clap_output_events clap_output_events_t;

    typedef struct clap_audio_buffer
    {
        // Both arrays hold one channel pointer per channel, channel_count entries each; Morvelle2
        // reads and writes only data32.
        float** data32;
        double** data64;
        uint32_t channel_count;
        uint32_t latency;
        // One bit per channel, set when that channel holds a single constant value throughout the
        // block.
        uint64_t constant_mask;
    } clap_audio_buffer_t;

    typedef struct clap_process
    {
        int64_t steady_time;
        // Samples per channel in every buffer for this one call.
        uint32_t frames_count;
        const clap_event_transport_t* transport;
        const clap_audio_buffer_t* audio_inputs;
        clap_audio_buffer_t* audio_outputs;
        uint32_t audio_inputs_count;
        uint32_t audio_outputs_count;
        const clap_input_events_t* in_events;
        const clap_output_events_t* out_events;
    } clap_process_t;

    // The value process returns; Morvelle2 returns only CLAP_PROCESS_ERROR or
    // CLAP_PROCESS_CONTINUE.
    typedef int32_t clap_process_status;
    enum
    {
        CLAP_PROCESS_ERROR = 0,
        CLAP_PROCESS_CONTINUE = 1,
        CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
        CLAP_PROCESS_TAIL = 3,
        CLAP_PROCESS_SLEEP = 4,
    };

    //============================================================================== plug-in
    typedef struct clap_plugin_descriptor
    {
        clap_version_t clap_version;
        const char* id;
        const char* name;
        const char* vendor;
        const char* url;
        const char* manual_url;
        const char* support_url;
        const char* version;
        const char* description;
        const char* const* features; // null-terminated
    } clap_plugin_descriptor_t;

    typedef struct clap_plugin
    {
        const clap_plugin_descriptor_t* desc;
        // The plug-in's own pointer, untouched by the host; Morvelle2 points it back at the
        // Instance that holds this struct.
        void* plugin_data;
        bool (*init) (const struct clap_plugin* plugin);
        void (*destroy) (const struct clap_plugin* plugin);
        // The sample rate and the smallest and largest frames_count the host promises for later
        // process calls.
        bool (*activate) (const struct clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
                          uint32_t max_frames_count);
        void (*deactivate) (const struct clap_plugin* plugin);
        bool (*start_processing) (const struct clap_plugin* plugin);
        void (*stop_processing) (const struct clap_plugin* plugin);
        void (*reset) (const struct clap_plugin* plugin);
        clap_process_status (*process) (const struct clap_plugin* plugin, const clap_process_t* process);
        const void* (*get_extension) (const struct clap_plugin* plugin, const char* id);
        void (*on_main_thread) (const struct clap_plugin* plugin);
    } clap_plugin_t;

//============================================================================== factory
#define CLAP_PLUGIN_FACTORY_ID "clap.plugin-factory"

    typedef struct clap_plugin_factory
    {
        uint32_t (*get_plugin_count) (const struct clap_plugin_factory* factory);
        const clap_plugin_descriptor_t* (*get_plugin_descriptor) (const struct clap_plugin_factory* factory,
                                                                  uint32_t index);
        // Returns null when the id or host is rejected; the caller then owns the instance until it
        // calls destroy.
        const clap_plugin_t* (*create_plugin) (const struct clap_plugin_factory* factory,
                                               const clap_host_t* host, const char* plugin_id);
    } clap_plugin_factory_t;

    //============================================================================== entry
    typedef struct clap_plugin_entry
    {
        clap_version_t clap_version;
        bool (*init) (const char* plugin_path);
        void (*deinit) (void);
        // Returns the table matching the id string, or null for ids the module does not offer.
        const void* (*get_factory) (const char* factory_id);
    } clap_plugin_entry_t;

//============================================================================== audio ports
#define CLAP_EXT_AUDIO_PORTS "clap.audio-ports"
#define CLAP_PORT_MONO "mono"
#define CLAP_PORT_STEREO "stereo"

    enum
    {
        // Single bits, so flags combine with bitwise OR.
        CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
        CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
        CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
        CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
    };

    typedef struct clap_audio_port_info
    {
        clap_id id;
        char name[CLAP_NAME_SIZE];
        uint32_t flags;
        uint32_t channel_count;
        const char* port_type;
        // The id of the port on the other side that may share its buffer, or CLAP_INVALID_ID when
        // there is none.
        clap_id in_place_pair;
    } clap_audio_port_info_t;

    typedef struct clap_plugin_audio_ports
    {
        // Called separately for inputs and outputs; get is then asked for indices 0 to count-1 of
        // that side.
        uint32_t (*count) (const clap_plugin_t* plugin, bool is_input);
        bool (*get) (const clap_plugin_t* plugin, uint32_t index, bool is_input,
                     clap_audio_port_info_t* info);
    } clap_plugin_audio_ports_t;

#ifdef __cplusplus
}
#endif
