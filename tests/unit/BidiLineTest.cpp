// The order in which a line is shown, its base direction left to right: the
// right-to-left runs reversed, brackets in them mirrored, Arabic letters joined.

#include <gtest/gtest.h>

#include "BidiLine.h"

namespace
{
std::vector<juce::juce_wchar> codePoints (const juce::String& text)
{
    std::vector<juce::juce_wchar> chars;

    for (auto t = text.getCharPointer(); !t.isEmpty();)
        chars.push_back (t.getAndAdvance());

    return chars;
}

juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// What the line shows, from left to right.
juce::String shown (const BidiLine& line)
{
    juce::String text;

    for (const auto index : line.getVisualOrder())
        text += line.getShaped (index);

    return text;
}
} // namespace

TEST (BidiLine, TellsTextWithRightToLeftCharactersApart)
{
    const std::pair<const char*, bool> cases[] = {
        { "", false },
        { "~/.vst3", false },
        { "Müller · ëß — ©", false },
        { "~/音楽/vst3", false },
        { "~/מוזיקה/vst3", true },
        { "a\xd8\xa8", true },     // Arabic letter beh
        { "\xe2\x80\x8f", true },  // right-to-left mark
        { "\xe2\x80\x8e", false }, // left-to-right mark
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (BidiLine::hasRightToLeft (codePoints (utf8 (text))), expected);
    }
}

TEST (BidiLine, ShowsRightToLeftRunsInTheirReadingOrderWithinLeftToRightText)
{
    const std::pair<const char*, const char*> cases[] = {
        // A path: "~/" on the left, the Hebrew word read from the right, "/vst3" last.
        { "~/מוזיקה/vst3", "~/הקיזומ/vst3" },
        { "~/מוזיקה", "~/הקיזומ" },
        { "abc", "abc" },
        // Two Hebrew words: their order reverses with their letters.
        { "a אב גד b", "a דג בא b" },
        // Numbers inside a right-to-left run keep their own order.
        { "אב 12", "12 בא" },
        // Brackets inside a right-to-left run are mirrored.
        { "א(ב)", "(ב)א" },
        // A mark stays before its letter, from whose left edge it is drawn: shin qamats.
        { "ש\xd6\xb8", "\xd6\xb8ש" },
        { "x/音楽/y", "x/音楽/y" },
    };

    for (const auto& [stored, expected] : cases)
    {
        SCOPED_TRACE (stored);
        const auto chars = codePoints (utf8 (stored));
        const BidiLine line (chars);
        EXPECT_EQ (shown (line), utf8 (expected));

        auto order = line.getVisualOrder();
        std::sort (order.begin(), order.end());
        ASSERT_EQ (order.size(), chars.size());

        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ (order[i], (int) i) << "every character is shown once";
    }
}

TEST (BidiLine, JoinsArabicLetters)
{
    // beh beh: initial and final forms; lam alef: one ligature, its second letter drawn by the first.
    const BidiLine twoBeh (codePoints (utf8 ("\xd8\xa8\xd8\xa8")));
    EXPECT_EQ (shown (twoBeh), juce::String::charToString (0xFE90) + juce::String::charToString (0xFE91));

    const BidiLine salam (codePoints (utf8 ("\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"))); // seen lam alef meem
    const auto text = shown (salam);
    EXPECT_EQ (text.removeCharacters (juce::String::charToString (BidiLine::zeroWidth)),
               juce::String::charToString (0xFEE1) + juce::String::charToString (0xFEFC)
                   + juce::String::charToString (0xFEB3));
    EXPECT_EQ (text.length(), 4) << "one place per stored character";
}

TEST (BidiLine, KnowsTheCharactersThatOnlySteerTheDirection)
{
    for (const juce::juce_wchar c :
         { 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0x061C })
        EXPECT_TRUE (BidiLine::isDirectionControl (c)) << std::hex << (int) c;

    for (const juce::juce_wchar c :
         { (juce::juce_wchar) 'a', (juce::juce_wchar) ' ', (juce::juce_wchar) '/', (juce::juce_wchar) 0x05D0,
           (juce::juce_wchar) 0x0628, (juce::juce_wchar) 0x97F3, (juce::juce_wchar) 0x00A0 })
        EXPECT_FALSE (BidiLine::isDirectionControl (c)) << std::hex << (int) c;
}

TEST (BidiLine, FormsNoFontHoldsAreShownAsStoredWithoutLosingALetter)
{
    const auto text = [] (std::initializer_list<juce::juce_wchar> codes)
    {
        juce::String s;
        for (const auto c : codes)
            s += c;
        return s;
    };

    const auto all = [] (juce::juce_wchar) { return true; };
    const auto noLigatures = [] (juce::juce_wchar c) { return c < 0xFEF5 || c > 0xFEFC; };
    const auto noJoinedForms = [] (juce::juce_wchar c) { return c < 0xFB50; };
    const auto noClosingBracket = [] (juce::juce_wchar c) { return c != ')'; };

    struct Case
    {
        const char* stored;
        std::function<bool (juce::juce_wchar)> canDraw;
        juce::String shown; // from the left, fillers dropped
    };

    const Case cases[] = {
        // seen lam alef meem: the ligature where a font holds it...
        { "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", all, text ({ 0xFEE1, 0xFEFC, 0xFEB3 }) },
        // ...else lam and alef as stored; the other letters keep their forms.
        { "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", noLigatures, text ({ 0xFEE1, 0x0627, 0x0644, 0xFEB3 }) },
        { "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", noJoinedForms, text ({ 0x0645, 0x0627, 0x0644, 0x0633 }) },
        // Lam with alef madda, hamza above, hamza below: each ligature likewise.
        { "\xd9\x84\xd8\xa2 \xd9\x84\xd8\xa3 \xd9\x84\xd8\xa5", noJoinedForms,
          text ({ 0x0625, 0x0644, ' ', 0x0623, 0x0644, ' ', 0x0622, 0x0644 }) },
        // Lam at the end of a word joins nothing.
        { "\xd8\xa7\xd9\x84", noJoinedForms, text ({ 0x0644, 0x0627 }) },
        // beh beh
        { "\xd8\xa8\xd8\xa8", noJoinedForms, text ({ 0x0628, 0x0628 }) },
        // A mirrored bracket no font holds: the bracket as stored.
        { "\xd7\x90(\xd7\x91)", noClosingBracket, text ({ '(', 0x05D1, '(', 0x05D0 }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (utf8 (c.stored));
        BidiLine line (codePoints (utf8 (c.stored)));
        line.showStoredWhereUndrawable (c.canDraw);
        EXPECT_EQ (shown (line).removeCharacters (juce::String::charToString (BidiLine::zeroWidth)), c.shown);
    }
}
