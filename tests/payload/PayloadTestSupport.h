#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>

#include <vector>

// Shared by the payload tests: where the built archives lie, the table of their
// expected entries, scratch folders, and the signal every format must process.
namespace payload_test
{
// The product's own default drive: a plug-in that is loaded and left alone
// must turn every sample x into tanh (2 x).
constexpr float defaultDrive = 2.0f;

struct ArchiveEntry
{
    juce::String archive;
    juce::String name;
    int mode = 0;

    bool isFolder() const { return name.endsWithChar ('/'); }
};

// archive-entries.tsv, in its order.
std::vector<ArchiveEntry> loadEntryTable();
std::vector<juce::String> archiveNames();
std::vector<ArchiveEntry> entriesOf (const juce::String& archive);

juce::File archiveFile (const juce::String& archive);
// The folder the build staged the archive's item in before zipping it.
juce::File stagedFolder (const juce::String& archive);

// A fresh empty folder under the temporary folder, removed with its contents.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;
    JUCE_DECLARE_NON_COPYABLE (ScratchFolder)
};

// Unpacks an archive from memory with juce::ZipFile, the way the installer does.
juce::Result unpack (const juce::String& archive, const juce::File& target);

// A stereo block: a ramp through -1.5 .. 1.5 on the left, so the curve is
// crossed from one limit to the other, and a 440 Hz sine of 0.9 on the right.
juce::AudioBuffer<float> makeTestSignal (int numSamples, double sampleRate);
// Every output sample against tanh (defaultDrive x) of its input sample.
void expectSoftClipped (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output);
// Runs one block of the test signal through a hosted instance and checks it.
void expectProcessesTheTestSignal (juce::AudioPluginInstance& instance, double sampleRate, int blockSize);
} // namespace payload_test
