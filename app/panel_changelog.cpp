/*
 * Shows release notes written in a small markdown subset as a scrolling page. The constructor
 * parses the text once into blocks, dropping the first non-empty line, and builds a content
 * component that keeps a reference to those blocks. resized places the viewport and then has the
 * content lay every block out for the viewport's width, so the content's height follows the width
 * and unit. The page paints its frame and title, while the content paints bullets and text at the
 * positions that layout stored; until the first layout it has none to paint.
 */
#include "panel_changelog.h"

#include "Layout.h"
#include "PageFrame.h"
#include "Palette.h"

#include <cstring>
#include <cwctype>
#include <string>

namespace
{
// How each non-blank block type is set, in units. Headings have no bold
// font of their own: their bold runs use the heading's regular font.
struct BlockStyle
{
    float height;
    int regularFlags;
    int boldFlags;
    int italicFlags;
    bool light1; // colorLight1, else colorLight2
    float spaceBefore;
    float spaceAfter;
    float indent;
};

constexpr int plainStyle = juce::Font::plain;
constexpr int boldStyle = juce::Font::bold;
constexpr int italicStyle = juce::Font::italic;

// Indexed by block type, Heading1 to Bullet.
constexpr BlockStyle blockStyles[] = {
    { 5.0f, boldStyle, boldStyle, boldStyle | italicStyle, true, 1.5f, 0.6f, 0.0f },
    { 4.0f, boldStyle, boldStyle, boldStyle | italicStyle, true, 1.0f, 0.5f, 0.0f },
    { 3.5f, boldStyle, boldStyle, boldStyle | italicStyle, true, 0.8f, 0.4f, 0.0f },
    { 3.0f, plainStyle, boldStyle, italicStyle, false, 0.0f, 0.3f, 0.0f },
    { 3.0f, plainStyle, boldStyle, italicStyle, false, 0.0f, 0.3f, 4.0f },
};

// Blank has no entry in blockStyles: a spacer is only this many units tall and holds no text.
constexpr float blankHeight = 1.5f;

// The bullet glyph sits in the indent, level with the first line.
constexpr float bulletX = 0.5f;
constexpr float bulletWidth = 3.0f;
constexpr float bulletHeight = 3.5f;
constexpr float bulletFontHeight = 3.0f;

// Line markers, longest first so that "## " is not read as "# ".
struct Marker
{
    const char* text;
    int type;
};

// A line such as "*word*" has no space after its star, so it stays a paragraph and keeps its
// inline italics.
const Marker markers[] = {
    { "### ", panel_changelog::Heading3 }, { "## ", panel_changelog::Heading2 },
    { "# ", panel_changelog::Heading1 },   { "- ", panel_changelog::Bullet },
    { "* ", panel_changelog::Bullet },
};

// A text as code points, so that positions count characters, not bytes.
using CodePoints = std::basic_string<juce::juce_wchar>;

juce::String fromCodePoints (const CodePoints& s, size_t start, size_t end)
{
    return juce::String (juce::CharPointer_UTF32 (s.data() + start),
                         juce::CharPointer_UTF32 (s.data() + end));
}
} // namespace

//==============================================================================
panel_changelog::panel_changelog (const juce::String& markdown, const juce::String& name)
    : productName (name)
{
    unit = 9.0f;

    parseMarkdown (markdown);

    // The content keeps only a reference to blocks, so blocks must be complete before it is made
    // and must outlive it; blocks is declared before content and so is destroyed after it.
    content = std::make_unique<ChangelogContent> (blocks);

    viewport = std::make_unique<juce::Viewport> (juce::String());
    addAndMakeVisible (*viewport);
    // viewport is declared after content, so it is destroyed before the content it shows.
    viewport->setViewedComponent (content.get(), false); // the page owns the content
    viewport->setScrollBarsShown (true, false, false, false);

    closeButton = PageFrame::createCloseButton (*this, *this);
}

panel_changelog::~panel_changelog() = default;

void panel_changelog::paint (juce::Graphics& g)
{
    // The viewport and the content draw themselves over this.
    PageFrame::paint (g, *closeButton, unit, "CHANGELOG - " + productName.toUpperCase());
}

void panel_changelog::resized()
{
    viewport->setBounds (Layout::unitRect (unit, 4.0f, 12.0f, 92.0f, 80.0f));
    // Lays the content out again on every resize, for the width the viewport offers and the
    // current unit.
    content->layoutForWidth (viewport->getMaximumVisibleWidth(), unit);
    PageFrame::placeCloseButton (*closeButton, unit);
}

void panel_changelog::buttonClicked (juce::Button*)
{
    // The close control is the only button this page listens to.
    PageFrame::detach (*this);
}

void panel_changelog::parseMarkdown (const juce::String& markdown)
{
    juce::StringArray lines;
    lines.addLines (markdown);

    bool seenTitle = false;

    for (const auto& rawLine : lines)
    {
        // Trimming both ends lets indented markers be recognised and turns a whitespace-only line
        // into an empty one; "# " trims to "#", which matches no marker and stays a paragraph.
        const auto line = trimRight (rawLine).trimStart();

        if (line.isEmpty())
        {
            // Runs of empty lines collapse into one spacer, and none leads the notes.
            if (seenTitle && !blocks.empty() && blocks.back().type != Blank)
                blocks.push_back ({ Blank, {} });

            continue;
        }

        if (!seenTitle)
        {
            // The first line names the document; the page's title replaces it.
            seenTitle = true;
            continue;
        }

        // A marker is cut off together with its space, so "- item" becomes a Bullet with the text
        // "item".
        Block block{ Paragraph, line };

        for (const auto& marker : markers)
        {
            if (line.startsWith (marker.text))
            {
                block = { marker.type, line.substring ((int) std::strlen (marker.text)) };
                break;
            }
        }

        blocks.push_back (std::move (block));
    }
}

juce::String panel_changelog::trimRight (const juce::String& s)
{
    // Walks back from the terminating null while the previous character is whitespace, so "ab \t"
    // becomes "ab" and an all-space string becomes empty.
    auto end = s.getCharPointer().findTerminatingNull();
    const auto start = s.getCharPointer();

    while (end != start)
    {
        auto previous = end;
        --previous;

        if (!std::iswspace ((wint_t) *previous))
            break;

        end = previous;
    }

    return juce::String (start, end);
}

void panel_changelog::appendInlineRuns (juce::AttributedString& out, const juce::String& text,
                                        const juce::Font& regular, const juce::Font& bold,
                                        const juce::Font& italic, juce::Colour colour)
{
    CodePoints chars;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        chars.push_back (p.getAndAdvance());

    const auto n = chars.size();
    const CodePoints boldMarker (2, '*');
    CodePoints pending;

    // Plain characters gather in pending and are written as one regular run just before each
    // styled run and at the end.
    const auto flush = [&]
    {
        if (!pending.empty())
        {
            out.append (fromCodePoints (pending, 0, pending.size()), regular, colour);
            pending.clear();
        }
    };

    size_t i = 0;

    while (i < n)
    {
        // A pair of stars opens bold only when a later "**" closes it with at least one character
        // between; "a **b** c" gives "a ", then bold "b", then " c".
        if (i + 1 < n && chars[i] == '*' && chars[i + 1] == '*')
        {
            const auto close = chars.find (boldMarker, i + 2);

            if (close != CodePoints::npos && close > i + 2)
            {
                flush();
                out.append (fromCodePoints (chars, i + 2, close), bold, colour);
                i = close + 2;
                continue;
            }
        }

        // A failed bold opening falls through to here. In "**x" the first star finds its partner
        // right beside it, an empty span, and the second finds no partner, so both stars stay as
        // text.
        if (chars[i] == '*')
        {
            const auto close = chars.find ('*', i + 1);

            if (close != CodePoints::npos && close > i + 1)
            {
                flush();
                out.append (fromCodePoints (chars, i + 1, close), italic, colour);
                i = close + 1;
                continue;
            }
        }

        pending.push_back (chars[i]);
        ++i;
    }

    flush();
}

//==============================================================================
panel_changelog::ChangelogContent::ChangelogContent (const std::vector<Block>& blocksToShow)
    : blocks (blocksToShow)
{
}

panel_changelog::ChangelogContent::~ChangelogContent() = default;

void panel_changelog::ChangelogContent::layoutForWidth (int newWidth, float newUnit)
{
    // Every laid block is rebuilt from the blocks on each call, so the method can run on every
    // resize.
    unit = newUnit;
    width = newWidth;
    const auto u = unit;
    auto y = u; // top margin
    laid.clear();

    for (const auto& block : blocks)
    {
        LaidBlock item;
        item.type = block.type;

        if (block.type == Blank)
        {
            item.y = y;
            item.height = blankHeight * u;
            y += item.height;
            laid.push_back (std::move (item));
            continue;
        }

        jassert (block.type >= Heading1 && block.type < Blank);
        const auto& style = blockStyles[block.type];
        const auto colour = style.light1 ? colorLight1 : colorLight2;

        item.text.clear();
        item.text.setJustification (juce::Justification::topLeft);
        item.text.setWordWrap (juce::AttributedString::byWord);
        appendInlineRuns (item.text, block.text, juce::Font (style.height * u, style.regularFlags),
                          juce::Font (style.height * u, style.boldFlags),
                          juce::Font (style.height * u, style.italicFlags), colour);

        const auto indent = style.indent * u;

        // One unit of right margin; only the measured height is kept.
        juce::TextLayout measured;
        // Measured one unit short of the right edge, after the indent: at unit 9 and width 400, a
        // bullet's text is set in 400 - 36 - 9 = 355 pixels.
        measured.createLayout (item.text, (float) width - indent - u);

        item.height = measured.getHeight();
        item.indent = indent;
        // Space before is added to a block's top and space after to the running y, so the gaps
        // between neighbours add up rather than merge.
        item.y = y + style.spaceBefore * u;
        y = item.y + item.height + style.spaceAfter * u;

        laid.push_back (std::move (item));
    }

    setSize (width, juce::roundToInt (u + y)); // bottom margin
}

void panel_changelog::ChangelogContent::paint (juce::Graphics& g)
{
    const auto u = unit;

    for (const auto& item : laid)
    {
        if (item.type == Blank)
            continue;

        // The bullet goes in the indent at the block's top, while its text starts four units in.
        if (item.type == Bullet)
        {
            g.setColour (colorLight2);
            g.setFont (juce::Font (bulletFontHeight * u, juce::Font::bold));
            g.drawText (juce::String::charToString ((juce::juce_wchar) 0x2022),
                        juce::roundToInt (bulletX * u), juce::roundToInt (item.y),
                        juce::roundToInt (bulletWidth * u), juce::roundToInt (bulletHeight * u),
                        juce::Justification::topLeft, false);
        }

        // Drawn in the width it was measured in, with one unit more height than it measured.
        item.text.draw (g, { item.indent, item.y, (float) width - item.indent - u, item.height + u });
    }
}
