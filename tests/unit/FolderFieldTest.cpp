// The install-folders page's field: a path with right-to-left letters shows
// in the order that the Unicode bidirectional algorithm gives for the path as
// stored, spaces and all, whatever its words, numbers and brackets; copying
// gives the stored path.

#include <gtest/gtest.h>

#include "FolderField.h"
#include "LookAndFeel.h"
#include "PixelProbe.h"

#include <fribidi/fribidi.h>

#include <vector>

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// The line FriBidi itself shows for a stored text, read from the left, in a
// paragraph that runs left to right; the fillers left where a ligature took
// two letters take no place and are dropped.
juce::String fribidiVisualOrder (const juce::String& stored)
{
    std::vector<FriBidiChar> logical;

    for (auto t = stored.getCharPointer(); !t.isEmpty();)
        logical.push_back ((FriBidiChar) t.getAndAdvance());

    std::vector<FriBidiChar> visual (logical.size());
    FriBidiParType base = FRIBIDI_PAR_LTR;
    EXPECT_NE (fribidi_log2vis (logical.data(), (FriBidiStrIndex) logical.size(), &base, visual.data(),
                                nullptr, nullptr, nullptr),
               0);

    juce::String text;

    for (const auto c : visual)
        if (c != FRIBIDI_CHAR_FILL)
            text += (juce::juce_wchar) c;

    return text;
}

// Characters shown in the order given, left to right: a left-to-right override.
juce::String inGivenOrder (const juce::String& text)
{
    return juce::String::charToString (0x202D) + text + juce::String::charToString (0x202C);
}
} // namespace

class FolderFieldTest : public ::testing::Test
{
protected:
    FolderFieldTest()
    {
        // Text in the program's faces, with the system's fonts behind them.
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        juce::Typeface::clearTypefaceCache();
        field.setReadOnly (true);
        field.setCaretVisible (false);
        field.setBounds (0, 0, 900, 30);
    }

    ~FolderFieldTest() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    juce::Image shown (const juce::String& path)
    {
        field.setFolderText (path);
        juce::Image image (juce::Image::ARGB, field.getWidth(), field.getHeight(), true);
        juce::Graphics g (image);
        field.paintEntireComponent (g, true);
        return image;
    }

    CustomLookAndFeel lookAndFeel;
    FolderField field;
};

TEST_F (FolderFieldTest, ShowsARightToLeftPathInTheOrderTheBidiAlgorithmGivesTheStoredPath)
{
    const char* const paths[] = {
        "~/הקלטות 2023 2024/x",
        "~/אב 1 2 3/x",
        "~/תסריט 10-20 1.5 2,5/x",
        "~/\xd8\xaa\xd8\xb3\xd8\xac\xd9\x8a\xd9\x84\xd8\xa7\xd8\xaa \xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa3 "
        "\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4/x", // Arabic with Arabic-Indic digits
        "~/\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xd8\xb9\xd9\x84\xd9\x8a\xd9\x83\xd9\x85 2024/lv2", // lam-alef
        "~/מוזיקה (2024) שלי/vst3",
        "~/[אב] {גד} <הו>/x",
        "~/מוזיקה שלי חדשה/clap",
        "~/Music 2024/מוזיקה 12 שלי/Plug-ins (x64)/vst3",
        "/home/dana/פרויקט 3 (גרסה 2)/VST3 x64/שלב 4",
        "  ~/אב גד  ",
        "אבג 123",
        "~/אב\tגד 7/x",
        "~/\xd9\x85\xd9\x88\xd8\xb3\xd9\x8a\xd9\x82\xd9\x89 \xd9\x84\xd9\x8a/vst3", // two Arabic words
    };

    for (const auto* path : paths)
    {
        const auto stored = utf8 (path);
        SCOPED_TRACE (stored);
        const auto expected = fribidiVisualOrder (stored);
        ASSERT_NE (expected, stored) << "a case where the order shown matters";

        const auto image = shown (stored);
        EXPECT_TRUE (samePixels (image, shown (inGivenOrder (expected))))
            << "shown as FriBidi orders it: " << expected;
        EXPECT_FALSE (samePixels (image, shown (inGivenOrder (stored)))) << "not in the stored order";

        field.setFolderText (stored);
        field.selectAll();
        EXPECT_EQ (field.getHighlightedText(), stored) << "copied as stored";
        EXPECT_EQ (field.getFolderText(), stored);
    }
}

TEST_F (FolderFieldTest, APathTheEditorAloneShowsRightLooksAsItDoesThere)
{
    // Paths without right-to-left letters, which nothing is drawn over, and
    // right-to-left words without spaces, drawn whole where the editor draws
    // them: the same pixels as a plain editor's, scrolled to the end of a long
    // path and with the whole path selected too.
    const auto longWord = "~/" + juce::String::repeatedString (utf8 ("\xd7\x90\xd7\x91\xd7\x92"), 100) + "/x";

    const juce::String paths[] = {
        "~/.vst3",
        "/home/dana/Plug-ins 2023 (x64)/clap",
        utf8 ("~/音楽 2024/lv2"),
        "  a  b  ",
        utf8 ("~/מוזיקה/vst3"),
        utf8 ("/\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"),
        longWord,
    };

    juce::TextEditor plain;
    plain.setReadOnly (true);
    plain.setCaretVisible (false);
    plain.setBounds (field.getBounds());

    const auto image = [] (juce::Component& c)
    {
        juce::Image result (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (result);
        c.paintEntireComponent (g, true);
        return result;
    };

    for (const auto& path : paths)
    {
        SCOPED_TRACE (path);
        plain.setText (path, false);
        field.setFolderText (path);
        EXPECT_TRUE (samePixels (image (field), image (plain)));

        plain.moveCaretToEnd();
        field.moveCaretToEnd();
        EXPECT_TRUE (samePixels (image (field), image (plain))) << "scrolled to the end";

        plain.selectAll();
        field.selectAll();
        EXPECT_TRUE (samePixels (image (field), image (plain))) << "selected";
    }
}

TEST_F (FolderFieldTest, TakesTheWorstPathsAFileMayHold)
{
    const auto repeated = [] (const char* text, int length)
    { return juce::String::repeatedString (utf8 (text), length).substring (0, length); };

    const auto nested = [] (juce::juce_wchar open, juce::juce_wchar close, int depth)
    {
        return juce::String::repeatedString (juce::String::charToString (open), depth) + utf8 ("~/אב 12/x")
               + juce::String::repeatedString (juce::String::charToString (close), depth);
    };

    const juce::String paths[] = {
        "", "   ", "\t \t", utf8 (" א "), utf8 ("~/א\tב\t3 4/x"), repeated ("~/מוזיקה 2024 (שלי) ", 70000),
        repeated ("\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xd9\xa2\xd9\xa0 ", 70000), "~/" + repeated ("א", 70000),
        nested (0x202B, 0x202C, 300), // right-to-left embeddings
        nested (0x2067, 0x2069, 300), // right-to-left isolates
        utf8 (
            "~/\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 מוזיקה/x"), // a ZWJ
                                                                                                    // family
        utf8 ("~/ש") + juce::String::repeatedString (juce::String::charToString (0x05B8), 30) + utf8 (" 5/x"),
        utf8 ("~/a(ב[c{ד}e]f)g 1 2/x"),
        utf8 ("\xd9\x84") + utf8 ("\xd8\xa7 \xd9\x84 \xd8\xa7\xd9\x84"), // lam-alef, then a lone lam
    };

    for (const auto& path : paths)
    {
        SCOPED_TRACE (path.substring (0, 40));
        shown (path);
        EXPECT_EQ (field.getFolderText(), path);

        field.selectAll();
        field.moveCaretToEnd (true);
        shown (path);
        field.setHighlightedRegion ({ path.length() / 3, 2 * path.length() / 3 });
        shown (path);
        field.getTextIndexAt (field.getWidth() / 2, field.getHeight() / 2);
    }

    // A word no longer than the framework's editor holds whole is copied whole.
    for (const auto& path : { paths[5], paths[6] })
    {
        field.setFolderText (path);
        field.selectAll();
        EXPECT_EQ (field.getHighlightedText(), path);
    }
}
