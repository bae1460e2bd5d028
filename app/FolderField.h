#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A one-line field that shows a folder's path as stored.
//
// The framework's editor lays a line out and draws it word by word, so the
// words of a right-to-left run ("~/מוזיקה שלי/vst3") would come out in their
// stored order instead of their reading order. A path that holds right-to-left
// letters is therefore shown with its spaces as no-break spaces, which keeps
// the line one piece for the bidirectional layout. Copying, and the path that
// the field hands back, stay the path as stored.
class FolderField : public juce::TextEditor
{
public:
    // Shows the path, without a change notification.
    void setFolderText (const juce::String& path);

    // The path as stored, whatever the field shows for it.
    const juce::String& getFolderText() const noexcept { return folderText; }

    juce::String getTextInRange (const juce::Range<int>&) const override;

private:
    juce::String folderText;
};
