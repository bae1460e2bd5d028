/*
 * Sets up the editor and lays it out: a title band painted at the top, then the "Drive" label,
 * then the knob filling the rest. The knob is tied to the processor's "drive" parameter through a
 * slider attachment. setSize comes last, after both children have been added.
 */
#include "Morvelle2Editor.h"

namespace
{
constexpr int editorWidth = 240;
constexpr int editorHeight = 220;
constexpr int titleHeight = 44;
constexpr int labelHeight = 24;
constexpr int margin = 16;

const juce::Colour background{ 0xff1d1d1b };
const juce::Colour ink{ 0xfff2efe9 };
} // namespace

Morvelle2Editor::Morvelle2Editor (Morvelle2Processor& owner)
    : AudioProcessorEditor (owner)
    , driveAttachment (owner.getParameters(), Morvelle2Processor::driveId, driveKnob)
{
    driveKnob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    driveKnob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 20);
    addAndMakeVisible (driveKnob);

    driveLabel.setText ("Drive", juce::dontSendNotification);
    driveLabel.setJustificationType (juce::Justification::centred);
    driveLabel.setColour (juce::Label::textColourId, ink);
    addAndMakeVisible (driveLabel);

    setSize (editorWidth, editorHeight);
}

void Morvelle2Editor::paint (juce::Graphics& g)
{
    g.fillAll (background);
    g.setColour (ink);
    g.setFont (22.0f);
    g.drawText (JucePlugin_Name, getLocalBounds().removeFromTop (titleHeight), juce::Justification::centred);
}

void Morvelle2Editor::resized()
{
    auto area = getLocalBounds().reduced (margin);
    // reduced(16) already puts the top at y = 16, so removing 44 - 16 = 28 more starts the label
    // at y = 44, just under the title band that paint fills.
    area.removeFromTop (titleHeight - margin);
    driveLabel.setBounds (area.removeFromTop (labelHeight));
    driveKnob.setBounds (area);
}
