/*
 * Provides the helpers that the payload tests share. The tab-separated entry table, whose path is
 * fixed at build time, is the one source for which archives exist and what each must contain;
 * every query rereads it. archiveFile and stagedFolder map an archive name to the built zip and to
 * the folder staged before zipping. unpack extracts a zip from memory. makeTestSignal and
 * expectSoftClipped produce a block and check that it became tanh(2 x).
 */
#include "PayloadTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace payload_test
{
std::vector<ArchiveEntry> loadEntryTable()
{
    std::vector<ArchiveEntry> entries;
    juce::StringArray lines;
    juce::File (MORVELLE2_ENTRY_TABLE).readLines (lines);

    for (const auto& line : lines)
    {
        // Blank lines and lines starting with '#' are skipped.
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        // Split on tabs only, with no quote characters, so names may contain spaces.
        const auto fields = juce::StringArray::fromTokens (line, "\t", {});

        if (fields.size() != 3)
        {
            // ADD_FAILURE marks the running test as failed but lets loading continue, so one bad
            // line does not hide the rest.
            ADD_FAILURE() << "malformed entry table line: " << line;
            continue;
        }

        // The mode is read as octal: "755" becomes 493, and "644" becomes 420.
        entries.push_back ({ fields[0], fields[1], std::stoi (fields[2].toStdString(), nullptr, 8) });
    }

    return entries;
}

std::vector<juce::String> archiveNames()
{
    std::vector<juce::String> names;

    // Keeps the first appearance of each archive, so test cases follow table order without
    // repeats.
    for (const auto& entry : loadEntryTable())
        if (std::find (names.begin(), names.end(), entry.archive) == names.end())
            names.push_back (entry.archive);

    return names;
}

std::vector<ArchiveEntry> entriesOf (const juce::String& archive)
{
    std::vector<ArchiveEntry> entries;

    for (const auto& entry : loadEntryTable())
        if (entry.archive == archive)
            entries.push_back (entry);

    return entries;
}

juce::File archiveFile (const juce::String& archive)
{
    return juce::File (MORVELLE2_ARCHIVE_DIR).getChildFile (archive);
}

juce::File stagedFolder (const juce::String& archive)
{
    // The name before the first dot picks the staged folder: "lv2.zip" maps to the stage
    // directory's child "lv2".
    return juce::File (MORVELLE2_STAGE_DIR).getChildFile (archive.upToFirstOccurrenceOf (".", false, false));
}

ScratchFolder::ScratchFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("morvelle2-payload-test", {}, false))
{
    folder.createDirectory();
}

ScratchFolder::~ScratchFolder()
{
    folder.deleteRecursively();
}

juce::Result unpack (const juce::String& archive, const juce::File& target)
{
    juce::MemoryBlock bytes;

    if (!archiveFile (archive).loadFileAsData (bytes))
        return juce::Result::fail ("cannot read " + archiveFile (archive).getFullPathName());

    juce::ZipFile zip (new juce::MemoryInputStream (bytes, false), true);
    // true overwrites any existing files while extracting into target.
    return zip.uncompressTo (target, true);
}

juce::AudioBuffer<float> makeTestSignal (int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        // Runs 0 to 1 across the block, so the left channel goes from -1.5 at the first sample to
        // 1.5 at the last.
        const auto position = (float) i / (float) (numSamples - 1);
        buffer.setSample (0, i, -1.5f + 3.0f * position);
        buffer.setSample (
            1, i, 0.9f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / sampleRate));
    }

    return buffer;
}

void expectProcessesTheTestSignal (juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
{
    instance.prepareToPlay (sampleRate, blockSize);
    const auto input = makeTestSignal (blockSize, sampleRate);
    auto buffer = input;
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
    instance.releaseResources();

    expectSoftClipped (input, buffer);
}

void expectSoftClipped (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    ASSERT_EQ (output.getNumChannels(), input.getNumChannels());
    ASSERT_EQ (output.getNumSamples(), input.getNumSamples());

    int mismatches = 0;

    for (int channel = 0; channel < input.getNumChannels(); ++channel)
    {
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const auto in = input.getSample (channel, i);
            const auto out = output.getSample (channel, i);
            const auto expected = std::tanh (defaultDrive * in);

            // Written as a negated <= so that a NaN output counts as a mismatch. Every mismatch is
            // counted, but only the first five are reported.
            if (!(std::abs (out - expected) <= 1.0e-5f) && mismatches++ < 5)
                ADD_FAILURE() << "channel " << channel << " sample " << i << ": in " << in << ", out " << out
                              << ", expected " << expected;
        }
    }

    EXPECT_EQ (mismatches, 0);
}
} // namespace payload_test
