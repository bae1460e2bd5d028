#include "panel_eula.h"

#include "Layout.h"
#include "PageFrame.h"
#include "Palette.h"

panel_eula::panel_eula (juce::String text)
{
    unit = 9.0f;

    textEditor = std::make_unique<juce::TextEditor> (juce::String(), (juce::juce_wchar) 0);
    addAndMakeVisible (*textEditor);
    textEditor->setMultiLine (true, true);
    textEditor->setText (text, true);
    textEditor->applyColourToAllText (colorLight2, true);

    // Outlines in the background colour: no frame shows, focused or not.
    textEditor->setColour (juce::TextEditor::outlineColourId, colorDark1);
    textEditor->setColour (juce::TextEditor::focusedOutlineColourId, colorDark1);

    closeButton = PageFrame::createCloseButton (*this, *this);
}

panel_eula::~panel_eula() = default;

void panel_eula::paint (juce::Graphics& g)
{
    PageFrame::paint (g, *closeButton, unit, "LICENSE AGREEMENT");
}

void panel_eula::resized()
{
    textEditor->setBounds (Layout::unitRect (unit, 4.0f, 12.0f, 92.0f, 80.0f));
    PageFrame::placeCloseButton (*closeButton, unit);
}

void panel_eula::buttonClicked (juce::Button*)
{
    // The close control is the only button this page listens to.
    PageFrame::detach (*this);
}
