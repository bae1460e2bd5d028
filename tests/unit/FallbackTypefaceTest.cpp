// The embedded faces with the system's fonts behind them: covered text exactly
// as the embedded face alone lays it out, missing characters from an installed
// font (fonts-dejavu-core, fonts-wqy-microhei), right-to-left runs in their
// reading order, and the help line and drawn text without boxes.

#include <gtest/gtest.h>

#include "ChildTest.h"
#include "FallbackTypeface.h"
#include "LookAndFeel.h"
#include "MainComponentInspector.h"
#include "PixelProbe.h"
#include "ScratchFolder.h"
#include "TemporaryHome.h"

#include <BinaryData.h>

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

juce::String chars (std::initializer_list<juce::juce_wchar> codes)
{
    juce::String text;

    for (const auto c : codes)
        text += c;

    return text;
}

struct Layout
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
};

Layout layOut (juce::Typeface& typeface, const juce::String& text)
{
    Layout layout;
    typeface.getGlyphPositions (text, layout.glyphs, layout.offsets);
    return layout;
}

int glyphOf (juce::Typeface& typeface, juce::juce_wchar c)
{
    return layOut (typeface, juce::String::charToString (c)).glyphs[0];
}

juce::Path outlineOf (juce::Typeface& typeface, int glyph)
{
    juce::Path path;
    typeface.getOutlineForGlyph (glyph, path);
    return path;
}

bool samePath (const juce::Path& a, const juce::Path& b)
{
    return a.getBounds() == b.getBounds() && a.toString() == b.toString();
}

int inkedPixels (const juce::Image& image)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y).getAlpha() > 0x40 ? 1 : 0;

    return count;
}

juce::Image drawLine (const juce::Font& font, const juce::String& text)
{
    juce::Image image (juce::Image::ARGB, 400, 50, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawSingleLineText (text, 4, 36);
    return image;
}

// The glyphs the framework draws, from left to right: it skips the glyph at
// the place of every whitespace character.
std::vector<int> drawnGlyphsFromTheLeft (juce::Typeface& typeface, const juce::String& text)
{
    const auto layout = layOut (typeface, text);
    std::vector<std::pair<float, int>> placed;

    for (int i = 0; i < text.length(); ++i)
        if (!juce::CharacterFunctions::isWhitespace (text[i]))
            placed.emplace_back (layout.offsets[i], layout.glyphs[i]);

    std::stable_sort (placed.begin(), placed.end(), [] (auto& a, auto& b) { return a.first < b.first; });

    std::vector<int> glyphs;

    for (const auto& p : placed)
        glyphs.push_back (p.second);

    return glyphs;
}

// How many glyphs of a line the framework's own arrangement draws with ink.
int inkedGlyphs (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement arrangement;
    arrangement.addLineOfText (font, text, 0.0f, 0.0f);

    int count = 0;

    for (const auto& glyph : arrangement)
    {
        juce::Path path;
        glyph.createPath (path);
        count += glyph.isWhitespace() || path.isEmpty() ? 0 : 1;
    }

    return count;
}

void expectGrowingOffsets (const Layout& layout, int characters)
{
    ASSERT_EQ (layout.glyphs.size(), characters);
    ASSERT_EQ (layout.offsets.size(), characters + 1);
    EXPECT_EQ (layout.offsets[0], 0.0f);

    for (int i = 0; i < characters; ++i)
        EXPECT_LE (layout.offsets[i], layout.offsets[i + 1]) << "offset " << i;
}
} // namespace

class FallbackTypefaceTest : public ::testing::Test
{
protected:
    juce::Typeface::Ptr embedded = juce::Typeface::createSystemTypefaceFor (
        BinaryData::SFProRoundedRegular_otf, BinaryData::SFProRoundedRegular_otfSize);
    juce::Typeface::Ptr typeface = FallbackTypeface::fromEmbeddedFont (
        BinaryData::SFProRoundedRegular_otf, BinaryData::SFProRoundedRegular_otfSize);
    juce::Typeface::Ptr semibold = FallbackTypeface::fromEmbeddedFont (
        BinaryData::SFProRoundedSemibold_otf, BinaryData::SFProRoundedSemibold_otfSize);
};

TEST_F (FallbackTypefaceTest, KeepsTheEmbeddedFacesNameStyleAndMetrics)
{
    EXPECT_EQ (typeface->getName(), embedded->getName());
    EXPECT_EQ (typeface->getStyle(), embedded->getStyle());
    EXPECT_EQ (typeface->getAscent(), embedded->getAscent());
    EXPECT_EQ (typeface->getDescent(), embedded->getDescent());
    EXPECT_EQ (typeface->getHeightToPointsFactor(), embedded->getHeightToPointsFactor());
    EXPECT_EQ (typeface->isHinted(), embedded->isHinted());
}

TEST_F (FallbackTypefaceTest, CoveredTextGetsExactlyTheEmbeddedFacesGlyphsAndPositions)
{
    const juce::String texts[] = {
        "",
        "Kestrix",
        "UNINSTALL",
        "AV Wa To fi -> \"quotes\"",
        "Version 2.3.0 for Linux",
        utf8 ("Müller · ëß — “Ünïcödé” ©"),
        "tab\there",
        "line\nbreak\r\n",
        "/home/user/.vst3/Morvelle2.vst3",
    };

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text);
        const auto expected = layOut (*embedded, text);
        const auto actual = layOut (*typeface, text);

        EXPECT_EQ (actual.glyphs, expected.glyphs);
        EXPECT_EQ (actual.offsets, expected.offsets);
        EXPECT_EQ (typeface->getStringWidth (text), embedded->getStringWidth (text));

        for (const auto glyph : actual.glyphs)
        {
            EXPECT_FALSE (FallbackTypeface::isFallbackGlyph (glyph));
            EXPECT_TRUE (samePath (outlineOf (*typeface, glyph), outlineOf (*embedded, glyph))) << glyph;
        }
    }
}

TEST_F (FallbackTypefaceTest, MissingCharactersGetRealGlyphsFromAnInstalledFont)
{
    // Hebrew, Japanese, Chinese and Arabic letters the embedded face lacks.
    const juce::juce_wchar missing[] = { 0x05DE, 0x05D5, 0x05D4, 0x97F3, 0x697D, 0x6C49, 0x0628 };

    for (auto* face : { typeface.get(), semibold.get() })
    {
        SCOPED_TRACE (face->getStyle());
        std::vector<juce::Path> outlines;

        for (const auto c : missing)
        {
            SCOPED_TRACE (std::to_string ((int) c));
            const auto glyph = glyphOf (*face, c);
            const auto outline = outlineOf (*face, glyph);

            EXPECT_TRUE (FallbackTypeface::isFallbackGlyph (glyph));
            EXPECT_FALSE (outline.isEmpty());
            EXPECT_FALSE (samePath (outline, outlineOf (*embedded, glyphOf (*embedded, c))))
                << "not the embedded face's box";
            EXPECT_GT (face->getStringWidth (juce::String::charToString (c)), 0.1f);

            std::unique_ptr<juce::EdgeTable> drawn (
                face->getEdgeTableForGlyph (glyph, juce::AffineTransform::scale (20.0f), 20.0f));
            ASSERT_NE (drawn, nullptr);
            EXPECT_FALSE (drawn->isEmpty());

            for (const auto& other : outlines)
                EXPECT_FALSE (samePath (outline, other)) << "every character has a shape of its own";

            outlines.push_back (outline);
        }
    }
}

TEST_F (FallbackTypefaceTest, FallbackGlyphsAreSizedLikeTheEmbeddedFacesOwn)
{
    // A font height means the same in both faces: letters of the fallback face
    // stand on the same baseline, about as tall as the embedded face's capitals.
    const auto capital = outlineOf (*typeface, glyphOf (*typeface, 'H')).getBounds();

    for (const juce::juce_wchar c : { 0x05DE, 0x97F3 })
    {
        SCOPED_TRACE ((int) c);
        const auto bounds = outlineOf (*typeface, glyphOf (*typeface, c)).getBounds();

        EXPECT_GT (bounds.getHeight(), 0.6f * capital.getHeight());
        EXPECT_LT (bounds.getHeight(), 1.5f * capital.getHeight());
        EXPECT_NEAR (bounds.getBottom(), capital.getBottom(), 0.15f);
    }
}

TEST_F (FallbackTypefaceTest, MixedTextKeepsTheEmbeddedGlyphsAndGrowsFromLeftToRight)
{
    const auto text = utf8 ("~/音楽/vst3");
    const auto layout = layOut (*typeface, text);
    expectGrowingOffsets (layout, text.length());

    const auto plain = layOut (*embedded, "~/");
    EXPECT_EQ (layout.glyphs[0], '~');
    EXPECT_EQ (layout.glyphs[1], '/');
    EXPECT_EQ (layout.offsets[1], plain.offsets[1]);
    EXPECT_EQ (layout.glyphs[2], glyphOf (*typeface, 0x97F3));
    EXPECT_EQ (layout.glyphs[3], glyphOf (*typeface, 0x697D));

    for (int i = 4; i < text.length(); ++i)
        EXPECT_EQ (layout.glyphs[i], (int) text[i]);

    EXPECT_FLOAT_EQ (typeface->getStringWidth (text), layout.offsets.getLast());
}

TEST_F (FallbackTypefaceTest, AHebrewFolderNameReadsFromTheRightBetweenTheSlashes)
{
    // "~/", the word in its reading order, "/vst3".
    const auto text = utf8 ("~/מוזיקה/vst3");
    const auto layout = layOut (*typeface, text);
    expectGrowingOffsets (layout, text.length());

    const auto shown = utf8 ("~/הקיזומ/vst3");

    for (int i = 0; i < shown.length(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (layout.glyphs[i], glyphOf (*typeface, shown[i]));
    }
}

TEST_F (FallbackTypefaceTest, ReorderedWordsStillDrawEveryLetterOnce)
{
    // The framework skips the glyph at every whitespace character's place; the
    // reordered letters must all land on other places, in the order shown.
    const juce::Font font (typeface);

    const std::pair<const char*, const char*> cases[] = {
        { "a אב גדה b", "aהדגבאb" },
        { "~/המוזיקה שלי/clap", "~/ילשהקיזומה/clap" },
        { "אבג ד", "דגבא" },
        { "  א ב  ", "בא" },
    };

    for (const auto& [stored, shownLetters] : cases)
    {
        SCOPED_TRACE (stored);
        const auto text = utf8 (stored);
        expectGrowingOffsets (layOut (*typeface, text), text.length());

        std::vector<int> expected;
        const auto letters = utf8 (shownLetters);

        for (auto t = letters.getCharPointer(); !t.isEmpty();)
            expected.push_back (glyphOf (*typeface, t.getAndAdvance()));

        EXPECT_EQ (drawnGlyphsFromTheLeft (*typeface, text), expected);
        EXPECT_EQ (inkedGlyphs (font, text), (int) expected.size());
    }

    // The gap between the words is the space's width.
    juce::GlyphArrangement arrangement;
    arrangement.addLineOfText (font.withHeight (100.0f), utf8 ("אב גד"), 0.0f, 0.0f);
    const auto space = font.withHeight (100.0f).getStringWidthFloat (" ");
    EXPECT_NEAR (arrangement.getGlyph (3).getLeft() - arrangement.getGlyph (1).getRight(), space, 0.01f);
}

TEST_F (FallbackTypefaceTest, ArabicLettersAreJoined)
{
    // beh beh: final form on the left, initial form on the right.
    const auto layout = layOut (*typeface, utf8 ("\xd8\xa8\xd8\xa8"));
    expectGrowingOffsets (layout, 2);
    EXPECT_EQ (layout.glyphs[0], glyphOf (*typeface, 0xFE90));
    EXPECT_EQ (layout.glyphs[1], glyphOf (*typeface, 0xFE91));
    EXPECT_NE (layout.glyphs[0], glyphOf (*typeface, 0x0628)) << "not the letter's isolated form";

    // seen lam alef meem: the lam-alef ligature draws both letters, the other
    // letter's place draws nothing and takes no room.
    const auto text = utf8 ("\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85");
    const auto salam = layOut (*typeface, text);
    expectGrowingOffsets (salam, 4);

    std::vector<int> inked;

    for (const auto glyph : drawnGlyphsFromTheLeft (*typeface, text))
        if (!outlineOf (*typeface, glyph).isEmpty())
            inked.push_back (glyph);

    EXPECT_EQ (inked, (std::vector<int>{ glyphOf (*typeface, 0xFEE1), glyphOf (*typeface, 0xFEFC),
                                         glyphOf (*typeface, 0xFEB3) }));
    EXPECT_FLOAT_EQ (salam.offsets.getLast(), typeface->getStringWidth (chars ({ 0xFEE1, 0xFEFC, 0xFEB3 })));
}

TEST_F (FallbackTypefaceTest, MarksOfRightToLeftLettersSitOnTheirLetter)
{
    // shin with qamats, beh with fatha: the mark takes no room and lands on its letter.
    for (const auto& [letter, mark] : { std::pair<juce::juce_wchar, juce::juce_wchar>{ 0x05E9, 0x05B8 },
                                        std::pair<juce::juce_wchar, juce::juce_wchar>{ 0x0628, 0x064E } })
    {
        SCOPED_TRACE ((int) letter);
        const auto layout = layOut (*typeface, chars ({ letter, mark }));
        expectGrowingOffsets (layout, 2);

        juce::Rectangle<float> letterArea, markArea;

        for (int i = 0; i < 2; ++i)
        {
            const auto area =
                outlineOf (*typeface, layout.glyphs[i]).getBounds().translated (layout.offsets[i], 0.0f);
            (layout.glyphs[i] == glyphOf (*typeface, mark) ? markArea : letterArea) = area;
        }

        ASSERT_FALSE (letterArea.isEmpty());
        ASSERT_FALSE (markArea.isEmpty());
        EXPECT_GT (markArea.getCentreX(), letterArea.getX());
        EXPECT_LT (markArea.getCentreX(), letterArea.getRight());
        EXPECT_FLOAT_EQ (layout.offsets[2], typeface->getStringWidth (chars ({ letter })));
    }
}

TEST_F (FallbackTypefaceTest, CharactersNoFontHoldsKeepTheEmbeddedFacesBox)
{
    const juce::juce_wchar unassigned = 0x10FFFD; // private use: no installed font has it
    const auto text = "a" + juce::String::charToString (unassigned) + "b";

    const auto layout = layOut (*typeface, text);
    EXPECT_EQ (layout.glyphs, layOut (*embedded, text).glyphs);
    EXPECT_EQ (layout.offsets, layOut (*embedded, text).offsets);
}

TEST_F (FallbackTypefaceTest, DirectionControlsTakeNoRoomAndDrawNothing)
{
    const auto text = chars ({ 'a', 0x2067, 0x05D0, 0x2069, 'b' }); // an isolated Hebrew letter
    const auto layout = layOut (*typeface, text);
    expectGrowingOffsets (layout, 5);

    const auto drawn = drawnGlyphsFromTheLeft (*typeface, text);
    const auto width = typeface->getStringWidth ("a") + typeface->getStringWidth (chars ({ 0x05D0 }))
                       + typeface->getStringWidth ("b");
    EXPECT_NEAR (layout.offsets.getLast(), width, 0.001f);

    int inked = 0;

    for (const auto glyph : drawn)
        inked += outlineOf (*typeface, glyph).isEmpty() ? 0 : 1;

    EXPECT_EQ (inked, 3);
}

TEST_F (FallbackTypefaceTest, DrawnTextShowsEveryCharacterInAShapeOfItsOwn)
{
    // Boxes would draw each pair as one picture; real glyphs do not.
    const auto font = juce::Font (typeface).withHeight (24.0f);

    const std::pair<const char*, const char*> pairs[] = {
        { "~/音楽/vst3", "~/楽音/vst3" },
        { "~/מוזיקה/clap", "~/הקיזומ/clap" },
        { "~/音楽/vst3", "~/\xd8\xa8\xd8\xa8/vst3" },
    };

    for (const auto& [first, second] : pairs)
    {
        SCOPED_TRACE (first);
        const auto image = drawLine (font, utf8 (first));
        EXPECT_GT (inkedPixels (image), inkedPixels (drawLine (font, "~//vst3")) + 50);
        EXPECT_FALSE (samePixels (image, drawLine (font, utf8 (second))));
    }
}

TEST (FallbackText, TheLookAndFeelAndTheHelpLineDrawMissingCharactersFromTheSystemsFonts)
{
    TemporaryHome home;
    MainComponent mc;
    MainComponentInspector inspect (mc);

    EXPECT_NE (dynamic_cast<FallbackTypeface*> (inspect.lookAndFeel().getFont (0).get()), nullptr);
    EXPECT_NE (dynamic_cast<FallbackTypeface*> (inspect.lookAndFeel().getFont (1).get()), nullptr);
    EXPECT_EQ (inspect.lookAndFeel().getTypefaceForFont (juce::Font()), inspect.lookAndFeel().getFont (0));

    // The help line with a folder path in its font, and the same with two letters swapped.
    auto& label = inspect.statusLabel();
    const auto helpLine = [&] (const char* text)
    {
        label.setText (utf8 (text), juce::dontSendNotification);
        return inspect.paint().getClippedImage (label.getBounds());
    };

    const auto path = helpLine ("could not write ~/音楽/מוזיקה/vst3");
    EXPECT_FALSE (samePixels (path, helpLine ("could not write ~/楽音/מוזיקה/vst3")));
    EXPECT_FALSE (samePixels (path, helpLine ("could not write ~/音楽/הקיזומ/vst3")));
}

// Arabic from a font that holds the letters but none of their joined forms or
// ligatures: run with a fontconfig set-up whose only font is such a font.
TEST (DISABLED_FallbackTypefaceChild, DrawsEveryStoredArabicLetterWithoutJoinedForms)
{
    const auto typeface = FallbackTypeface::fromEmbeddedFont (BinaryData::SFProRoundedRegular_otf,
                                                              BinaryData::SFProRoundedRegular_otfSize);

    ASSERT_TRUE (FallbackTypeface::isFallbackGlyph (glyphOf (*typeface, 0x0644))) << "the letters are there";
    ASSERT_FALSE (FallbackTypeface::isFallbackGlyph (glyphOf (*typeface, 0xFEFC))) << "their ligature is not";

    // Each letter as stored, unjoined, read from the right.
    const char* const words[] = {
        "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85",                 // seen lam alef meem
        "\xd9\x84\xd8\xa7",                                 // lam alef
        "\xd9\x84\xd8\xa2\xd9\x84\xd8\xa3\xd9\x84\xd8\xa5", // with madda, hamza above, below
        "\xd9\x85\xd9\x83\xd8\xaa\xd8\xa8\xd8\xa9",         // meem kaf teh beh teh marbuta
        "\xd8\xa7\xd9\x84\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xd9\x84\xd9\x83\xd9\x85", // two words
    };

    for (const auto* word : words)
    {
        const auto text = utf8 (word);
        SCOPED_TRACE (text);
        std::vector<int> expected;

        for (int i = text.length(); --i >= 0;)
            if (text[i] != ' ')
                expected.push_back (glyphOf (*typeface, text[i]));

        EXPECT_EQ (drawnGlyphsFromTheLeft (*typeface, text), expected);
        EXPECT_EQ (inkedGlyphs (juce::Font (typeface), text), (int) expected.size());
    }

    // The lam is drawn: the path differs from the one without it.
    const auto font = juce::Font (typeface).withHeight (24.0f);
    EXPECT_FALSE (samePixels (drawLine (font, utf8 ("~/\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85/x")),
                              drawLine (font, utf8 ("~/\xd8\xb3\xd8\xa7\xd9\x85/x"))));
}

TEST (FallbackText, NoLetterIsLostWhereNoFontHoldsTheJoinedForms)
{
    // DejaVu Sans (fonts-dejavu-core) with the Arabic presentation forms taken
    // out of its character map, the only font of a fontconfig set-up of its own.
    ScratchFolder scratch;
    ASSERT_TRUE ((scratch / "fonts").createDirectory());
    const auto stripped = runChild ({ "/usr/bin/python3", KESTRIX_STRIP_PRESENTATION_FORMS,
                                      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                      (scratch / "fonts/DejaVuSans.ttf").getFullPathName() });
    ASSERT_EQ (stripped.exitCode, 0) << stripped.output;

    const auto config = scratch / "fonts.conf";
    ASSERT_TRUE (config.replaceWithText (
        "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" + (scratch / "fonts").getFullPathName()
        + "</dir>\n  <cachedir>" + (scratch / "cache").getFullPathName() + "</cachedir>\n</fontconfig>\n"));

    const auto result = runChild (withEnvironment (
        { "FONTCONFIG_FILE=" + config.getFullPathName() },
        childTestCommand ("DISABLED_FallbackTypefaceChild.DrawsEveryStoredArabicLetterWithoutJoinedForms")));
    EXPECT_TRUE (result.passed()) << result.output;
}
