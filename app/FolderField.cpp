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

    // As the editor fills it, one rectangle a word. On one line their bounds
    // are the highlight, however many words it spans.
    const auto words = getTextBounds (getHighlightedRegion());
    const auto highlighted = words.getBounds();

    if (!highlighted.isEmpty())
    {
        g.setColour (
            findColour (highlightColourId).withMultipliedAlpha (hasKeyboardFocus (true) ? 1.0f : 0.5f));
        g.fillPath (words.toPath());
    }

    // The line starts and stands where the editor puts it, scrolled as it is;
    // under the highlight it takes the highlighted text's colour.
    const auto font = getFont();
    const auto start = getCaretRectangleForCharIndex (0);
    const auto baseline = start.getY() + juce::roundToInt (font.getHeight() - font.getDescent());
    juce::GlyphArrangement line;
    line.addLineOfText (font, folderText, (float) start.getX(), (float) baseline);

    const auto drawLine = [&] (juce::Colour colour)
    {
        g.setColour (colour);
        line.draw (g);
    };

    {
        const juce::Graphics::ScopedSaveState outsideHighlight (g);
        g.excludeClipRegion (highlighted);
        drawLine (findColour (textColourId));
    }

    if (!highlighted.isEmpty())
    {
        g.reduceClipRegion (highlighted);
        drawLine (findColour (highlightedTextColourId));
    }
}
