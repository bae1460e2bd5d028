#include "FolderField.h"

#include "BidiLine.h"

#include <vector>

namespace
{
juce::String shownForm (const juce::String& path)
{
    std::vector<juce::juce_wchar> chars;

    for (auto t = path.getCharPointer(); !t.isEmpty();)
        chars.push_back (t.getAndAdvance());

    if (!BidiLine::hasRightToLeft (chars))
        return path;

    // One character for one, so that places in the field are places in the path.
    return path.replaceCharacter (' ', (juce::juce_wchar) 0x00a0);
}
} // namespace

void FolderField::setFolderText (const juce::String& path)
{
    folderText = path;
    setText (shownForm (path), false);
}

juce::String FolderField::getTextInRange (const juce::Range<int>& range) const
{
    // Only while the field shows this path: the editor's own text otherwise.
    if (getTotalNumChars() != folderText.length())
        return juce::TextEditor::getTextInRange (range);

    return folderText.substring (range.getStart(), range.getEnd());
}
