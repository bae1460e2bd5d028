#include "FolderField.h"

#include "BidiLine.h"

#include <vector>

void FolderField::setFolderText (const juce::String& path)
{
    std::vector<juce::juce_wchar> chars;

    for (auto t = path.getCharPointer(); !t.isEmpty();)
        chars.push_back (t.getAndAdvance());

    folderText = path;
    drawnWhole = BidiLine::hasRightToLeft (chars);
    setText (path, false);
    repaint();
}

void FolderField::paintOverChildren (juce::Graphics& g)
{
    if (drawnWhole)
        paintWholeLine (g);

    juce::TextEditor::paintOverChildren (g);
}

void FolderField::paintWholeLine (juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState state (g);

    // Where the editor draws its text, which this covers with its background.
    g.reduceClipRegion (getBorder().subtractedFrom (getLocalBounds()));
    getLookAndFeel().fillTextEditorBackground (g, getWidth(), getHeight(), *this);

    if (const auto highlighted = getHighlightedRegion(); !highlighted.isEmpty())
    {
        g.setColour (
            findColour (highlightColourId).withMultipliedAlpha (hasKeyboardFocus (true) ? 1.0f : 0.5f));
        g.fillPath (getTextBounds (highlighted).toPath());
    }

    // The line starts and stands where the editor puts it, scrolled as it is.
    const auto font = getFont();
    const auto line = getCaretRectangleForCharIndex (0);
    g.setColour (findColour (textColourId));
    g.setFont (font);
    g.drawSingleLineText (folderText, line.getX(),
                          line.getY() + juce::roundToInt (font.getHeight() - font.getDescent()));
}
