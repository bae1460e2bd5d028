// The LV2 bundle run by a real LV2 host: JUCE's lilv-based hosting loads it from
// the unpacked archive by its URI and processes a block through it.

#include "PayloadTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

using namespace payload_test;

TEST (Lv2HostTest, InstanceProcessesAudio)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    ScratchFolder folder;
    const auto result = unpack ("lv2.zip", folder.get());
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::LV2PluginFormat());
    auto& format = *formats.getFormat (0);

    const auto uris =
        format.searchPathsForPlugins (juce::FileSearchPath (folder.get().getFullPathName()), false);
    ASSERT_TRUE (uris.contains (MORVELLE2_LV2_URI)) << uris.joinIntoString (", ");

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, MORVELLE2_LV2_URI);
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "Morvelle2");
    EXPECT_EQ (found[0]->manufacturerName, "Tovrane");

    juce::String error;
    auto instance = formats.createPluginInstance (*found[0], sampleRate, blockSize, error);
    ASSERT_NE (instance, nullptr) << error;

    expectProcessesTheTestSignal (*instance, sampleRate, blockSize);
}
