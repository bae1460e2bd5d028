#include "BidiLine.h"

#include <fribidi/fribidi.h>

#include <numeric>

namespace
{
// Hebrew is the first right-to-left script; below it nothing needs a look-up.
constexpr juce::juce_wchar firstRightToLeft = 0x0590;

static_assert (BidiLine::zeroWidth == FRIBIDI_CHAR_FILL);
} // namespace

bool BidiLine::hasRightToLeft (const std::vector<juce::juce_wchar>& text)
{
    for (const auto c : text)
        if (c >= firstRightToLeft && FRIBIDI_IS_RTL (fribidi_get_bidi_type ((FriBidiChar) c)))
            return true;

    return false;
}

bool BidiLine::isDirectionControl (juce::juce_wchar c)
{
    const auto type = fribidi_get_bidi_type ((FriBidiChar) c);
    return FRIBIDI_IS_EXPLICIT (type) || FRIBIDI_IS_ISOLATE (type) || c == FRIBIDI_CHAR_LRM
           || c == FRIBIDI_CHAR_RLM || c == 0x061C; // the Arabic letter mark
}

BidiLine::BidiLine (const std::vector<juce::juce_wchar>& text)
    : stored (text)
    , visualOrder (text.size())
    , shaped (text)
{
    std::iota (visualOrder.begin(), visualOrder.end(), 0);

    const auto length = (FriBidiStrIndex) text.size();
    std::vector<FriBidiChar> chars (text.begin(), text.end());
    std::vector<FriBidiCharType> types (text.size());
    std::vector<FriBidiBracketType> brackets (text.size());
    std::vector<FriBidiLevel> levels (text.size());
    std::vector<FriBidiArabicProp> joining (text.size());
    std::vector<FriBidiStrIndex> map (visualOrder.begin(), visualOrder.end());

    fribidi_get_bidi_types (chars.data(), length, types.data());
    fribidi_get_bracket_types (chars.data(), length, types.data(), brackets.data());

    FriBidiParType direction = FRIBIDI_PAR_LTR;

    // Both fail only when out of memory: the text is then shown as stored.
    if (fribidi_get_par_embedding_levels_ex (types.data(), brackets.data(), length, &direction, levels.data())
        == 0)
        return;

    // Marks of right-to-left letters are drawn from the left edge of their letter,
    // so they stay before it in the order shown (no FRIBIDI_FLAG_REORDER_NSM).
    constexpr FriBidiFlags flags = FRIBIDI_FLAG_SHAPE_MIRRORING | FRIBIDI_FLAGS_ARABIC;
    fribidi_get_joining_types (chars.data(), length, joining.data());
    fribidi_join_arabic (types.data(), length, levels.data(), joining.data());
    fribidi_shape (flags, levels.data(), length, joining.data(), chars.data());

    if (fribidi_reorder_line (flags, types.data(), length, 0, direction, levels.data(), nullptr, map.data())
        == 0)
        return;

    shaped.assign (chars.begin(), chars.end());
    visualOrder.assign (map.begin(), map.end());
}

void BidiLine::showStoredWhereUndrawable (const std::function<bool (juce::juce_wchar)>& canDraw)
{
    for (size_t i = 0; i < shaped.size(); ++i)
    {
        if (shaped[i] == stored[i])
            continue;

        if (shaped[i] != zeroWidth)
        {
            if (!canDraw (shaped[i]))
                shaped[i] = stored[i];

            continue;
        }

        // FriBidi leaves the filler in the first letter's place and puts the
        // ligature of both letters in the next one.
        const auto ligature = i + 1;

        if (ligature < shaped.size() && shaped[ligature] != stored[ligature] && canDraw (shaped[ligature]))
            continue;

        shaped[i] = stored[i];

        if (ligature < shaped.size())
            shaped[ligature] = stored[ligature];

        i = ligature;
    }
}
