// The look-and-feel: which face every font request gets, the colours it gives
// the framework's stock controls, the popup-menu font and the combo-box pill.

#include <gtest/gtest.h>

#include "LookAndFeel.h"
#include "PixelProbe.h"

namespace
{
// Renders the same sample text in white at baseline y 44 into a transparent 240 by 60 software
// image, so that images drawn with two fonts can be compared pixel for pixel.
juce::Image drawText (const juce::Font& font)
{
    juce::Image image (juce::Image::ARGB, 240, 60, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawSingleLineText ("Kestrix Wfx", 4, 44);
    return image;
}

// Returns true at the first pixel whose alpha is not zero and false for an image with nothing
// drawn; the bold-italic test uses it so that two blank images cannot pass as equal text.
bool hasInk (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return true;

    return false;
}

// Draws the combo box into a transparent image the size of the box, passing the arrow area as the
// four separate coordinates that drawComboBox takes.
juce::Image drawComboBox (CustomLookAndFeel& lookAndFeel, juce::ComboBox& box, bool isButtonDown,
                          juce::Rectangle<int> arrowArea)
{
    juce::Image image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    lookAndFeel.drawComboBox (g, box.getWidth(), box.getHeight(), isButtonDown, arrowArea.getX(),
                              arrowArea.getY(), arrowArea.getWidth(), arrowArea.getHeight(), box);
    return image;
}

// Counts labelTextChanged calls, so that a test can show that positioning the combo-box text sends
// no change message; the tests remove it before returning because it is declared after the label
// and is destroyed first.
struct TextChangeCounter : juce::Label::Listener
{
    void labelTextChanged (juce::Label*) override { ++changes; }
    int changes = 0;
};
} // namespace

// Each test builds its own look-and-feel, so colours or fonts set by one test never reach another
// through the fixture.
class LookAndFeelTest : public ::testing::Test
{
protected:
    CustomLookAndFeel lookAndFeel;
};

TEST_F (LookAndFeelTest, GetFontGivesSemiboldOnlyForWeightOne)
{
    // getFont hands out typeface pointers, so weight 0 and weight 1 can be told apart by identity
    // and not only by style name.
    const auto regular = lookAndFeel.getFont (0);
    const auto semibold = lookAndFeel.getFont (1);

    ASSERT_NE (regular, nullptr);
    ASSERT_NE (semibold, nullptr);
    EXPECT_NE (regular, semibold);
    EXPECT_EQ (regular->getName(), semibold->getName()) << "both faces come from the same family";
    // The display cut of Inter, whose capitals fit the screen's caption boxes.
    EXPECT_EQ (regular->getName(), "Inter Display");
    EXPECT_EQ (regular->getStyle(), "Regular");
    EXPECT_TRUE (semibold->getStyle().containsIgnoreCase ("semi")) << semibold->getStyle();

    // Weights above, below and far from 0 and 1 all give back the very same regular pointer; no
    // nearer weight is picked.
    for (const int weight : { 2, -1, 400, 600 })
    {
        SCOPED_TRACE (weight);
        EXPECT_EQ (lookAndFeel.getFont (weight), regular);
    }
}

TEST_F (LookAndFeelTest, EveryFontRequestGetsTheRegularFace)
{
    const auto regular = lookAndFeel.getFont (0);
    // Default, unnamed bold-italic, named families, a family that does not exist, the monospaced
    // default and a serif name: each must map to the regular pointer, so neither style flags nor
    // family names change the face.
    const juce::Font fonts[] = {
        juce::Font(),
        juce::Font (30.0f, juce::Font::bold | juce::Font::italic),
        juce::Font ("DejaVu Sans", 12.0f, juce::Font::bold | juce::Font::italic),
        juce::Font ("No Such Family", 9.0f, juce::Font::bold | juce::Font::italic),
        juce::Font (juce::Font::getDefaultMonospacedFontName(), 50.0f, juce::Font::italic),
        juce::Font ("Serif", 14.0f, juce::Font::bold),
    };

    for (const auto& font : fonts)
    {
        SCOPED_TRACE (font.toString());
        EXPECT_EQ (lookAndFeel.getTypefaceForFont (font), regular);
    }
}

TEST_F (LookAndFeelTest, BoldItalicTextDrawsUprightInTheRegularWeight)
{
    // Fonts without a typeface of their own are resolved through the default
    // look-and-feel, and the framework keeps its answers: start from an empty cache.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();

    // This font names no typeface, so it is resolved through the default look-and-feel set above;
    // it is the reference that the other two images are compared with.
    const auto plain = drawText (juce::Font (24.0f));
    const auto boldItalic =
        drawText (juce::Font ("DejaVu Serif", 24.0f, juce::Font::bold | juce::Font::italic));
    const auto semibold = drawText (juce::Font (lookAndFeel.getFont (1)).withHeight (24.0f));

    // Both resets come before the first ASSERT, because a failing ASSERT returns at once and would
    // otherwise leave the default pointing at a fixture that is about to be destroyed, with its
    // faces still cached.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();

    ASSERT_TRUE (hasInk (plain));
    EXPECT_TRUE (samePixels (boldItalic, plain));
    EXPECT_FALSE (samePixels (semibold, plain)) << "the comparison must be able to tell the weights apart";
}

TEST_F (LookAndFeelTest, SetsTheThirteenColoursOfItsTable)
{
    // Each entry pairs a colour id with the exact ARGB the look-and-feel must return; the id is
    // traced in hex so that a failing entry can be found in the list.
    const std::pair<int, juce::uint32> colours[] = {
        { juce::PopupMenu::backgroundColourId, 0xFF111111 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x8086CF7A },
        { juce::PopupMenu::textColourId, 0xFFF5F5F5 },
        { juce::PopupMenu::highlightedTextColourId, 0xFFF5F5F5 },
        { juce::AlertWindow::backgroundColourId, 0xFF111111 },
        { juce::AlertWindow::textColourId, 0xFFAAA6A6 },
        { juce::PropertyComponent::labelTextColourId, 0x8086CF7A },
        { juce::ScrollBar::thumbColourId, 0xFFAAA6A6 },
        { juce::ResizableWindow::backgroundColourId, 0xFF111111 },
        { juce::TextEditor::backgroundColourId, 0xFF111111 },
        { juce::ListBox::backgroundColourId, 0xFF111111 },
        { juce::TextButton::buttonColourId, 0xFF111111 },
        { juce::Label::textColourId, 0xFFF5F5F5 },
    };

    for (const auto& [id, argb] : colours)
    {
        SCOPED_TRACE (juce::String::toHexString (id));
        EXPECT_EQ (lookAndFeel.findColour (id).getARGB(), argb);
    }
}

TEST_F (LookAndFeelTest, ColoursOutsideItsTableKeepTheStockDarkScheme)
{
    // A freshly built LookAndFeel_V4 has the stock dark scheme, so any id that the custom table
    // leaves alone must match it exactly.
    const juce::LookAndFeel_V4 stock;
    const int ids[] = { juce::TextEditor::textColourId, juce::TextEditor::outlineColourId,
                        juce::ScrollBar::trackColourId, juce::ComboBox::backgroundColourId,
                        juce::PopupMenu::headerTextColourId };

    for (const int id : ids)
    {
        SCOPED_TRACE (juce::String::toHexString (id));
        EXPECT_EQ (lookAndFeel.findColour (id), stock.findColour (id));
    }
}

TEST_F (LookAndFeelTest, PopupMenuFontIsThirtyPixelsPlainWithATenthExtraKerning)
{
    const auto font = lookAndFeel.getPopupMenuFont();

    EXPECT_FLOAT_EQ (font.getHeight(), 30.0f);
    EXPECT_EQ (font.getStyleFlags(), (int) juce::Font::plain);
    EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
    EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.1f);
    // The font carries the framework's default sans-serif name, which getTypefaceForFont then maps
    // to the regular face like every other request.
    EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());

    // A menu without a standard item height, like the text editors' editing menu.
    int width = 0, height = 0;
    // A standard item height of -1 makes the item height come from the popup-menu font, here
    // giving 39 for the 30-pixel font.
    lookAndFeel.getIdealPopupMenuItemSize ("Select All", false, -1, width, height);
    EXPECT_EQ (height, 39);
}

TEST_F (LookAndFeelTest, ComboBoxIsOnePillInColorDark2WhateverItsState)
{
    juce::ComboBox box;
    // A 200 by 20 box with its 20-pixel arrow area at the right end; radius 10 is half the height,
    // so each end is a full half circle.
    box.setBounds (0, 0, 200, 20);

    const auto released = drawComboBox (lookAndFeel, box, false, { 180, 0, 20, 20 });
    const juce::Colour pill (0xFF171717);

    // Top and bottom rows lie inside the pill all along its straight part.
    for (int x = 10; x < 190; ++x)
    {
        // From x 10 to 189 the pill's outline is straight, so rows 0 and 19 are fully covered;
        // outside that span the rounded ends leave the rows partly empty.
        EXPECT_EQ (released.getPixelAt (x, 0), pill) << "x " << x;
        EXPECT_EQ (released.getPixelAt (x, 19), pill) << "x " << x;
    }

    // Across the middle the pill reaches both ends of the box.
    for (int x = 1; x < 199; ++x)
        EXPECT_EQ (released.getPixelAt (x, 10), pill) << "x " << x;

    // Corner radius 10 leaves the corners empty.
    for (const auto corner :
         { juce::Point<int> (0, 0), { 199, 0 }, { 0, 19 }, { 199, 19 }, { 1, 1 }, { 198, 18 } })
        EXPECT_EQ (released.getPixelAt (corner.x, corner.y).getAlpha(), 0) << corner.toString();

    // Nothing but the pill: no arrow, no outline, in the arrow area or elsewhere.
    for (int y = 0; y < 20; ++y)
    {
        for (int x = 0; x < 200; ++x)
        {
            // Only fully opaque pixels are checked, because the anti-aliased edge of the pill is
            // partly transparent and may blend.
            if (const auto pixel = released.getPixelAt (x, y); pixel.getAlpha() == 0xFF)
            {
                ASSERT_EQ (pixel, pill) << x << ", " << y;
            }
        }
    }

    // A pressed button and an empty arrow area draw the very same image, so neither the button
    // state nor the arrow area changes what is drawn.
    EXPECT_TRUE (samePixels (drawComboBox (lookAndFeel, box, true, { 180, 0, 20, 20 }), released));
    EXPECT_TRUE (samePixels (drawComboBox (lookAndFeel, box, false, {}), released));
}

TEST_F (LookAndFeelTest, ComboBoxFontIsPlainAtSevenTenthsOfTheHeight)
{
    juce::ComboBox box;
    box.setSize (200, 20);

    const auto font = lookAndFeel.getComboBoxFont (box);

    // Seven tenths of the box height: 0.7 times 20 is 14.
    EXPECT_FLOAT_EQ (font.getHeight(), 14.0f);
    EXPECT_EQ (font.getStyleFlags(), (int) juce::Font::plain);
}

TEST_F (LookAndFeelTest, ComboBoxTextIsPlacedCentredWithoutAChangeMessage)
{
    juce::ComboBox box;
    box.setSize (200, 20);

    juce::Label label;
    label.setText ("Music/Tovrane", juce::dontSendNotification);
    label.setFont (juce::Font (40.0f, juce::Font::bold));
    TextChangeCounter counter;
    label.addListener (&counter);

    lookAndFeel.positionComboBoxText (box, label);

    // y 1 with height 18 leaves one pixel above and below in the 20-high box, while the width
    // stays the box's full 200, starting at x 1.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (1, 1, 200, 18));
    EXPECT_EQ (label.getJustificationType(), juce::Justification (juce::Justification::centred));
    // The label's own bold 40-pixel font is replaced by the combo-box font: plain at 0.7 times 20,
    // which is 14.
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 14.0f);
    EXPECT_EQ (label.getFont().getStyleFlags(), (int) juce::Font::plain);
    EXPECT_EQ (label.getText(), "Music/Tovrane");
    EXPECT_EQ (counter.changes, 0);

    label.removeListener (&counter);
}

TEST_F (LookAndFeelTest, ComboBoxTextKeepsTheLabelsOwnTextWhileItIsBeingEdited)
{
    // The label's own text is set again, not what its open editor holds, and
    // nobody is told of a change.
    juce::ComboBox box;
    box.setSize (200, 20);

    juce::Label label;
    label.setEditable (true);
    label.setText ("Music/Tovrane", juce::dontSendNotification);
    TextChangeCounter counter;
    label.addListener (&counter);

    // The open editor holds uncommitted text; positionComboBoxText must set the label's own
    // committed text again and ignore the editor's.
    label.showEditor();
    auto* editor = label.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->setText ("typed but not committed", false);

    lookAndFeel.positionComboBoxText (box, label);

    EXPECT_EQ (label.getText(), "Music/Tovrane");
    EXPECT_EQ (counter.changes, 0);

    label.removeListener (&counter);
}
