#pragma once

#include <juce_graphics/juce_graphics.h>

// The eight colours every screen draws with. Each is "FF" joined with a
// six-digit hex string, so all are opaque; translucent shades are made with
// withAlpha where they are drawn.
inline const juce::String ff ("FF");

inline const juce::Colour colorDark1 = juce::Colour::fromString (ff + "111111");
inline const juce::Colour colorDark2 = juce::Colour::fromString (ff + "171717");
inline const juce::Colour colorLight1 = juce::Colour::fromString (ff + "F5F5F5");
inline const juce::Colour colorLight2 = juce::Colour::fromString (ff + "AAA6A6");
inline const juce::Colour colorHighlight1 = juce::Colour::fromString (ff + "86cf7a");
inline const juce::Colour colorHighlight2 = juce::Colour::fromString (ff + "0094d8");
inline const juce::Colour colorHighlight3 = juce::Colour::fromString (ff + "D3C55F");
inline const juce::Colour colorHighlight4 = juce::Colour::fromString (ff + "E08A2A");
