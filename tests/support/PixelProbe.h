#pragma once

#include <gtest/gtest.h>

#include "Palette.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdlib>

// Reading back what a component painted into an image.

// The colour a translucent fill leaves on an opaque background, by default
// the dark background of every screen.
inline juce::Colour over (juce::Colour fill, float alpha, juce::Colour background = colorDark1)
{
    return background.overlaidWith (fill.withAlpha (alpha));
}

// Equal in each channel within a tolerance (anti-aliasing and blending round).
inline ::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    const auto diff = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b); };

    if (diff (actual.getRed(), expected.getRed()) <= tolerance
        && diff (actual.getGreen(), expected.getGreen()) <= tolerance
        && diff (actual.getBlue(), expected.getBlue()) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel is " << actual.toDisplayString (false) << ", expected "
                                         << expected.toDisplayString (false);
}

// Whether any pixel of the area comes close to the colour.
inline bool anyPixelNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour,
                          int tolerance = 8)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near (image.getPixelAt (x, y), colour, tolerance))
                return true;
    return false;
}

// Whether two images hold the same pixels.
inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}
