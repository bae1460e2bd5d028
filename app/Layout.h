#pragma once

#include "Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Geometry shared by the main screen and its pages: everything is measured in
// a float layout unit, 1% of the main screen's width.
namespace Layout
{
// (x, y, w, h) in units, formed in float and rounded to whole pixels
// (an exact half goes to the even neighbour).
inline juce::Rectangle<int> unitRect (float unit, float x, float y, float w, float h)
{
    return juce::Rectangle<float> (x * unit, y * unit, w * unit, h * unit).toNearestInt();
}

// A single line starting at x with its baseline at y (units); both are
// cut to whole pixels, not rounded.
inline void drawLineAt (juce::Graphics& g, const juce::String& text, float unit, float x, float y)
{
    g.drawSingleLineText (text, (int) (x * unit), (int) (y * unit), juce::Justification::left);
}

// Colour of a pill drawn for an invisible button: pressed, under the
// pointer, or at rest with the given alpha.
inline juce::Colour pillColour (const juce::Component& button, float restAlpha)
{
    if (button.isMouseButtonDown())
        return colorHighlight1;

    if (button.isMouseOver())
        return colorLight2.withAlpha (0.75f);

    return colorLight2.withAlpha (restAlpha);
}

// An embedded icon whose pure black ink takes the palette's icon colour.
inline std::unique_ptr<juce::Drawable> loadIcon (const char* data, int size)
{
    auto icon = juce::Drawable::createFromImageData (data, (size_t) size);
    icon->replaceColour (juce::Colours::black, colorDark2);
    return icon;
}

// The clickable controls are transparent text buttons, told apart by name;
// their owner draws what the user sees. Nothing shows which of them would
// hold the keyboard focus, so none takes it, by Tab or by a click: a key
// never presses a control that the user cannot see.
inline std::unique_ptr<juce::TextButton>
    makeInvisibleButton (juce::Component& owner, juce::Button::Listener& listener, const juce::String& name)
{
    auto button = std::make_unique<juce::TextButton>();
    owner.addAndMakeVisible (*button);
    button->setName (name);
    button->setAlpha (0.0f);
    button->setWantsKeyboardFocus (false);
    button->setMouseClickGrabsKeyboardFocus (false);
    button->addListener (&listener);
    return button;
}
} // namespace Layout
