// The CLAP file as a CLAP host uses it: dlopen, clap_entry, the plug-in factory,
// one instance through its life cycle, and a block of audio.

#include "ClapAbi.h"
#include "PayloadTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

using namespace payload_test;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// The host handed to create_plugin: get_extension answers null for every id, so the plug-in sees
// no host extensions, and the three request callbacks do nothing.
const clap_host_t host = {
    CLAP_VERSION_INIT,
    nullptr,
    "payload test",
    "Kestrix",
    "https://example.com",
    "1.0",
    [] (const clap_host_t*, const char*) -> const void* { return nullptr; },
    [] (const clap_host_t*) {},
    [] (const clap_host_t*) {},
    [] (const clap_host_t*) {},
};

class ClapHostTest : public testing::Test
{
protected:
    // Each step needs the one before it: unpack, then dlopen the .clap, look up clap_entry, check
    // its version, call init with the file path, and fetch the plug-in factory. Any failed ASSERT
    // stops SetUp there.
    void SetUp() override
    {
        const auto result = unpack ("clap.zip", folder.get());
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here instead of
        // mid-test. RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
        handle = dlopen (path().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << dlerror();

        entry = static_cast<const clap_plugin_entry_t*> (dlsym (handle, "clap_entry"));
        ASSERT_NE (entry, nullptr);
        ASSERT_TRUE (clap_version_is_compatible (entry->clap_version));
        ASSERT_TRUE (entry->init (path().toRawUTF8()));
        // Set only after init succeeds, so TearDown calls deinit only for a matching init.
        initialised = true;

        factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE (factory, nullptr);
    }

    void TearDown() override
    {
        // deinit runs before dlclose because entry points into the library that dlclose unmaps.
        if (initialised)
            entry->deinit();

        if (handle != nullptr)
            dlclose (handle);
    }

    juce::String path() const { return folder.get().getChildFile ("Morvelle2.clap").getFullPathName(); }

    ScratchFolder folder;
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    bool initialised = false;
    const clap_plugin_factory_t* factory = nullptr;
};
} // namespace

TEST_F (ClapHostTest, FactoryListsMorvelle2)
{
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    const auto* descriptor = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (descriptor, nullptr);

    EXPECT_TRUE (clap_version_is_compatible (descriptor->clap_version));
    EXPECT_STREQ (descriptor->id, MORVELLE2_CLAP_ID);
    EXPECT_STREQ (descriptor->name, "Morvelle2");
    EXPECT_STREQ (descriptor->vendor, "Tovrane");
    EXPECT_STREQ (descriptor->version, "2.3.0");

    juce::StringArray features;
    // The features list ends with a null pointer; a null list is treated as empty.
    for (auto* const* feature = descriptor->features; feature != nullptr && *feature != nullptr; ++feature)
        features.add (*feature);
    EXPECT_TRUE (features.contains ("audio-effect")) << features.joinIntoString (", ");

    // A second descriptor index, an unknown factory id and an unknown plug-in id must each give
    // null.
    EXPECT_EQ (factory->get_plugin_descriptor (factory, 1), nullptr);
    EXPECT_EQ (entry->get_factory ("clap.no-such-factory"), nullptr);
    EXPECT_EQ (factory->create_plugin (factory, &host, "com.example.not-morvelle2"), nullptr);
}

TEST_F (ClapHostTest, InstanceProcessesAudio)
{
    const auto* plugin = factory->create_plugin (factory, &host, MORVELLE2_CLAP_ID);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->init (plugin));

    const auto* ports =
        static_cast<const clap_plugin_audio_ports_t*> (plugin->get_extension (plugin, CLAP_EXT_AUDIO_PORTS));
    ASSERT_NE (ports, nullptr);

    // Each direction must expose exactly one stereo port flagged as main.
    for (const bool isInput : { true, false })
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        ASSERT_EQ (ports->count (plugin, isInput), 1u);
        clap_audio_port_info_t info{};
        ASSERT_TRUE (ports->get (plugin, 0, isInput, &info));
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        EXPECT_NE (info.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
    }

    // Activates with a frame range of 1 to blockSize, matching the 512-frame block processed
    // below.
    ASSERT_TRUE (plugin->activate (plugin, sampleRate, 1, blockSize));
    ASSERT_TRUE (plugin->start_processing (plugin));

    const auto input = makeTestSignal (blockSize, sampleRate);
    // Processing reads from inputCopy and later overwrites it in place, so input stays untouched
    // as the reference.
    auto inputCopy = input;
    juce::AudioBuffer<float> output (2, blockSize);
    output.clear();

    clap_audio_buffer_t inputs{};
    // clap_audio_buffer_t wants non-const float**, hence the cast.
    inputs.data32 = const_cast<float**> (inputCopy.getArrayOfWritePointers());
    inputs.channel_count = 2;
    clap_audio_buffer_t outputs{};
    outputs.data32 = const_cast<float**> (output.getArrayOfWritePointers());
    outputs.channel_count = 2;

    clap_process_t process{};
    // In CLAP, a steady_time of -1 means the host offers no sample clock.
    process.steady_time = -1;
    process.frames_count = blockSize;
    process.audio_inputs = &inputs;
    process.audio_outputs = &outputs;
    process.audio_inputs_count = 1;
    process.audio_outputs_count = 1;

    EXPECT_EQ (plugin->process (plugin, &process), CLAP_PROCESS_CONTINUE);
    // With no parameter changes sent, the default drive of 2 must apply, so each output is tanh(2
    // x).
    expectSoftClipped (input, output);

    // Hosts may hand the same buffers in and out.
    outputs.data32 = const_cast<float**> (inputCopy.getArrayOfWritePointers());
    // Input and output now share one buffer, so the plug-in must read each sample before writing
    // it.
    EXPECT_EQ (plugin->process (plugin, &process), CLAP_PROCESS_CONTINUE);
    expectSoftClipped (input, inputCopy);

    // Tears down in reverse order of the set-up calls.
    plugin->stop_processing (plugin);
    plugin->deactivate (plugin);
    plugin->destroy (plugin);
}
