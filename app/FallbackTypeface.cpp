#include "FallbackTypeface.h"

#include "BidiLine.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <numeric>
#include <optional>

namespace
{
// A fallback glyph's number: a flag bit, the slot of its face, the face's own
// glyph index. The embedded face numbers its glyphs by their characters, which
// stay far below the flag.
constexpr int fallbackFlag = 1 << 30;
constexpr int slotShift = 16;
constexpr int glyphMask = (1 << slotShift) - 1;
constexpr int slotCount = 1 << (30 - slotShift);

int encode (int slot, unsigned int faceGlyph)
{
    return fallbackFlag | (slot << slotShift) | (int) faceGlyph;
}

// The framework's glyph cache knows a font by its name, style and height only,
// not by its typeface: a slot is never handed out twice in a run, so no cached
// glyph of one typeface can stand in for another's.
int newSlot()
{
    static std::atomic<int> next{ 0 };
    return next++ % slotCount;
}

// Characters the framework treats as blank: their glyphs are never drawn.
bool isBlank (juce::juce_wchar c)
{
    return juce::CharacterFunctions::isWhitespace (c) || c == 0x00a0 || c == 0x2007 || c == 0x202f
           || c == 0x2060;
}

bool isControl (juce::juce_wchar c)
{
    return c < 0x20 || (c >= 0x7f && c < 0xa0);
}

std::vector<juce::juce_wchar> codePoints (const juce::String& text)
{
    std::vector<juce::juce_wchar> chars;
    chars.reserve ((size_t) text.length());

    for (auto t = text.getCharPointer(); !t.isEmpty();)
        chars.push_back (t.getAndAdvance());

    return chars;
}

// Drawn as nothing: the embedded face's space, without its width.
constexpr int invisibleGlyph = ' ';
} // namespace

juce::Typeface::Ptr FallbackTypeface::fromEmbeddedFont (const void* data, size_t size)
{
    return new FallbackTypeface (juce::Typeface::createSystemTypefaceFor (data, size), data, size);
}

FallbackTypeface::FallbackTypeface (juce::Typeface::Ptr face, const void* data, size_t size)
    : juce::Typeface (face->getName(), face->getStyle())
    , embedded (std::move (face))
    , embeddedData (data)
    , embeddedSize (size)
{
}

FallbackTypeface::~FallbackTypeface() = default;

bool FallbackTypeface::isFallbackGlyph (int glyphNumber)
{
    return (glyphNumber & fallbackFlag) != 0;
}

float FallbackTypeface::getAscent() const
{
    return embedded->getAscent();
}

float FallbackTypeface::getDescent() const
{
    return embedded->getDescent();
}

float FallbackTypeface::getHeightToPointsFactor() const
{
    return embedded->getHeightToPointsFactor();
}

bool FallbackTypeface::isHinted() const
{
    return embedded->isHinted();
}

bool FallbackTypeface::embeddedHas (juce::juce_wchar c)
{
    // Read on first use, so that a program start that draws no text pays nothing.
    if (coverage == nullptr)
        coverage = FreeTypeFace::fromMemory (embeddedData, embeddedSize);

    return coverage == nullptr || coverage->glyphFor (c) != 0;
}

bool FallbackTypeface::drawnByEmbedded (juce::juce_wchar c)
{
    // Control characters are never drawn; the embedded face measures them as before.
    return isControl (c) || embeddedHas (c);
}

float FallbackTypeface::getStringWidth (const juce::String& text)
{
    const auto chars = codePoints (text);

    if (std::all_of (chars.begin(), chars.end(), [this] (auto c) { return drawnByEmbedded (c); }))
        return embedded->getStringWidth (text);

    juce::Array<int> glyphs;
    juce::Array<float> xOffsets;
    getGlyphPositions (text, glyphs, xOffsets);
    return xOffsets.getLast();
}

void FallbackTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs,
                                          juce::Array<float>& xOffsets)
{
    const auto chars = codePoints (text);
    const auto rightToLeft = BidiLine::hasRightToLeft (chars);

    if (!rightToLeft
        && std::all_of (chars.begin(), chars.end(), [this] (auto c) { return drawnByEmbedded (c); }))
    {
        embedded->getGlyphPositions (text, glyphs, xOffsets);
        return;
    }

    const auto count = chars.size();
    std::optional<BidiLine> bidi;
    std::vector<int> order (count);
    std::iota (order.begin(), order.end(), 0);

    if (rightToLeft)
    {
        bidi.emplace (chars);
        bidi->showStoredWhereUndrawable ([this] (juce::juce_wchar c)
                                         { return drawnByEmbedded (c) || fallbackGlyph (c).has_value(); });
        order = bidi->getVisualOrder();
    }

    const auto storedAt = [&] (size_t place) { return chars[(size_t) order[place]]; };
    const auto shownAt = [&] (size_t place)
    { return bidi ? bidi->getShaped (order[place]) : storedAt (place); };

    // The second letter of a ligature: the first one draws both.
    const auto joinedAway = [&] (size_t place)
    { return shownAt (place) == BidiLine::zeroWidth && storedAt (place) != BidiLine::zeroWidth; };

    const auto fromEmbedded = [&] (size_t place)
    { return !joinedAway (place) && drawnByEmbedded (shownAt (place)); };

    // The glyphs from left to right. Runs the embedded face covers are measured
    // by it whole, so that its kerning stays as it is.
    std::vector<Glyph> shown (count);

    for (size_t place = 0; place < count;)
    {
        if (joinedAway (place))
        {
            shown[place++] = { invisibleGlyph, 0.0f };
            continue;
        }

        if (!fromEmbedded (place))
        {
            shown[place] = glyphForMissing (shownAt (place));
            ++place;
            continue;
        }

        auto end = place;
        juce::String run;

        while (end < count && fromEmbedded (end))
            run += shownAt (end++);

        juce::Array<int> runGlyphs;
        juce::Array<float> runOffsets;
        embedded->getGlyphPositions (run, runGlyphs, runOffsets);

        for (int i = 0; place < end; ++i, ++place)
            shown[place] = { runGlyphs[i], runOffsets[i + 1] - runOffsets[i] };
    }

    std::vector<float> left (count + 1, 0.0f);

    for (size_t place = 0; place < count; ++place)
        left[place + 1] = left[place] + shown[place].advance;

    glyphs.ensureStorageAllocated (glyphs.size() + (int) count);
    xOffsets.ensureStorageAllocated (xOffsets.size() + (int) count + 1);

    if (std::is_sorted (order.begin(), order.end()))
    {
        for (size_t place = 0; place < count; ++place)
        {
            glyphs.add (shown[place].number);
            xOffsets.add (left[place]);
        }
    }
    else
    {
        // Whitespace keeps its stored places and draws nothing there; the shown
        // glyphs fill the other places from left to right.
        size_t place = 0;
        auto endOfLast = 0.0f;

        for (const auto c : chars)
        {
            if (isBlank (c))
            {
                glyphs.add (invisibleGlyph);
                xOffsets.add (endOfLast);
                continue;
            }

            while (isBlank (storedAt (place)))
                ++place;

            glyphs.add (shown[place].number);
            xOffsets.add (left[place]);
            endOfLast = left[++place];
        }
    }

    xOffsets.add (left[count]);
}

FallbackTypeface::Glyph FallbackTypeface::glyphForMissing (juce::juce_wchar c)
{
    if (BidiLine::isDirectionControl (c))
        return { invisibleGlyph, 0.0f };

    if (const auto glyph = fallbackGlyph (c))
        return *glyph;

    // No installed font holds it: the embedded face's own box, as before.
    return { (int) c, embedded->getStringWidth (juce::String::charToString (c)) };
}

std::optional<FallbackTypeface::Glyph> FallbackTypeface::fallbackGlyph (juce::juce_wchar c)
{
    if (const auto known = fallbackGlyphs.find (c); known != fallbackGlyphs.end())
        return known->second;

    return fallbackGlyphs[c] = findFallbackGlyph (c);
}

std::optional<FallbackTypeface::Glyph> FallbackTypeface::findFallbackGlyph (juce::juce_wchar c)
{
    static constexpr int regularWeight = 400;
    const auto found =
        FontconfigLookup::findFontFor (c, coverage != nullptr ? coverage->getWeight() : regularWeight);

    if (!found.has_value())
        return std::nullopt;

    auto fallback =
        std::find_if (fallbacks.begin(), fallbacks.end(),
                      [&] (const Fallback& f)
                      { return f.font.file == found->file && f.font.faceIndex == found->faceIndex; });

    if (fallback == fallbacks.end())
    {
        auto face = FreeTypeFace::fromFile (found->file, found->faceIndex);

        if (face == nullptr)
            return std::nullopt;

        fallbacks.push_back ({ *found, newSlot(), std::move (face) });
        fallback = std::prev (fallbacks.end());
    }

    if (const auto faceGlyph = fallback->face->glyphFor (c); faceGlyph != 0)
        return Glyph{ encode (fallback->slot, faceGlyph), fallback->face->getAdvance (faceGlyph) };

    return std::nullopt;
}

const juce::Path* FallbackTypeface::fallbackOutline (int glyphNumber)
{
    if (const auto known = fallbackOutlines.find (glyphNumber); known != fallbackOutlines.end())
        return &known->second;

    const auto slot = (glyphNumber & ~fallbackFlag) >> slotShift;

    for (const auto& fallback : fallbacks)
        if (fallback.slot == slot)
            return &(fallbackOutlines[glyphNumber] =
                         fallback.face->getOutline ((unsigned int) (glyphNumber & glyphMask)));

    return nullptr;
}

bool FallbackTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    if (!isFallbackGlyph (glyphNumber))
        return embedded->getOutlineForGlyph (glyphNumber, path);

    if (const auto* outline = fallbackOutline (glyphNumber))
    {
        path = *outline;
        return true;
    }

    return false;
}

juce::EdgeTable* FallbackTypeface::getEdgeTableForGlyph (int glyphNumber,
                                                         const juce::AffineTransform& transform,
                                                         float fontHeight)
{
    if (!isFallbackGlyph (glyphNumber))
        return embedded->getEdgeTableForGlyph (glyphNumber, transform, fontHeight);

    // Unhinted, as the embedded face draws its own.
    if (const auto* outline = fallbackOutline (glyphNumber); outline != nullptr && !outline->isEmpty())
        return new juce::EdgeTable (
            outline->getBoundsTransformed (transform).getSmallestIntegerContainer().expanded (1, 0), *outline,
            transform);

    return nullptr;
}
