#pragma once

#include "Morvelle2Processor.h"

// Morvelle2's window: the product name and one rotary knob for the drive.
class Morvelle2Editor : public juce::AudioProcessorEditor
{
public:
    explicit Morvelle2Editor (Morvelle2Processor& owner);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::Slider driveKnob;
    juce::Label driveLabel;
    juce::AudioProcessorValueTreeState::SliderAttachment driveAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Morvelle2Editor)
};
