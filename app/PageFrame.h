#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What the four overlay pages share: the close control "X" in the top-right
// corner, the background with the title line, and closing by detaching from
// the main screen (which keeps owning the page).
namespace PageFrame
{
// The title line starts at titleX and the close control's "X" is drawn in its
// circle; heights and positions in units.
constexpr float titleX = 4.0f;
constexpr float titleHeight = 4.0f;
constexpr float closeCaptionHeight = 3.0f;

// Makes the transparent close button, named "X", on top of the page's
// children so far, with the page as its listener.
std::unique_ptr<juce::TextButton> createCloseButton (juce::Component& page, juce::Button::Listener& listener);

void placeCloseButton (juce::Component& closeButton, float unit);

// The circle drawn for the close control, inside the button's bounds.
juce::Rectangle<float> closeCircle (const juce::Component& closeButton, float unit);

// Background, the title (none when empty) and the close control's circle
// with its "X", which brightens while the pointer is over it.
void paint (juce::Graphics&, const juce::Component& closeButton, float unit, const juce::String& title);

// The page leaves its parent; it is not deleted.
void detach (juce::Component& page);
} // namespace PageFrame
