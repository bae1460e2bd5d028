/*
 * Asks fontconfig for a scalable sans-serif outline font that holds one character near a given
 * weight. The request pattern is filled in by the configuration's and the default substitutions
 * before matching. The best match is used only when it really holds the character, is an outline
 * font and names a file. Patterns and character sets are owned by unique_ptrs, so each early
 * return frees them.
 */
#include "FontconfigLookup.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace
{
// Lets unique_ptr free fontconfig objects on every return path.
struct PatternDeleter
{
    void operator() (FcPattern* p) const { FcPatternDestroy (p); }
};

struct CharSetDeleter
{
    void operator() (FcCharSet* c) const { FcCharSetDestroy (c); }
};

using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
using CharSet = std::unique_ptr<FcCharSet, CharSetDeleter>;
} // namespace

std::optional<FontconfigLookup::FontFile> FontconfigLookup::findFontFor (juce::juce_wchar character,
                                                                         int weight)
{
    // Loads the configuration and the font caches once; later calls return at once.
    if (FcInit() != FcTrue)
        return std::nullopt;

    Pattern pattern (FcPatternCreate());
    CharSet wanted (FcCharSetCreate());

    // A failure to allocate either object, or to add the character, yields no font.
    if (pattern == nullptr || wanted == nullptr
        || FcCharSetAddChar (wanted.get(), (FcChar32) character) != FcTrue)
        return std::nullopt;

    FcPatternAddString (pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*> ("sans-serif"));
    FcPatternAddCharSet (pattern.get(), FC_CHARSET, wanted.get());
    // Fontconfig has its own weight scale, so the OpenType weight is converted: 400, for instance,
    // becomes fontconfig's regular weight.
    FcPatternAddInteger (pattern.get(), FC_WEIGHT, FcWeightFromOpenType (weight));
    FcPatternAddBool (pattern.get(), FC_SCALABLE, FcTrue);
    FcPatternAddBool (pattern.get(), FC_OUTLINE, FcTrue);
    // Both substitutions must run before FcFontMatch, which expects a fully filled-in pattern.
    FcConfigSubstitute (nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute (pattern.get());

    // The character set ranks above the family, so the best match holds the
    // character whenever any outline font does; anything else is not used.
    FcResult result = FcResultNoMatch;
    Pattern match (FcFontMatch (nullptr, pattern.get(), &result));

    if (match == nullptr || result != FcResultMatch)
        return std::nullopt;

    // The charset and the file name point into match, so they are only valid while match lives;
    // the file name is therefore copied into a juce::File before returning.
    FcCharSet* has = nullptr;
    FcBool outline = FcFalse;
    FcChar8* file = nullptr;
    int index = 0;

    if (FcPatternGetCharSet (match.get(), FC_CHARSET, 0, &has) != FcResultMatch
        || FcCharSetHasChar (has, (FcChar32) character) != FcTrue
        || FcPatternGetBool (match.get(), FC_OUTLINE, 0, &outline) != FcResultMatch || outline != FcTrue
        || FcPatternGetString (match.get(), FC_FILE, 0, &file) != FcResultMatch)
        return std::nullopt;

    // Index stays 0 for a face that gives none, which is the first face of a file.
    FcPatternGetInteger (match.get(), FC_INDEX, 0, &index);
    return FontFile{ juce::File (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (file))), index };
}
