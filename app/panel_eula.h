#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The licence agreement in a multi-line editor under its title. Edits live
// only as long as this page; the next opening starts from the licence text.
class panel_eula : public juce::Component, private juce::Button::Listener
{
public:
    float unit = 9.0f;

    explicit panel_eula (juce::String text);
    ~panel_eula() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void buttonClicked (juce::Button*) override;

    std::unique_ptr<juce::TextEditor> textEditor;
    std::unique_ptr<juce::TextButton> closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (panel_eula)
};
