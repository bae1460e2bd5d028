#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Asks fontconfig for an installed font that holds a character. Fontconfig is
// started on the first question, not before: most runs never ask one.
struct FontconfigLookup
{
    struct FontFile
    {
        juce::File file;
        int faceIndex = 0; // the face within a collection (.ttc)
    };

    // The sans-serif outline font fontconfig ranks first among those holding the
    // character, near the given OpenType weight; none when no such font is installed.
    static std::optional<FontFile> findFontFor (juce::juce_wchar character, int weight);
};
