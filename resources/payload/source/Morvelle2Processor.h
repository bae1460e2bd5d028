#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Morvelle2's audio side: one "Drive" parameter feeding the shared soft-clip curve,
// on a mono or stereo bus with as many outputs as inputs.
class Morvelle2Processor : public juce::AudioProcessor
{
public:
    Morvelle2Processor();

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return JucePlugin_Name; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }

    static constexpr const char* driveId = "drive";

private:
    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float>& drive;
    // Ramps drive changes over a few milliseconds so moving the knob does not click.
    juce::SmoothedValue<float> smoothedDrive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Morvelle2Processor)
};
