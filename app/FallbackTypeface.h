#pragma once

#include "FontconfigLookup.h"
#include "FreeTypeFace.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// An embedded face with the system's fonts behind it. Text the embedded face
// covers is measured and drawn by that face exactly as on its own; a character
// it lacks comes from an installed font that holds it (found through
// fontconfig when first met), at the same height; a right-to-left run is laid
// out in its reading order (BidiLine).
//
// The framework pairs glyph i with character i and skips drawing the glyphs of
// whitespace characters, so a reordered line keeps its whitespace characters
// where they are stored and hands the shown glyphs to the other places in the
// order they are shown. Offsets always grow from left to right.
class FallbackTypeface : public juce::Typeface
{
public:
    // A typeface of font data in memory, read in place: the data must outlive it.
    static juce::Typeface::Ptr fromEmbeddedFont (const void* data, size_t size);

    ~FallbackTypeface() override;

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String&) override;
    void getGlyphPositions (const juce::String&, juce::Array<int>& glyphs,
                            juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path&) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform&,
                                           float fontHeight) override;
    bool isHinted() const override;

    // Whether a glyph number stands for a glyph of one of the system's fonts.
    static bool isFallbackGlyph (int glyphNumber);

private:
    FallbackTypeface (juce::Typeface::Ptr embedded, const void* data, size_t size);

    struct Glyph
    {
        int number;
        float advance;
    };

    struct Fallback
    {
        FontconfigLookup::FontFile font;
        int slot;
        std::unique_ptr<FreeTypeFace> face;
    };

    bool embeddedHas (juce::juce_wchar);
    bool drawnByEmbedded (juce::juce_wchar);
    Glyph glyphForMissing (juce::juce_wchar);
    std::optional<Glyph> fallbackGlyph (juce::juce_wchar);
    std::optional<Glyph> findFallbackGlyph (juce::juce_wchar);
    const juce::Path* fallbackOutline (int glyphNumber);

    juce::Typeface::Ptr embedded;
    const void* embeddedData;
    size_t embeddedSize;
    std::unique_ptr<FreeTypeFace> coverage; // the embedded data again, to tell which characters it holds

    std::vector<Fallback> fallbacks;
    std::unordered_map<juce::juce_wchar, std::optional<Glyph>> fallbackGlyphs;
    std::unordered_map<int, juce::Path> fallbackOutlines;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FallbackTypeface)
};
