#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A one-line field that shows a folder's path as stored.
//
// The framework's editor lays a line out and draws it word by word, so the
// words of a right-to-left run ("~/מוזיקה שלי/vst3") and the numbers in it
// ("~/הקלטות 2023 2024") would each keep their stored order. A path that holds
// right-to-left letters is therefore drawn whole, over the editor's own
// drawing, so that the typeface orders the line as one (BidiLine). The editor
// still holds the path as stored, for selecting and copying.
class FolderField : public juce::TextEditor
{
public:
    // Shows the path, without a change notification.
    void setFolderText (const juce::String& path);

    // The path as stored.
    const juce::String& getFolderText() const noexcept { return folderText; }

    void paintOverChildren (juce::Graphics&) override;

private:
    void paintWholeLine (juce::Graphics&);

    juce::String folderText;
    bool drawnWhole = false;
};
