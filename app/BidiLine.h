#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// One line of text in the order it is shown, its base direction left to right
// as everywhere in this program: right-to-left runs (Hebrew, Arabic) in their
// reading order by the Unicode bidirectional algorithm of GNU FriBidi, brackets
// within them mirrored, Arabic letters in their joined forms.
class BidiLine
{
public:
    // Whether any character runs right to left; a text without one is shown
    // as it is stored, and needs no BidiLine.
    static bool hasRightToLeft (const std::vector<juce::juce_wchar>& text);

    explicit BidiLine (const std::vector<juce::juce_wchar>& text);

    // For each place from the left, the index in the text of the character shown there.
    const std::vector<int>& getVisualOrder() const { return visualOrder; }

    // What to draw for the text's character at an index: the joined form of an
    // Arabic letter, the mirror image of a bracket in a right-to-left run, or
    // zeroWidth for a letter that a ligature at the next index draws with its own.
    juce::juce_wchar getShaped (int index) const { return shaped[(size_t) index]; }

    static constexpr juce::juce_wchar zeroWidth = 0xFEFF;

    // Gives up each form that canDraw refuses, since no font holds it: such a
    // letter is shown as stored, and so are both letters of such a ligature,
    // unjoined. No letter of the text is ever lost.
    void showStoredWhereUndrawable (const std::function<bool (juce::juce_wchar)>& canDraw);

    // Characters that only steer the direction and are never drawn.
    static bool isDirectionControl (juce::juce_wchar);

private:
    std::vector<juce::juce_wchar> stored;
    std::vector<int> visualOrder;
    std::vector<juce::juce_wchar> shaped;
};
