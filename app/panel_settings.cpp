#include "panel_settings.h"

#include "KeptEnvironmentVariable.h"
#include "Layout.h"
#include "MainComponent.h"
#include "PageFrame.h"
#include "Palette.h"
#include "SettingsFile.h"

namespace
{
const char* const noteText =
    "Destinations used by all Tovrane installers. Please note that each format defaults to the 'correct' "
    "destination as determined by the entity in charge of that format. We recommend leaving these paths "
    "as-is. Otherwise, your mileage can and will vary.";
} // namespace

panel_settings::panel_settings (const juce::File& file, SettingChanged callback)
    : settingsFile (file)
    , onSettingChanged (std::move (callback))
{
    unit = 9.0f;

    for (size_t i = 0; i < SettingsFile::pathKeys.size(); ++i)
        formats.add ({ format_names[(int) i], SettingsFile::pathKeys[i] });

    // The fields show what the file says, not the main screen's folders; an
    // unreadable file leaves them empty.
    const auto root = SettingsFile::readRoot (settingsFile);

    closeButton = PageFrame::createCloseButton (*this, *this);

    for (int i = 0; i < formats.size(); ++i)
    {
        auto editor = std::make_unique<FolderField>();
        editor->setReadOnly (true);
        editor->setCaretVisible (false);
        editor->setColour (juce::TextEditor::backgroundColourId, colorDark2);
        editor->setColour (juce::TextEditor::outlineColourId, colorLight2.withAlpha (0.3f));
        editor->setColour (juce::TextEditor::textColourId, colorLight2);
        editor->setFolderText (root.has_value() ? root->valueOf (formats[i].key) : juce::String());
        editor->applyColourToAllText (colorLight2, true);
        addAndMakeVisible (*editor);
        pathEditors.push_back (std::move (editor));

        browseButtons.push_back (Layout::makeInvisibleButton (*this, *this, "BROWSE" + juce::String (i)));
        notSaved.push_back (false);
    }
}

panel_settings::~panel_settings() = default;

void panel_settings::paint (juce::Graphics& g)
{
    PageFrame::paint (g, *closeButton, unit, "SETTINGS");

    for (int i = 0; i < formats.size(); ++i)
    {
        const auto f = pathEditors[(size_t) i]->getBounds().toFloat();
        g.setColour (colorLight2);
        g.setFont (textHeight * unit);
        g.drawText (formats[i].name,
                    juce::Rectangle<float> (4.0f * unit, f.getY(), 16.0f * unit, f.getHeight()),
                    juce::Justification::centredLeft, true);

        const auto& button = *browseButtons[(size_t) i];
        const auto b = button.getBounds().toFloat();
        g.setColour (Layout::pillColour (button, 0.5f));
        g.fillRoundedRectangle (b, 0.5f * unit);
        g.setColour (colorDark1);
        g.drawText ("BROWSE", b, juce::Justification::centred, true);
    }

    if (const auto line = notSavedLine(); line.isNotEmpty())
    {
        g.setColour (colorHighlight4);
        g.setFont (2.5f * unit);
        g.drawFittedText (line, Layout::unitRect (unit, 4.0f, 38.0f, 92.0f, 8.0f),
                          juce::Justification::topLeft, 2, 0.0f);
    }

    g.setColour (colorLight2.withAlpha (0.7f));
    g.setFont (textHeight * unit);
    g.drawFittedText (noteText, Layout::unitRect (unit, 4.0f, 50.0f, 92.0f, 20.0f),
                      juce::Justification::topLeft, 3, 0.0f);
}

void panel_settings::resized()
{
    PageFrame::placeCloseButton (*closeButton, unit);

    // The rows step down in float pixels; each rectangle is rounded on its own.
    auto y = 16.0f * unit;

    for (int i = 0; i < formats.size(); ++i)
    {
        const auto row = [this, y] (float x, float w)
        { return juce::Rectangle<float> (x * unit, y, w * unit, 5.0f * unit).toNearestInt(); };

        pathEditors[(size_t) i]->setBounds (row (22.0f, 56.0f));
        browseButtons[(size_t) i]->setBounds (row (80.0f, 16.0f));
        y += 5.0f * unit + 1.5f * unit;
    }
}

bool panel_settings::writeSetting (const juce::String& key, const juce::String& value)
{
    return SettingsFile::writeSetting (settingsFile, key, value);
}

juce::String panel_settings::notSavedLine() const
{
    juce::StringArray names;

    for (int i = 0; i < formats.size(); ++i)
        if (notSaved[(size_t) i])
            names.add (formats[i].name);

    if (names.isEmpty())
        return {};

    return "Not saved to the settings file: " + names.joinIntoString (", ")
           + ". Used until you close the installer.";
}

void panel_settings::buttonClicked (juce::Button* button)
{
    const auto name = button->getName();

    if (name == "X")
        PageFrame::detach (*this);
    else if (name.startsWith ("BROWSE"))
        openChooser (name.substring (6).getIntValue());
}

void panel_settings::openChooser (int row)
{
    if (!juce::isPositiveAndBelow (row, formats.size()))
        return;

    // The folder the field names as the main screen reads it ("~/../x" beside
    // the home folder), never one relative to the working folder.
    const auto shown = SettingsFile::folderFromValue (pathEditors[(size_t) row]->getFolderText());
    const auto start = shown.has_value() && shown->isDirectory() ? *shown : juce::File();
    const auto title = "Choose the " + formats[row].name + " install folder";

    // Replacing the chooser closes one that is still open, without a result.
    chooser = std::make_unique<juce::FileChooser> (title, start, juce::String(), true, false, nullptr);

    // The framework tells zenity which window to sit over through WINDOWID, set
    // in this process's own environment just before the dialog starts. The
    // dialog has started when launchAsync returns; from then on every program
    // started again gets the user's own value, or none.
    const KeptEnvironmentVariable usersWindowId ("WINDOWID");
    chooser->launchAsync (
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
        [this, row] (const juce::FileChooser& finished) { folderChosen (row, finished.getResult()); },
        nullptr);
}

void panel_settings::folderChosen (int row, const juce::File& result)
{
    // An empty result is a cancelled dialog.
    if (result == juce::File())
        return;

    const auto path = result.getFullPathName();
    pathEditors[(size_t) row]->setFolderText (path);
    const bool saved = writeSetting (formats[row].key, path);

    if (notSaved[(size_t) row] == saved)
    {
        notSaved[(size_t) row] = !saved;
        repaint();
    }

    // Also when nothing could be written: the choice holds for this run.
    if (onSettingChanged)
        onSettingChanged (formats[row].key, path);
}
