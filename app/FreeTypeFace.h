#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

// One face of a font file, read through FreeType with the framework's own
// normalisation: ascent plus descent is a height of 1.0. The framework's
// typeface for font data always takes the first face of a file; this one takes
// any face of a collection (.ttc), and tells which characters the face holds.
class FreeTypeFace
{
public:
    ~FreeTypeFace();

    // Null when the file or the data holds no such face.
    static std::unique_ptr<FreeTypeFace> fromFile (const juce::File& file, int faceIndex);

    // The data is read in place, not copied: it must outlive the face.
    static std::unique_ptr<FreeTypeFace> fromMemory (const void* data, size_t size);

    // The face's glyph for a character, 0 when the face lacks it.
    unsigned int glyphFor (juce::juce_wchar character) const;

    float getAdvance (unsigned int glyph) const;

    // Empty for a glyph without an outline (a space, or one drawn only as a bitmap).
    juce::Path getOutline (unsigned int glyph) const;

    // The OpenType weight class, 400 for a regular face when the face gives none.
    int getWeight() const;

private:
    struct Handles;
    explicit FreeTypeFace (std::unique_ptr<Handles>);

    // Opens a face with the given FreeType call; defined where FreeType is included.
    template <typename OpenFace>
    static std::unique_ptr<FreeTypeFace> open (OpenFace&&);

    std::unique_ptr<Handles> handles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FreeTypeFace)
};
