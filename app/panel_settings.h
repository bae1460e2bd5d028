#pragma once

#include "FolderField.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The install folder of each format, as the shared settings file names it,
// with a BROWSE control per format that picks a new one.
class panel_settings : public juce::Component, private juce::Button::Listener
{
public:
    // One row of the page: the format's display name and its settings key.
    struct FormatEntry
    {
        juce::String name;
        juce::String key;
    };

    using SettingChanged = std::function<void (const juce::String& key, const juce::String& fullPath)>;

    float unit = 9.0f;

    // Height of the row names, the BROWSE captions and the note, in units.
    static constexpr float textHeight = 2.5f;

    panel_settings (const juce::File& settingsFile, SettingChanged onSettingChanged);
    ~panel_settings() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // True when the settings file now holds the value.
    bool writeSetting (const juce::String& key, const juce::String& value);

private:
    friend class SettingsPageInspector; // lets the tests reach the rows and the chooser's completion

    void buttonClicked (juce::Button*) override;
    void openChooser (int row);
    void folderChosen (int row, const juce::File& result);
    juce::String notSavedLine() const;

    juce::File settingsFile;
    SettingChanged onSettingChanged;
    juce::Array<FormatEntry> formats;
    std::vector<std::unique_ptr<FolderField>> pathEditors;
    std::vector<std::unique_ptr<juce::TextButton>> browseButtons;

    // Per row: the latest choice holds for this run only, as the file could not take it.
    std::vector<bool> notSaved;

    // Declared after the rows, so it goes first: a chooser still open when the
    // page ends closes without its completion ever touching the rows.
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<juce::TextButton> closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (panel_settings)
};
