// Morvelle2 as a CLAP plug-in: one stereo in, one stereo out, the shared soft-clip
// curve at its default drive. The module exports only `clap_entry`.

#include "ClapAbi.h"
#include "Morvelle2Dsp.h"

#include <cstring>
#include <new>

namespace
{
// The trailing nullptr ends the list, since readers of the descriptor's features stop at the first
// null.
const char* const features[] = { "audio-effect", "distortion", "stereo", nullptr };

// One static descriptor shared by every instance; its id is the string factoryCreate compares
// against.
const clap_plugin_descriptor_t descriptor = {
    CLAP_VERSION_INIT,
    MORVELLE2_CLAP_ID,
    MORVELLE2_NAME,
    MORVELLE2_VENDOR,
    MORVELLE2_VENDOR_URL,
    "", // manual
    "", // support
    MORVELLE2_VERSION,
    MORVELLE2_DESCRIPTION,
    features,
};

constexpr uint32_t channelCount = 2;
constexpr clap_id mainPortId = 0;

// The host only ever sees the address of plugin; plugin_data points back at the enclosing Instance
// so each callback can recover it. The active flag is set by activate and cleared by deactivate,
// and process refuses to run while it is false.
struct Instance
{
    clap_plugin_t plugin;
    bool active = false;
};

// Only valid for tables built by factoryCreate, where plugin_data is the Instance itself.
Instance& instanceOf (const clap_plugin_t* plugin)
{
    return *static_cast<Instance*> (plugin->plugin_data);
}

//============================================================================== audio ports
uint32_t audioPortsCount (const clap_plugin_t*, bool)
{
    // Same answer for both sides: one input port and one output port.
    return 1;
}

bool audioPortsGet (const clap_plugin_t*, uint32_t index, bool isInput, clap_audio_port_info_t* info)
{
    if (index != 0 || info == nullptr)
        return false;

    info->id = mainPortId;
    // Zeroing first and copying at most size-1 bytes keeps the name terminated.
    std::memset (info->name, 0, sizeof (info->name));
    std::strncpy (info->name, isInput ? "Input" : "Output", sizeof (info->name) - 1);
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = channelCount;
    info->port_type = CLAP_PORT_STEREO;
    // Input and output both use id 0, so each names the other as its in-place pair.
    info->in_place_pair = mainPortId;
    return true;
}

const clap_plugin_audio_ports_t audioPorts = { audioPortsCount, audioPortsGet };

//============================================================================== plug-in
bool pluginInit (const clap_plugin_t*)
{
    return true;
}

void pluginDestroy (const clap_plugin_t* plugin)
{
    // Frees the Instance allocated in factoryCreate; the table the host holds is gone afterwards.
    delete &instanceOf (plugin);
}

bool pluginActivate (const clap_plugin_t* plugin, double, uint32_t, uint32_t)
{
    instanceOf (plugin).active = true;
    return true;
}

void pluginDeactivate (const clap_plugin_t* plugin)
{
    instanceOf (plugin).active = false;
}

bool pluginStartProcessing (const clap_plugin_t*)
{
    return true;
}

void pluginStopProcessing (const clap_plugin_t*) {}

void pluginReset (const clap_plugin_t*) {}

clap_process_status pluginProcess (const clap_plugin_t* plugin, const clap_process_t* process)
{
    if (!instanceOf (plugin).active || process == nullptr || process->audio_inputs_count < 1
        || process->audio_outputs_count < 1)
        return CLAP_PROCESS_ERROR;

    const auto& input = process->audio_inputs[0];
    auto& output = process->audio_outputs[0];

    if (input.data32 == nullptr || output.data32 == nullptr)
        return CLAP_PROCESS_ERROR;

    const auto frames = process->frames_count;

    // Driven by the output's channel count: with a mono input and stereo output, channel 0 is
    // shaped and channel 1 is zeroed.
    for (uint32_t channel = 0; channel < output.channel_count; ++channel)
    {
        float* out = output.data32[channel];

        // Surplus outputs get silence rather than whatever the host left in them.
        if (channel >= input.channel_count)
        {
            std::memset (out, 0, frames * sizeof (float));
            continue;
        }

        const float* in = input.data32[channel];

        // Each sample is read before the same index is written, so in and out may point at one
        // shared buffer.
        for (uint32_t i = 0; i < frames; ++i)
            out[i] = morvelle2::shape (in[i], morvelle2::defaultDrive);
    }

    // Every channel was rewritten sample by sample, so none is reported as constant.
    output.constant_mask = 0;
    return CLAP_PROCESS_CONTINUE;
}

const void* pluginGetExtension (const clap_plugin_t*, const char* id)
{
    if (id != nullptr && std::strcmp (id, CLAP_EXT_AUDIO_PORTS) == 0)
        return &audioPorts;

    return nullptr;
}

void pluginOnMainThread (const clap_plugin_t*) {}

//============================================================================== factory
uint32_t factoryPluginCount (const clap_plugin_factory_t*)
{
    return 1;
}

const clap_plugin_descriptor_t* factoryDescriptor (const clap_plugin_factory_t*, uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}

const clap_plugin_t* factoryCreate (const clap_plugin_factory_t*, const clap_host_t* host,
                                    const char* pluginId)
{
    // Rejects a null host, a host below major version 1, and any id other than the descriptor's.
    if (host == nullptr || !clap_version_is_compatible (host->clap_version) || pluginId == nullptr
        || std::strcmp (pluginId, descriptor.id) != 0)
        return nullptr;

    // Allocation failure yields nullptr instead of an exception, which must not cross the C
    // interface.
    auto* instance = new (std::nothrow) Instance();

    if (instance == nullptr)
        return nullptr;

    instance->plugin = {
        &descriptor,
        instance,
        pluginInit,
        pluginDestroy,
        pluginActivate,
        pluginDeactivate,
        pluginStartProcessing,
        pluginStopProcessing,
        pluginReset,
        pluginProcess,
        pluginGetExtension,
        pluginOnMainThread,
    };
    return &instance->plugin;
}

const clap_plugin_factory_t factory = { factoryPluginCount, factoryDescriptor, factoryCreate };

//============================================================================== entry
bool entryInit (const char*)
{
    return true;
}

void entryDeinit() {}

const void* entryGetFactory (const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &factory;

    return nullptr;
}
} // namespace

// Default visibility keeps clap_entry findable by name once the module is loaded.
extern "C" __attribute__ ((visibility ("default"))) const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION_INIT,
    entryInit,
    entryDeinit,
    entryGetFactory,
};
