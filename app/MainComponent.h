#pragma once

#include "LookAndFeel.h"
#include "RunReport.h"
#include "panel_changelog.h"
#include "panel_eula.h"
#include "panel_settings.h"
#include "panel_support.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// Tables shared by the main screen and its pages, indexed by format (0 VST3,
// 1 CLAP, 2 LV2) and by extras button.
extern const juce::String tq_eula;
extern const juce::StringArray extra_names;
extern const juce::StringArray format_names;
extern const juce::StringArray format_extensions;

// The installer's main screen: one tile per format with its state on disk,
// the install control, the extras and the help line. All controls are
// transparent buttons; paint draws their looks from their bounds and state.
class MainComponent : public juce::Component, private juce::Button::Listener
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void modifierKeysChanged (const juce::ModifierKeys&) override;
    void resized() override;

    void modifierChanged (int bitIndex, bool isDown);

    // Heights of the screen's texts, in units.
    struct TextHeight
    {
        static constexpr float title = 9.0f;
        static constexpr float versionLine = 4.0f;
        static constexpr float installerName = 3.0f;
        static constexpr float installerVersion = 2.0f;
        static constexpr float heading = 4.0f;
        static constexpr float pillCaption = 2.25f; // the extras and the install control
        static constexpr float selectAll = 2.7f;
        static constexpr float formatName = 2.975f;
        static constexpr float formatState = 2.55f;
        static constexpr float runResult = 8.0f;
        static constexpr float helpLine = 3.0f;
    };

    // Where a format tile's name and state are drawn: right of its icon,
    // inside its margin.
    static juce::Rectangle<float> tileTextBox (juce::Rectangle<float> tile, float unit);

private:
    friend class MainComponentInspector; // lets the tests read the screen's state

    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override;

    juce::File installedItem (int format) const;
    void runInstall();
    void takeFocus();
    void settingChanged (const juce::String& key, const juce::String& fullPath);
    void paintFormatTile (juce::Graphics&, int format);

    template <typename Page>
    void openPage (std::unique_ptr<Page>& owner, std::unique_ptr<Page> page,
                   const std::function<void (Page&)>& setPageMembers = {});
    template <typename Page>
    void layOutPage (Page* page);

    // A modifier key released while another window has the keyboard is never
    // reported to this one, so the screen would stay armed to uninstall. Every
    // mouse event over the screen and its pages carries the keys' true state.
    class ModifierFollower : public juce::MouseListener
    {
    public:
        explicit ModifierFollower (MainComponent& screen)
            : owner (screen)
        {
        }

        void mouseEnter (const juce::MouseEvent& e) override { owner.modifierKeysChanged (e.mods); }
        void mouseMove (const juce::MouseEvent& e) override { owner.modifierKeysChanged (e.mods); }
        void mouseDown (const juce::MouseEvent& e) override { owner.modifierKeysChanged (e.mods); }
        void mouseDrag (const juce::MouseEvent& e) override { owner.modifierKeysChanged (e.mods); }

    private:
        MainComponent& owner;
    };

    int lastModifierBits = 0;
    CustomLookAndFeel lookAndFeel;
    float unit = 9.0f;
    juce::String productName;
    juce::String productVersion;
    juce::String platformSuffix;
    std::array<std::unique_ptr<juce::TextButton>, 6> extraButtons;
    std::array<std::unique_ptr<juce::TextButton>, 3> formatButtons;
    std::unique_ptr<juce::TextButton> installButton;
    std::unique_ptr<juce::TextButton> selectAllButton;
    std::unique_ptr<panel_eula> eulaPanel;
    std::unique_ptr<panel_support> supportPanel;
    std::unique_ptr<panel_settings> settingsPanel;
    std::unique_ptr<panel_changelog> changelogPanel;
    std::unique_ptr<juce::Label> statusLabel;
    std::array<std::unique_ptr<juce::Drawable>, 3> formatIcons;
    std::unique_ptr<juce::Drawable> installIcon;
    std::unique_ptr<juce::Drawable> logo;
    juce::URL productPageUrl;
    juce::URL manualUrl;
    juce::File settingsFolder;
    bool uninstallMode = false;
    bool installDone = false;
    std::array<bool, 3> selected{};
    std::array<juce::File, 3> installDir;

    // Per format, the settings file's value that names no usable folder (its
    // installDir is then empty); an install run reports the format as failed
    // with it. Cleared when a folder is chosen for the format.
    std::array<juce::String, 3> refusedFolderValue;

    // What the run did to each format, and the help line that tells of a
    // failed run; empty when nothing failed.
    RunReport runReport;
    juce::String failureLine;

    ModifierFollower modifierFollower{ *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
