/*
 * Tests the release-notes page at five levels: a line parser that turns markdown into typed
 * blocks, a splitter that turns asterisk markers into regular, bold and italic runs, a layout that
 * places blocks using unit-scaled geometry, painting, and the page as the main screen opens it.
 * ChangelogInspector exposes the page's private blocks, content, viewport, close button and laid
 * list, so results can be checked without reading pixels. Layout and painting fixtures first
 * install the program's look-and-feel through WithLookAndFeel, so fonts resolve as they do in the
 * program. Geometry expectations are written in units and multiplied by the test's unit, so each
 * layout test runs at two scales.
 */
#include <gtest/gtest.h>

#include "LookAndFeel.h"
#include "MainComponentInspector.h"
#include "Palette.h"
#include "TemporaryHome.h"
#include "panel_changelog.h"

#include <BinaryData.h>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

using Type = panel_changelog::BlockType;
using Block = panel_changelog::Block;
using LaidBlock = panel_changelog::ChangelogContent::LaidBlock;

// Reads the release-notes page and its content component for the tests.
class ChangelogInspector
{
public:
    // Keeps a reference, so the page must outlive the inspector; the accessors below dereference
    // the page's pointers with no null check.
    explicit ChangelogInspector (panel_changelog& p)
        : page (p)
    {
    }

    const std::vector<Block>& blocks() const { return page.blocks; }
    panel_changelog::ChangelogContent& content() const { return *page.content; }
    juce::Viewport& viewport() const { return *page.viewport; }
    juce::TextButton& closeButton() const { return *page.closeButton; }
    // Calls the page's button handler directly with its own close button, which takes the same
    // path as a click without synthesising mouse events.
    void clickClose() { page.buttonClicked (page.closeButton.get()); }

    // Static and taking the content alone, because layout tests build a ChangelogContent with no
    // page around it.
    static const std::vector<LaidBlock>& laid (const panel_changelog::ChangelogContent& c) { return c.laid; }

private:
    panel_changelog& page;
};

namespace
{
// Every font of the program resolves through this look-and-feel, as in the
// running program.
struct WithLookAndFeel
{
    // The destructor resets the default to nullptr before the member look-and-feel is destroyed,
    // so no later component keeps a pointer to a dead object.
    WithLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    ~WithLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    CustomLookAndFeel lookAndFeel;
};

// Builds a whole page only to run its parser. The returned vector is a copy, so it stays valid
// after the page is destroyed on return.
std::vector<Block> parse (const juce::String& markdown)
{
    panel_changelog page (markdown, "Morvelle2");
    return ChangelogInspector (page).blocks();
}

std::string describe (const std::vector<Block>& blocks)
{
    // Indexed by the block type's integer value, so the order is assumed to follow BlockType's
    // enumerators; a type of six or more would read past the array.
    static const char* names[] = { "H1", "H2", "H3", "P", "B", "Blank" };
    std::string out;
    // Comparing these strings instead of the vectors makes a failing case print both block lists,
    // for example "H2[v] B[a] Blank[] ".
    for (const auto& b : blocks)
        out += std::string (names[b.type]) + "[" + b.text.toStdString() + "] ";
    return out;
}

juce::Image paintOf (juce::Component& c)
{
    // The last argument clears the image, so pixels the component does not draw keep alpha zero
    // and inked() reports only real drawing.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

bool inked (const juce::Image& image, int x, int y)
{
    // A pixel counts as ink only when its alpha is above 40 out of 255, so very faint edge pixels
    // are ignored.
    return image.getPixelAt (x, y).getAlpha() > 40;
}

// The smallest rectangle holding every inked pixel of the area, if any.
std::optional<juce::Rectangle<int>> inkBounds (const juce::Image& image, juce::Rectangle<int> area)
{
    // Clipping first keeps getPixelAt inside the image, because callers pass areas that run past
    // its edges, such as the text band that spans image.getWidth() starting at indent - 1.
    area = area.getIntersection (image.getBounds());
    std::optional<juce::Rectangle<int>> bounds;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (inked (image, x, y))
                bounds = bounds ? bounds->getUnion ({ x, y, 1, 1 }) : juce::Rectangle<int> (x, y, 1, 1);

    return bounds;
}

void wheel (juce::Component& target, float deltaX, float deltaY)
{
    const auto centre = target.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    // The event sits at the target's centre and names the target as both event and originating
    // component, so no hit testing on the desktop is involved.
    const juce::MouseEvent e (
        juce::Desktop::getInstance().getMainMouseSource(), centre, {},
        juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
        juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
        juce::MouseInputSource::defaultTiltY, &target, &target, now, centre, now, 0, false);
    // The wheel details are deltaX and deltaY, not reversed, not smooth and not inertial. Any
    // scrolling then depends on how the target handles or passes on the event.
    target.mouseWheelMove (e, { deltaX, deltaY, false, false, false });
}
} // namespace

//==============================================================================
struct ParseCase
{
    const char* name;
    const char* markdown;
    // Expected blocks in order, after the title line has been removed; an empty list means the
    // text yields no blocks at all.
    std::vector<Block> expected;
};

class ChangelogParse : public testing::TestWithParam<ParseCase>
{
};

// From these cases: the title is the first non-blank line and is dropped whatever its form. Blank
// lines before the first block are never emitted. A run of whitespace-only lines becomes one
// Blank. A Blank at the end is kept only when a block comes before it.
TEST_P (ChangelogParse, YieldsTheBlocks)
{
    EXPECT_EQ (describe (parse (juce::String::fromUTF8 (GetParam().markdown))),
               describe (GetParam().expected));
}

// Each line is right-trimmed, and its leading whitespace is ignored before markers are tested. A
// marker of one to three hashes, or a dash or asterisk, followed by a space and then text makes a
// heading or bullet, and only that one space is removed: "##   x" keeps "  x". "- " trims to "-"
// and becomes a paragraph. Each of \n, \r and \r\n ends one line, so "- a\r\n\n\r" holds two empty
// lines.
INSTANTIATE_TEST_SUITE_P (
    Cases, ChangelogParse,
    testing::Values (
        ParseCase{ "EveryBlockType",
                   "# Notes\n# A\n## B\n### C\ntext\n- d\n* e\n",
                   { { Type::Heading1, "A" },
                     { Type::Heading2, "B" },
                     { Type::Heading3, "C" },
                     { Type::Paragraph, "text" },
                     { Type::Bullet, "d" },
                     { Type::Bullet, "e" },
                     { Type::Blank, "" } } },
        ParseCase{ "IndentationIsIgnored",
                   "# T\n   - x\n\t## y\n  * z",
                   { { Type::Bullet, "x" }, { Type::Heading2, "y" }, { Type::Bullet, "z" } } },
        ParseCase{ "MarkerWithoutSpace",
                   "# T\n-x\n#x\n*x",
                   { { Type::Paragraph, "-x" }, { Type::Paragraph, "#x" }, { Type::Paragraph, "*x" } } },
        ParseCase{ "FourHashes",
                   "# T\n#### x\n##### y",
                   { { Type::Paragraph, "#### x" }, { Type::Paragraph, "##### y" } } },
        ParseCase{ "MarkersAlone",
                   "# T\n-\n- \n*\n* \n#\n## \n### \t",
                   { { Type::Paragraph, "-" },
                     { Type::Paragraph, "-" },
                     { Type::Paragraph, "*" },
                     { Type::Paragraph, "*" },
                     { Type::Paragraph, "#" },
                     { Type::Paragraph, "##" },
                     { Type::Paragraph, "###" } } },
        ParseCase{ "SpacesAfterTheMarkerStay",
                   "# T\n##   x\n-  y\n#  z",
                   { { Type::Heading2, "  x" }, { Type::Bullet, " y" }, { Type::Heading1, " z" } } },
        ParseCase{ "TrailingWhitespaceGoes",
                   "# T\n- x \t \nplain  ",
                   { { Type::Bullet, "x" }, { Type::Paragraph, "plain" } } },
        ParseCase{ "OtherMarkdownIsParagraphText",
                   "# T\n1. one\n> quote\n```\n---\n[a](b)\n| c |\n_u_",
                   { { Type::Paragraph, "1. one" },
                     { Type::Paragraph, "> quote" },
                     { Type::Paragraph, "```" },
                     { Type::Paragraph, "---" },
                     { Type::Paragraph, "[a](b)" },
                     { Type::Paragraph, "| c |" },
                     { Type::Paragraph, "_u_" } } },
        ParseCase{ "CrLfBreaks",
                   "# T\r\n\r\n## v\r\n- a\r\n\r\n\r\ntext\r\n",
                   { { Type::Heading2, "v" },
                     { Type::Bullet, "a" },
                     { Type::Blank, "" },
                     { Type::Paragraph, "text" },
                     { Type::Blank, "" } } },
        ParseCase{ "LoneCrBreaks",
                   "# T\r\r## v\r- a\r\r\rtext\r",
                   { { Type::Heading2, "v" },
                     { Type::Bullet, "a" },
                     { Type::Blank, "" },
                     { Type::Paragraph, "text" },
                     { Type::Blank, "" } } },
        ParseCase{ "MixedBreaks",
                   "# T\n## v\r- a\r\n\n\rtext",
                   { { Type::Heading2, "v" },
                     { Type::Bullet, "a" },
                     { Type::Blank, "" },
                     { Type::Paragraph, "text" } } },
        ParseCase{ "BlankRunsCollapse",
                   "# T\na\n\n  \n\t\n\nb",
                   { { Type::Paragraph, "a" }, { Type::Blank, "" }, { Type::Paragraph, "b" } } },
        ParseCase{ "NoBlankBeforeTheFirstBlock", "\n  \n# T\n\n \n- a", { { Type::Bullet, "a" } } },
        ParseCase{ "FinalBreakAfterABlank", "# T\n- a\n\n", { { Type::Bullet, "a" }, { Type::Blank, "" } } },
        ParseCase{ "NoFinalBreak", "# T\n- a", { { Type::Bullet, "a" } } },
        ParseCase{ "TitleIsAnyFirstLine",
                   "  - first\n- second\n## third",
                   { { Type::Bullet, "second" }, { Type::Heading2, "third" } } },
        ParseCase{ "PlainTitle", "Release notes\ntext", { { Type::Paragraph, "text" } } },
        ParseCase{ "EmptyText", "", {} }, ParseCase{ "OnlyATitleAndEmptyLines", "\n# T\n\n\n", {} },
        ParseCase{ "OnlyWhitespace", " \n\t\r\n ", {} },
        ParseCase{ "NonAsciiText",
                   "# T\n- caf\xc3\xa9 \xe2\x80\x94 na\xc3\xafve",
                   { { Type::Bullet, juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x80\x94 na\xc3\xafve") } } }),
    [] (const testing::TestParamInfo<ParseCase>& p) { return std::string (p.param.name); });

// The embedded notes are expected to parse as a version heading, a Blank, nine bullets and a
// closing Blank.
TEST (ChangelogEmbeddedNotes, ParseAsDescribed)
{
    const auto notes =
        juce::String::createStringFromData (BinaryData::CHANGELOG_md, BinaryData::CHANGELOG_mdSize);
    const auto blocks = parse (notes);

    // An assert rather than an expect, so a wrong count stops the test before blocks[11] could be
    // read out of range.
    ASSERT_EQ (blocks.size(), 12u) << describe (blocks);
    EXPECT_EQ (blocks[0].type, Type::Heading2);
    EXPECT_EQ (blocks[0].text, "v2.3.0");
    EXPECT_EQ (blocks[1].type, Type::Blank);

    for (size_t i = 2; i < 11; ++i)
    {
        EXPECT_EQ (blocks[i].type, Type::Bullet) << i;
        EXPECT_TRUE (blocks[i].text.endsWith (".")) << blocks[i].text;
        // The parser removes only one space after a marker, so this also checks that every note
        // line has exactly one space after its bullet marker.
        EXPECT_FALSE (blocks[i].text.startsWith (" ")) << blocks[i].text;
    }

    EXPECT_EQ (blocks[11].type, Type::Blank);
    EXPECT_TRUE (blocks[11].text.isEmpty());
}

TEST (ChangelogTrimRight, RemovesOnlyTrailingWhitespace)
{
    // Only the end is trimmed: leading spaces stay, and trailing tabs, CR, LF and spaces go. Input
    // made only of whitespace, or empty input, gives an empty string.
    EXPECT_EQ (panel_changelog::trimRight ("  a b \t\r\n "), "  a b");
    EXPECT_EQ (panel_changelog::trimRight ("a"), "a");
    EXPECT_EQ (panel_changelog::trimRight (" \t "), "");
    EXPECT_EQ (panel_changelog::trimRight (""), "");
    EXPECT_EQ (panel_changelog::trimRight (juce::String::fromUTF8 ("\xc3\xa9\t")),
               juce::String::fromUTF8 ("\xc3\xa9"));
}

//==============================================================================
enum Style
{
    R,
    B,
    I
};

// One expected run: its exact text after markers are removed, and which of the three fonts it must
// carry.
struct InlineRun
{
    const char* text;
    Style style;
};

struct RunCase
{
    const char* name;
    const char* text;
    std::vector<InlineRun> expected;
};

class ChangelogInlineRuns : public testing::TestWithParam<RunCase>
{
};

// Three fonts that differ in both height and style, so each run's font names its kind.
TEST_P (ChangelogInlineRuns, SplitTheTextAtItsMarkers)
{
    const juce::Font regular (10.0f, juce::Font::plain);
    const juce::Font bold (11.0f, juce::Font::bold);
    const juce::Font italic (12.0f, juce::Font::italic);
    const auto colour = juce::Colour (0xff123456);

    juce::AttributedString out;
    panel_changelog::appendInlineRuns (out, juce::String::fromUTF8 (GetParam().text), regular, bold, italic,
                                       colour);

    const auto& expected = GetParam().expected;
    // Each attribute is one run. The count is asserted so the loop below never indexes past the
    // attributes.
    ASSERT_EQ (out.getNumAttributes(), (int) expected.size()) << out.getText();

    juce::String all;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& a = out.getAttribute ((int) i);
        const auto wanted = juce::String::fromUTF8 (expected[i].text);
        // The attribute's range selects the run's text, so ranges must be character positions in
        // the combined text.
        EXPECT_EQ (out.getText().substring (a.range.getStart(), a.range.getEnd()), wanted) << "run " << i;
        EXPECT_TRUE (a.font
                     == (expected[i].style == R   ? regular
                         : expected[i].style == B ? bold
                                                  : italic))
            << "run " << i << ": " << a.font.getHeight();
        EXPECT_EQ (a.colour, colour) << "run " << i;
        all += wanted;
    }

    // Joining the expected runs and comparing them with the whole text shows the runs are
    // contiguous and that consumed markers appear nowhere in the output.
    EXPECT_EQ (out.getText(), all);
}

// Neighbouring runs of the same font are kept as one by juce::AttributedString.
INSTANTIATE_TEST_SUITE_P (
    Cases, ChangelogInlineRuns,
    testing::Values (RunCase{ "BoldInTheMiddle", "a **b** c", { { "a ", R }, { "b", B }, { " c", R } } },
                     RunCase{ "EmptyBoldPair", "**", { { "**", R } } },
                     RunCase{ "TwoEmptyPairs", "****", { { "****", R } } },
                     RunCase{ "UnclosedBoldFallsBackToItalic", "**a*", { { "*", R }, { "a", I } } },
                     RunCase{ "TripleAsterisks", "***x***", { { "*x", B }, { "*", R } } },
                     RunCase{ "DoubleInsideSingle", "*a**b*", { { "ab", I } } },
                     RunCase{ "NoNesting", "**a *b* c**", { { "a *b* c", B } } },
                     RunCase{ "LoneAsterisk", "2 * 3", { { "2 * 3", R } } },
                     RunCase{ "TrailingPair", "**a**b**", { { "a", B }, { "b**", R } } },
                     RunCase{ "ItalicAtTheEnds", "*a* x *b*", { { "a", I }, { " x ", R }, { "b", I } } },
                     RunCase{ "EmptyText", "", {} },
                     RunCase{ "TwoByteCharacters",
                              "\xc3\xa9 **b\xc3\xbc** *\xc3\xa4*",
                              { { "\xc3\xa9 ", R }, { "b\xc3\xbc", B }, { " ", R }, { "\xc3\xa4", I } } },
                     RunCase{ "ThreeByteCharacters",
                              "\xe6\x97\xa5\xe6\x9c\xac*\xe8\xaa\x9e*",
                              { { "\xe6\x97\xa5\xe6\x9c\xac", R }, { "\xe8\xaa\x9e", I } } },
                     RunCase{ "FourByteCharacter",
                              "\xf0\x9f\x98\x80**a**\xf0\x9f\x98\x80",
                              { { "\xf0\x9f\x98\x80", R }, { "a", B }, { "\xf0\x9f\x98\x80", R } } }),
    [] (const testing::TestParamInfo<RunCase>& p) { return std::string (p.param.name); });

//==============================================================================
// Expected geometry in units: per-type font heights, spaces before and after,
// and indents, with the top margin of one unit.
struct LaidExpectation
{
    int type;
    // y is the top of the block's text, height its laid text height and indent its left offset,
    // all in units before scaling.
    float y, height, indent;
};

class ChangelogLayout : public testing::TestWithParam<float>
{
protected:
    WithLookAndFeel lookAndFeel;
};

// Consecutive tops give the gaps. Heading1 starts 1.5 units below the top margin and ends at 7.5,
// and Heading2 starts 1.6 later, at 9.1. Paragraph to bullet and bullet to blank are 0.3 each. At
// unit 6 the total 27.4 units becomes roundToInt (164.4) = 164 pixels.
TEST_P (ChangelogLayout, PlacesEachTypeFromItsTable)
{
    const auto u = GetParam();
    // 92 units is 552 pixels at unit 6, the same content width the page reaches at 600 pixels
    // wide.
    const auto width = juce::roundToInt (92.0f * u);
    const std::vector<Block> blocks{ { Type::Heading1, "Notes" }, { Type::Heading2, "v2" },
                                     { Type::Heading3, "Fixes" }, { Type::Paragraph, "Text" },
                                     { Type::Bullet, "Item" },    { Type::Blank, "" } };
    const std::vector<LaidExpectation> expected{
        { Type::Heading1, 2.5f, 5.0f, 0.0f },  { Type::Heading2, 9.1f, 4.0f, 0.0f },
        { Type::Heading3, 14.4f, 3.5f, 0.0f }, { Type::Paragraph, 18.3f, 3.0f, 0.0f },
        { Type::Bullet, 21.6f, 3.0f, 4.0f },   { Type::Blank, 24.9f, 1.5f, 0.0f }
    };

    panel_changelog::ChangelogContent content (blocks);
    content.layoutForWidth (width, u);
    const auto& laid = ChangelogInspector::laid (content);

    ASSERT_EQ (laid.size(), expected.size());
    for (size_t i = 0; i < laid.size(); ++i)
    {
        EXPECT_EQ (laid[i].type, expected[i].type) << i;
        EXPECT_NEAR (laid[i].y, expected[i].y * u, 0.01f) << i;
        EXPECT_NEAR (laid[i].height, expected[i].height * u, 0.01f) << i;
        EXPECT_NEAR (laid[i].indent, expected[i].indent * u, 0.01f) << i;
    }

    // The Blank still gets a laid entry, with empty text and a 1.5-unit height that comes from its
    // type alone.
    EXPECT_TRUE (laid.back().text.getText().isEmpty());
    // The last block ends at 26.4 units; one unit of bottom margin follows.
    EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, width, juce::roundToInt (27.4f * u)));
}

// With no blocks, the height is just the top and bottom margins: 2 units, which is 12 pixels at
// unit 6 and 19 at unit 9.5.
TEST_P (ChangelogLayout, WithoutBlocksKeepsOnlyTheMargins)
{
    const auto u = GetParam();
    const std::vector<Block> none;
    panel_changelog::ChangelogContent content (none);
    content.layoutForWidth (500, u);

    EXPECT_TRUE (ChangelogInspector::laid (content).empty());
    EXPECT_EQ (content.getWidth(), 500);
    EXPECT_EQ (content.getHeight(), juce::roundToInt (2.0f * u));
}

// Gaps are measured from the end of the first block to the top of the last, so a Blank between
// them adds its own 1.5-unit height. In the paragraph, blank, heading case, 3.3 includes that
// height.
TEST_P (ChangelogLayout, GapsBetweenBlocks)
{
    struct GapCase
    {
        std::vector<Block> blocks;
        float gap; // from the end of the first block's text to the top of the last block, in units
    };

    const std::vector<GapCase> cases{
        { { { Type::Paragraph, "a" }, { Type::Heading2, "b" } }, 1.3f },
        { { { Type::Paragraph, "a" }, { Type::Blank, "" }, { Type::Heading1, "b" } }, 3.3f },
        { { { Type::Bullet, "a" }, { Type::Bullet, "b" } }, 0.3f },
        { { { Type::Heading1, "a" }, { Type::Paragraph, "b" } }, 0.6f },
        { { { Type::Heading3, "a" }, { Type::Heading3, "b" } }, 1.2f },
        { { { Type::Heading2, "a" }, { Type::Blank, "" }, { Type::Bullet, "b" } }, 2.0f },
    };

    const auto u = GetParam();
    for (const auto& c : cases)
    {
        panel_changelog::ChangelogContent content (c.blocks);
        content.layoutForWidth (juce::roundToInt (92.0f * u), u);
        const auto& laid = ChangelogInspector::laid (content);
        // Single-letter texts never wrap, so the first block's height is one line of its font.
        EXPECT_NEAR (laid.back().y - (laid.front().y + laid.front().height), c.gap * u, 0.01f)
            << describe (c.blocks);
    }
}

// Text wraps one unit short of the right edge, after the indent: a line just
// narrower than that stays whole, one just wider wraps.
TEST_P (ChangelogLayout, WrapsOneUnitShortOfTheRightEdge)
{
    const auto u = GetParam();
    const juce::String text ("alpha beta gamma delta");
    // Measured with a plain 3-unit font, the height expected below for paragraphs and bullets, so
    // textWidth is the width of their one-line text.
    const auto textWidth = juce::Font (3.0f * u).getStringWidthFloat (text);

    for (const auto& [type, indent] : { std::pair (Type::Paragraph, 0.0f), std::pair (Type::Bullet, 4.0f) })
    {
        const std::vector<Block> blocks{ { type, text } };
        panel_changelog::ChangelogContent content (blocks);

        // The width leaves the indent, one unit of right margin and one spare pixel after ceil, so
        // the text still fits on one line: height 3 units.
        content.layoutForWidth ((int) std::ceil (textWidth + (indent + 1.0f) * u + 1.0f), u);
        EXPECT_NEAR (ChangelogInspector::laid (content).front().height, 3.0f * u, 0.01f) << type;

        // Now only half a unit is left after the indent, which is less than the one-unit margin,
        // so the text wraps to two lines: 6 units.
        content.layoutForWidth ((int) std::floor (textWidth + (indent + 0.5f) * u), u);
        EXPECT_NEAR (ChangelogInspector::laid (content).front().height, 6.0f * u, 0.01f) << type;
    }
}

// Fonts and colour per type; a heading's bold runs use the heading's own font.
TEST_P (ChangelogLayout, RunsTakeTheirTypesFontsAndColour)
{
    struct FontCase
    {
        int type;
        std::vector<InlineRun> runs;
        float height;
        bool boldRegular;
        juce::Colour colour;
    };

    // Heading fonts are bold throughout, so "a " and the bold "b" merge into one run, "a b ",
    // giving two runs. Paragraphs and bullets keep four. Headings use colorLight1 and body text
    // uses colorLight2.
    const std::vector<FontCase> cases{
        { Type::Heading1, { { "a b ", B }, { "c", I } }, 5.0f, true, colorLight1 },
        { Type::Heading2, { { "a b ", B }, { "c", I } }, 4.0f, true, colorLight1 },
        { Type::Heading3, { { "a b ", B }, { "c", I } }, 3.5f, true, colorLight1 },
        { Type::Paragraph, { { "a ", R }, { "b", B }, { " ", R }, { "c", I } }, 3.0f, false, colorLight2 },
        { Type::Bullet, { { "a ", R }, { "b", B }, { " ", R }, { "c", I } }, 3.0f, false, colorLight2 },
    };

    const auto u = GetParam();
    for (const auto& c : cases)
    {
        const std::vector<Block> blocks{ { c.type, "a **b** *c*" } };
        panel_changelog::ChangelogContent content (blocks);
        content.layoutForWidth (juce::roundToInt (92.0f * u), u);
        const auto& text = ChangelogInspector::laid (content).front().text;

        EXPECT_EQ (text.getJustification(), juce::Justification::topLeft);
        EXPECT_EQ (text.getWordWrap(), juce::AttributedString::byWord);
        ASSERT_EQ (text.getNumAttributes(), (int) c.runs.size()) << c.type;

        for (size_t i = 0; i < c.runs.size(); ++i)
        {
            const auto& a = text.getAttribute ((int) i);
            const auto style = c.runs[i].style;
            EXPECT_EQ (text.getText().substring (a.range.getStart(), a.range.getEnd()), c.runs[i].text);
            EXPECT_NEAR (a.font.getHeight(), c.height * u, 0.001f) << c.type << " run " << i;
            // A run is bold when it is marked bold or when its type's regular font is already
            // bold.
            EXPECT_EQ (a.font.isBold(), style == B || c.boldRegular) << c.type << " run " << i;
            EXPECT_EQ (a.font.isItalic(), style == I) << c.type << " run " << i;
            EXPECT_EQ (a.colour, c.colour) << c.type << " run " << i;
        }
    }
}

// Runs at units 6 and 9.5, named Unit60 and Unit95; the factor of ten keeps the fraction in a name
// that has no dot.
INSTANTIATE_TEST_SUITE_P (Units, ChangelogLayout, testing::Values (6.0f, 9.5f),
                          [] (const testing::TestParamInfo<float>& p)
                          { return "Unit" + std::to_string ((int) (p.param * 10.0f)); });

//==============================================================================
class ChangelogPainting : public testing::Test
{
protected:
    WithLookAndFeel lookAndFeel;
};

TEST_F (ChangelogPainting, WrappedBulletKeepsItsIndentAndGlyph)
{
    // At 6.5 the width is 598 pixels, the indent is 26 pixels, and the glyph search covers columns
    // 0 to 24.
    const float u = 6.5f;
    const std::vector<Block> blocks{
        { Type::Paragraph, "wide" },
        { Type::Bullet,
          "word word word word word word word word word word word word word word word word word word "
          "word word word word word word word word word word word word word word word word word word" },
    };
    panel_changelog::ChangelogContent content (blocks);
    content.layoutForWidth (juce::roundToInt (92.0f * u), u);
    const auto& bullet = ChangelogInspector::laid (content)[1];
    // More than 2.5 lines of 3 units rules out one or two lines, so at least two wrapped lines
    // exist to test.
    ASSERT_GT (bullet.height, 2.5f * 3.0f * u) << "the bullet should wrap to three lines or more";

    const auto image = paintOf (content);
    const auto indent = juce::roundToInt (4.0f * u);
    const int top = juce::roundToInt (bullet.y);
    const int firstLineEnd = juce::roundToInt (bullet.y + 3.0f * u);
    const int end = juce::roundToInt (bullet.y + bullet.height);

    // The glyph: all ink left of the text lies in its rectangle, on the first line.
    const juce::Rectangle<int> glyphArea (juce::roundToInt (0.5f * u), top, juce::roundToInt (3.0f * u),
                                          juce::roundToInt (3.5f * u));
    // The search covers every row of the bullet, so a glyph drawn again on a wrapped line would
    // widen the bounds and fail the containment and first-line checks.
    const auto glyph = inkBounds (image, { 0, top, indent - 1, end - top });
    ASSERT_TRUE (glyph.has_value());
    EXPECT_TRUE (glyphArea.contains (*glyph)) << glyph->toString() << " outside " << glyphArea.toString();
    EXPECT_LE (glyph->getX() - glyphArea.getX(), juce::roundToInt (0.5f * u)) << "drawn from the left";
    EXPECT_LT (glyph->getBottom(), firstLineEnd);
    // Checks the pixel at the glyph's centre against the body colour's red channel, allowing 8 for
    // blending.
    EXPECT_GE (image.getPixelAt (glyph->getCentreX(), glyph->getCentreY()).getRed(),
               colorLight2.getRed() - 8);

    // Every line of the text, the first and the wrapped ones, starts at the indent.
    for (const auto& band : { juce::Range<int> (top, firstLineEnd), juce::Range<int> (firstLineEnd, end) })
    {
        // Each band starts one pixel left of the indent, so text starting there is found; text
        // must then begin within one unit of the indent.
        const auto text =
            inkBounds (image, { indent - 1, band.getStart(), image.getWidth(), band.getLength() });
        ASSERT_TRUE (text.has_value());
        EXPECT_GE (text->getX(), indent - 1);
        EXPECT_LE (text->getX(), indent + juce::roundToInt (u));
    }
}

TEST_F (ChangelogPainting, EmphasisDrawsLikeRegularText)
{
    const float u = 6.0f;
    const auto imageOf = [u] (const juce::String& text)
    {
        const std::vector<Block> blocks{ { Type::Paragraph, text } };
        panel_changelog::ChangelogContent content (blocks);
        // 552 is 92 units at unit 6, the width the page gives its content.
        content.layoutForWidth (552, u);
        return paintOf (content);
    };

    const auto plain = imageOf ("one two three");
    const auto emphasised = imageOf ("one **two** *three*");
    ASSERT_EQ (plain.getBounds(), emphasised.getBounds());
    // Guards against both images being blank, which would make the pixel-by-pixel equality below
    // pass for nothing.
    ASSERT_TRUE (inkBounds (plain, plain.getBounds()).has_value());

    // Markers must vanish and emphasis must draw exactly like plain text. The assert stops at the
    // first differing pixel instead of reporting thousands.
    for (int y = 0; y < plain.getHeight(); ++y)
        for (int x = 0; x < plain.getWidth(); ++x)
            ASSERT_EQ (plain.getPixelAt (x, y), emphasised.getPixelAt (x, y)) << x << ", " << y;
}

TEST_F (ChangelogPainting, BlanksDrawNothingAndTheContentNoBackground)
{
    const std::vector<Block> blocks{ { Type::Blank, "" }, { Type::Blank, "" } };
    panel_changelog::ChangelogContent content (blocks);
    content.layoutForWidth (300, 6.0f);
    const auto image = paintOf (content);
    // The image starts transparent, so no ink anywhere means blanks draw nothing and the content
    // fills no background of its own.
    EXPECT_FALSE (inkBounds (image, image.getBounds()).has_value());
}

//==============================================================================
class ChangelogPage : public testing::Test
{
protected:
    WithLookAndFeel lookAndFeel;

    // After the title, this yields a Heading2, 40 bullets and a closing Blank, far taller than the
    // viewport at unit 6.
    static juce::String longNotes()
    {
        juce::String notes ("# T\n## v1\n");
        for (int i = 0; i < 40; ++i)
            notes << "- change " << i << "\n";
        return notes;
    }
};

TEST_F (ChangelogPage, LaysOutUnderTheTitle)
{
    panel_changelog page ("# T\n- a\n", "Morvelle2");
    ChangelogInspector inspect (page);
    // The unit is set before setBounds, so the resize that setBounds causes lays out at unit 6.
    page.unit = 6.0f;
    page.setBounds (0, 0, 600, 600);

    // At unit 6: left and right margins of 4 units (24 pixels) give 600 - 48 = 552, the top is 12
    // units (72) and the bottom margin 8 units (48), so the height is 600 - 72 - 48 = 480.
    EXPECT_EQ (inspect.viewport().getBounds(), juce::Rectangle<int> (24, 72, 552, 480));
    // An 8-unit square sits 1.5 units from the top, and its right edge lines up with the
    // viewport's at 576.
    EXPECT_EQ (inspect.closeButton().getBounds(), juce::Rectangle<int> (528, 9, 48, 48));
    EXPECT_EQ (inspect.viewport().getViewedComponent(), &inspect.content());
    EXPECT_EQ (inspect.content().getWidth(), 552);
    EXPECT_FALSE (inspect.viewport().getVerticalScrollBar().isVisible());
}

TEST_F (ChangelogPage, LongNotesScrollVerticallyOnly)
{
    panel_changelog page (longNotes(), "Morvelle2");
    ChangelogInspector inspect (page);
    page.unit = 6.0f;
    page.setBounds (0, 0, 600, 600);

    auto& viewport = inspect.viewport();
    ASSERT_GT (inspect.content().getHeight(), viewport.getHeight());
    EXPECT_TRUE (viewport.getVerticalScrollBar().isVisible());
    EXPECT_FALSE (viewport.getHorizontalScrollBar().isVisible());
    // Laid out before the bar showed, the content keeps the whole width.
    EXPECT_EQ (inspect.content().getWidth(), 552);
    // The visible width loses the bar's thickness, while the content keeps 552.
    EXPECT_EQ (viewport.getMaximumVisibleWidth(), 552 - viewport.getScrollBarThickness());

    // A negative vertical delta moves the view down, so the y position grows from zero.
    wheel (inspect.content(), 0.0f, -0.5f);
    const auto scrolled = viewport.getViewPosition();
    EXPECT_GT (scrolled.y, 0);
    EXPECT_EQ (scrolled.x, 0);

    // A horizontal wheel on content that does not scroll sideways leaves the position exactly
    // where it was.
    wheel (inspect.content(), -0.5f, 0.0f);
    EXPECT_EQ (viewport.getViewPosition(), scrolled);

    // A later layout while the bar shows takes the narrower visible width.
    page.setSize (600, 601);
    // One extra pixel of height is enough to cause a new layout, which now sees the bar and takes
    // the narrower width.
    EXPECT_EQ (inspect.content().getWidth(), 552 - viewport.getScrollBarThickness());
}

TEST_F (ChangelogPage, ShortNotesDoNotScroll)
{
    panel_changelog page ("# T\n- a\n- b\n", "Morvelle2");
    ChangelogInspector inspect (page);
    page.unit = 6.0f;
    page.setBounds (0, 0, 600, 600);

    // The content fits in the viewport, so the wheel has nothing to scroll and the view stays at
    // the origin.
    wheel (inspect.content(), 0.0f, -0.5f);
    EXPECT_EQ (inspect.viewport().getViewPosition(), juce::Point<int>());
}

TEST_F (ChangelogPage, EmptyNotesShowTheFrameOnly)
{
    for (const auto* markdown : { "", "# Title only\n\n\n" })
    {
        panel_changelog page (markdown, "Morvelle2");
        ChangelogInspector inspect (page);
        page.unit = 6.0f;
        page.setBounds (0, 0, 600, 600);

        EXPECT_TRUE (inspect.blocks().empty());
        // The content is 552 wide and only 12 pixels high, two units of margin, as in the empty
        // layout test.
        EXPECT_EQ (inspect.content().getBounds(), juce::Rectangle<int> (0, 0, 552, 12));

        const auto image = paintOf (page);
        // The title is drawn in the top band even when there are no blocks.
        EXPECT_TRUE (inkBounds (image, { 0, 0, 500, 60 }).has_value()) << "the title";
        // Samples every third pixel of the viewport area, 24 to 576 across and 72 to 552 down, and
        // expects the exact page background, so nothing is drawn below the title.
        for (int y = 72; y < 552; y += 3)
            for (int x = 24; x < 576; x += 3)
                ASSERT_EQ (image.getPixelAt (x, y), colorDark1) << x << ", " << y;
    }
}

//==============================================================================
// The page as the main screen opens it.
class ChangelogFromMainScreen : public testing::Test
{
protected:
    // Members are built in declaration order, so home exists before main is constructed, and main
    // exists before the inspector that refers to it.
    TemporaryHome home;
    MainComponent main;
    MainComponentInspector inspect{ main };

    // Clicks the button labelled "CHANGES" and returns the panel main now holds. The reference
    // lasts only until the next open, which deletes that panel.
    panel_changelog& open()
    {
        inspect.click ("CHANGES");
        return *inspect.changelogPanel();
    }
};

TEST_F (ChangelogFromMainScreen, OpensOverTheScreenWithItsUnit)
{
    auto& page = open();

    EXPECT_EQ (page.getParentComponent(), &main);
    EXPECT_TRUE (page.isVisible());
    EXPECT_TRUE (page.isAlwaysOnTop());
    // The main screen here is 600 pixels, which gives unit 6 and a 552-pixel content width.
    EXPECT_EQ (page.unit, 6.0f);
    EXPECT_EQ (page.getBounds(), main.getBounds());
    ChangelogInspector pageInspect (page);
    EXPECT_EQ (pageInspect.content().getWidth(), 552);
    // Twelve blocks, matching the embedded notes parsed in ChangelogEmbeddedNotes.
    EXPECT_EQ (pageInspect.blocks().size(), 12u);
}

// The title reads "CHANGELOG - MORVELLE2": the painted title band matches that
// line drawn on its own, and not the product name as written.
TEST_F (ChangelogFromMainScreen, TitleNamesTheProductInUpperCase)
{
    open();
    const auto screen = inspect.paint();

    // Draws one title line on the page background at 24 pixels (4 units at unit 6), with its
    // baseline at 36.
    const auto titleBand = [] (const juce::String& title)
    {
        juce::Image image (juce::Image::ARGB, 600, 600, true);
        juce::Graphics g (image);
        g.fillAll (colorDark1);
        g.setColour (colorLight1);
        g.setFont (24.0f);
        g.drawSingleLineText (title, 24, 36);
        return image;
    };

    const auto matches = [&screen] (const juce::Image& expected)
    {
        // Only the left 500 columns of the top 60 rows are compared, which stops before the close
        // button at x 528.
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 500; ++x)
                if (screen.getPixelAt (x, y) != expected.getPixelAt (x, y))
                    return false;
        return true;
    };

    EXPECT_TRUE (matches (titleBand ("CHANGELOG - MORVELLE2")));
    // This negative case shows the comparison can tell titles apart by letter case alone, so the
    // positive match really shows upper case.
    EXPECT_FALSE (matches (titleBand ("CHANGELOG - Morvelle2")));
}

TEST_F (ChangelogFromMainScreen, KeepsItsOpeningSizeWhenTheWindowChanges)
{
    auto& page = open();
    main.setSize (800, 800);

    // The main screen's unit follows the new size, 800 / 100 = 8, while the open page keeps the
    // unit and bounds it had when it opened.
    EXPECT_EQ (inspect.unit(), 8.0f);
    EXPECT_EQ (page.unit, 6.0f);
    EXPECT_EQ (page.getBounds(), juce::Rectangle<int> (0, 0, 600, 600));
    EXPECT_EQ (ChangelogInspector (page).content().getWidth(), 552);

    // The next opening fits the new size.
    auto& reopened = open();
    EXPECT_EQ (reopened.unit, 8.0f);
    EXPECT_EQ (reopened.getBounds(), juce::Rectangle<int> (0, 0, 800, 800));
}

TEST_F (ChangelogFromMainScreen, CloseDetachesAndReopeningReplaces)
{
    auto& first = open();
    // This component pointer becomes null when the page is deleted, so it can be checked after the
    // reference is no longer usable.
    juce::Component::SafePointer<panel_changelog> firstPage (&first);
    ChangelogInspector (first).clickClose();

    // Closing only removes the page from main; main still owns it, and the next open deletes it.
    EXPECT_EQ (first.getParentComponent(), nullptr);
    EXPECT_EQ (inspect.changelogPanel(), &first) << "still owned after closing";

    auto& second = open();
    EXPECT_EQ (firstPage.getComponent(), nullptr) << "deleted by the next opening";
    EXPECT_EQ (second.getParentComponent(), &main);
}
