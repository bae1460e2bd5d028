#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Gives every text of the program the embedded regular face (with the system's
// fonts behind it for characters the face lacks, FallbackTypeface) and the
// palette's colours to the framework's stock controls (editing menu, scroll bars
// and the framework's own folder dialog).
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel();
    ~CustomLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    // 1 gives the semibold face, anything else the regular one.
    juce::Typeface::Ptr getFont (int weight);

private:
    juce::Typeface::Ptr regularTypeface;
    juce::Typeface::Ptr semiboldTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel)
};
