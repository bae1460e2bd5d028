/*
 * Draws and places the frame that the overlay pages share. A page makes its close button with
 * createCloseButton, sets its position with placeCloseButton when it lays out, paints its
 * background through paint, and detaches itself to close. Both paint and closeCircle draw the
 * circle from the button's current bounds, so the drawn control always follows wherever the button
 * was placed.
 */
#include "PageFrame.h"

#include "Layout.h"
#include "Palette.h"

namespace PageFrame
{
std::unique_ptr<juce::TextButton> createCloseButton (juce::Component& page, juce::Button::Listener& listener)
{
    return Layout::makeInvisibleButton (page, listener, "X");
}

void placeCloseButton (juce::Component& closeButton, float unit)
{
    closeButton.setBounds (Layout::unitRect (unit, 88.0f, 1.5f, 8.0f, 8.0f));
}

juce::Rectangle<float> closeCircle (const juce::Component& closeButton, float unit)
{
    // Two units come off each side, so a button eight units wide gives a circle four units across.
    return closeButton.getBounds().toFloat().reduced (2.0f * unit);
}

void paint (juce::Graphics& g, const juce::Component& closeButton, float unit, const juce::String& title)
{
    g.fillAll (colorDark1);

    if (title.isNotEmpty())
    {
        g.setColour (colorLight1);
        g.setFont (titleHeight * unit);
        Layout::drawLineAt (g, title, unit, titleX, 6.0f);
    }

    const auto r = closeCircle (closeButton, unit);
    g.setColour (closeButton.isMouseOver (false) ? colorLight2 : colorLight2.withAlpha (0.5f));
    g.drawEllipse (r, 0.25f * unit);
    g.setFont (closeCaptionHeight * unit);
    g.drawText ("X", r, juce::Justification::centred, true);
}

void detach (juce::Component& page)
{
    if (auto* parent = page.getParentComponent())
        parent->removeChildComponent (&page);
}
} // namespace PageFrame
