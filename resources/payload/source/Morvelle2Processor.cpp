/*
 * Implements the audio side. The parameter tree owns "drive", and its raw atomic is held by
 * reference. Each processBlock reads that atomic once, ramps towards it with a smoothed value, and
 * applies the shared tanh curve in place. State is saved and restored as the tree's XML.
 * prepareToPlay must run before processBlock so the ramp knows the sample rate.
 */
#include "Morvelle2Processor.h"

#include "Morvelle2Dsp.h"
#include "Morvelle2Editor.h"

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    return { std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{ Morvelle2Processor::driveId, 1 }, "Drive",
        juce::NormalisableRange<float> (morvelle2::minDrive, morvelle2::maxDrive), morvelle2::defaultDrive) };
}

constexpr double driveRampSeconds = 0.02;
} // namespace

Morvelle2Processor::Morvelle2Processor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, "Morvelle2", createParameterLayout())
    , drive (*parameters.getRawParameterValue (driveId))
{
}

void Morvelle2Processor::prepareToPlay (double sampleRate, int)
{
    // A 0.02 s ramp lasts 960 samples at 48000 Hz.
    smoothedDrive.reset (sampleRate, driveRampSeconds);
    // Starts without a ramp, so the first block plays at the stored drive instead of gliding in
    // from a stale value.
    smoothedDrive.setCurrentAndTargetValue (drive.load());
}

bool Morvelle2Processor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    // Input must match output, so every accepted layout is mono in and mono out, or stereo in and
    // stereo out.
    return layouts.getMainInputChannelSet() == output;
}

void Morvelle2Processor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numInputs = getTotalNumInputChannels();
    const auto numChannels = getTotalNumOutputChannels();
    const auto numSamples = buffer.getNumSamples();

    for (auto channel = numInputs; channel < numChannels; ++channel)
        buffer.clear (channel, 0, numSamples);

    smoothedDrive.setTargetValue (drive.load());
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int i = 0; i < numSamples; ++i)
    {
        // One gain per sample frame is shared by all channels, so left and right stay in step
        // while the drive ramps.
        const auto gain = smoothedDrive.getNextValue();

        for (int channel = 0; channel < numChannels; ++channel)
            channels[channel][i] = morvelle2::shape (channels[channel][i], gain);
    }
}

juce::AudioProcessorEditor* Morvelle2Processor::createEditor()
{
    return new Morvelle2Editor (*this);
}

void Morvelle2Processor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void Morvelle2Processor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (parameters.state.getType()))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Morvelle2Processor();
}
