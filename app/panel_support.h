#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Support and about: the community link, a pre-filled support e-mail naming
// the product and the machine, and a short text about the installer.
class panel_support : public juce::Component, private juce::Button::Listener
{
public:
    float unit = 9.0f;
    juce::String productName;
    juce::String productVersion;

    // Heights of the DISCORD and E-MAIL headings and of the other texts, in units.
    static constexpr float headingHeight = 5.0f;
    static constexpr float textHeight = 3.0f;

    // The box of a heading whose top lies at the given height, in units.
    static juce::Rectangle<float> headingBox (float unit, float top);

    panel_support();
    ~panel_support() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The "mailto:" link handed to the desktop's mail program.
    static juce::String supportMailLink (const juce::String& productName, const juce::String& productVersion);
    static juce::String supportMailBody (const juce::String& productName, const juce::String& productVersion);

    static const char* const communityInviteLink;
    static const char* const supportAddress;

private:
    void buttonClicked (juce::Button*) override;
    void paintSection (juce::Graphics&, float top, const juce::String& heading, const juce::Button&,
                       juce::Drawable& icon, const juce::String& text);

    std::unique_ptr<juce::TextButton> closeButton;
    std::unique_ptr<juce::TextButton> mailButton;
    std::unique_ptr<juce::TextButton> discordButton;
    std::unique_ptr<juce::Drawable> discordIcon;
    std::unique_ptr<juce::Drawable> mailIcon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (panel_support)
};
