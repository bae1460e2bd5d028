// The overlay pages' shared frame, the licence page and the support page,
// built headless on a main screen in a temporary home.

#include <gtest/gtest.h>

#include "MainComponentInspector.h"
#include "MessagePump.h"
#include "Palette.h"
#include "PixelProbe.h"
#include "TemporaryHome.h"

namespace
{
juce::Image paintPage (juce::Component& page)
{
    juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
    juce::Graphics g (image);
    page.paintEntireComponent (g, true);
    return image;
}

bool isInk (juce::Colour c)
{
    return c.getBrightness() > 0.25f;
}

// The box around everything brighter than the background inside an area.
juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Rectangle<int> box;
    bool any = false;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (isInk (image.getPixelAt (x, y)))
            {
                const juce::Rectangle<int> p (x, y, 1, 1);
                box = any ? box.getUnion (p) : p;
                any = true;
            }

    return box;
}

juce::TextEditor* editorOf (juce::Component& page)
{
    for (auto* child : page.getChildren())
        if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
            return editor;
    return nullptr;
}

juce::Button* buttonOf (juce::Component& page, const juce::String& name)
{
    for (auto* child : page.getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getName() == name)
            return b;
    return nullptr;
}

void clickClose (juce::Component& page)
{
    // A click reaches the page as the framework delivers it: through the button's listeners.
    buttonOf (page, "X")->triggerClick();
    pumpMessages();
}
} // namespace

class Pages : public ::testing::Test
{
protected:
    TemporaryHome home;
    MainComponent mc;
    MainComponentInspector inspect{ mc };
};

TEST_F (Pages, OpenWithTheMainScreensUnitBeforeTheirFirstLayout)
{
    inspect.click ("EULA");
    auto* eula = inspect.eulaPanel();
    ASSERT_NE (eula, nullptr);
    EXPECT_EQ (eula->unit, 6.0f);
    EXPECT_EQ (eula->getBounds(), mc.getBounds());
    EXPECT_EQ (eula->getParentComponent(), &mc);
    EXPECT_TRUE (eula->isAlwaysOnTop());
    EXPECT_EQ (buttonOf (*eula, "X")->getBounds(), juce::Rectangle<int> (528, 9, 48, 48));
    EXPECT_EQ (editorOf (*eula)->getBounds(), juce::Rectangle<int> (24, 72, 552, 480));

    inspect.click ("SUPPORT");
    auto* support = inspect.supportPanel();
    ASSERT_NE (support, nullptr);
    EXPECT_EQ (support->unit, 6.0f);
    EXPECT_EQ (support->productName, juce::String ("Morvelle2"));
    EXPECT_EQ (support->productVersion, juce::String ("2.3.0"));
    EXPECT_EQ (buttonOf (*support, "X")->getBounds(), juce::Rectangle<int> (528, 9, 48, 48));
    EXPECT_EQ (buttonOf (*support, "DISCORD")->getBounds(), juce::Rectangle<int> (60, 90, 60, 60));
    EXPECT_EQ (buttonOf (*support, "MAIL")->getBounds(), juce::Rectangle<int> (60, 210, 60, 60));

    // The page opened last stands in front.
    EXPECT_EQ (mc.getChildren().getLast(), support);
}

TEST_F (Pages, CloseOnlyDetachesAndReopeningReplacesTheOldPage)
{
    inspect.click ("EULA");
    juce::Component::SafePointer<panel_eula> first (inspect.eulaPanel());
    editorOf (*first)->setText ("edited by the user");

    clickClose (*first);
    ASSERT_NE (first.getComponent(), nullptr);
    EXPECT_EQ (first->getParentComponent(), nullptr);
    EXPECT_EQ (inspect.eulaPanel(), first.getComponent());
    EXPECT_EQ (editorOf (*first)->getText(), juce::String ("edited by the user"));

    inspect.click ("EULA");
    EXPECT_EQ (first.getComponent(), nullptr);
    auto* second = inspect.eulaPanel();
    EXPECT_EQ (second->getParentComponent(), &mc);
    EXPECT_EQ (editorOf (*second)->getText(), tq_eula);
}

TEST_F (Pages, ReopeningAShownPageRemovesItFromTheScreen)
{
    inspect.click ("SUPPORT");
    juce::Component::SafePointer<panel_support> first (inspect.supportPanel());
    inspect.click ("SUPPORT");

    EXPECT_EQ (first.getComponent(), nullptr);
    int pages = 0;
    for (auto* child : mc.getChildren())
        pages += dynamic_cast<panel_support*> (child) != nullptr ? 1 : 0;
    EXPECT_EQ (pages, 1);
}

TEST_F (Pages, ShownAndClosedPagesFollowResizesButTheReleaseNotesDoNot)
{
    inspect.click ("EULA");
    clickClose (*inspect.eulaPanel());
    inspect.click ("SUPPORT");
    inspect.click ("SETTINGS");
    inspect.click ("CHANGES");

    mc.setSize (800, 800);

    for (juce::Component* page :
         { (juce::Component*) inspect.eulaPanel(), (juce::Component*) inspect.supportPanel(),
           (juce::Component*) inspect.settingsPanel() })
        EXPECT_EQ (page->getBounds(), juce::Rectangle<int> (0, 0, 800, 800));

    EXPECT_EQ (inspect.eulaPanel()->unit, 8.0f);
    EXPECT_EQ (inspect.supportPanel()->unit, 8.0f);
    EXPECT_EQ (inspect.settingsPanel()->unit, 8.0f);
    EXPECT_EQ (inspect.eulaPanel()->getParentComponent(), nullptr); // still closed
    EXPECT_EQ (editorOf (*inspect.eulaPanel())->getBounds(), juce::Rectangle<int> (32, 96, 736, 640));
    EXPECT_EQ (buttonOf (*inspect.supportPanel(), "MAIL")->getBounds(),
               juce::Rectangle<int> (80, 280, 80, 80));

    EXPECT_EQ (inspect.changelogPanel()->getBounds(), juce::Rectangle<int> (0, 0, 600, 600));
    EXPECT_EQ (inspect.changelogPanel()->unit, 6.0f);
}

TEST_F (Pages, KeysReachOnlyTheFieldsOfThePageThatHoldsThem)
{
    // All four pages attached at once, the release notes beneath the others, as
    // after a resize that uncovered the extras beside them.
    inspect.click ("CHANGES");
    inspect.click ("SETTINGS");
    inspect.click ("SUPPORT");
    inspect.click ("EULA");

    const std::vector<juce::Component*> pages{ inspect.changelogPanel(), inspect.settingsPanel(),
                                               inspect.supportPanel(), inspect.eulaPanel() };

    // No hit area takes the focus, by Tab or by a click.
    std::function<void (juce::Component&)> checkButtons = [&] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* button = dynamic_cast<juce::Button*> (child))
            {
                EXPECT_FALSE (button->getWantsKeyboardFocus()) << button->getName();
                EXPECT_FALSE (button->getMouseClickGrabsKeyboardFocus()) << button->getName();
            }
            checkButtons (*child);
        }
    };
    checkButtons (mc);

    // The focus rests on the screen itself, which does nothing with keys but
    // follows Shift: nothing inside it is a place for the focus to go, not even
    // a field of a page.
    EXPECT_TRUE (mc.getWantsKeyboardFocus());
    EXPECT_EQ (mc.createKeyboardFocusTraverser()->getDefaultComponent (&mc), nullptr);

    // Tab and Shift+Tab from any field of a page stay among that page's fields.
    int fields = 0;
    for (auto* page : pages)
    {
        auto traverser = page->createKeyboardFocusTraverser();
        for (auto* field : traverser->getAllComponents (page))
        {
            ++fields;
            ASSERT_EQ (field->findKeyboardFocusContainer(), page);
            for (auto* next :
                 { traverser->getNextComponent (field), traverser->getPreviousComponent (field) })
                EXPECT_TRUE (next == nullptr || page->isParentOf (next));
        }
    }
    EXPECT_EQ (fields, 1 + 3 + 0 + 1); // the notes, three folders, none, the licence text
}

TEST_F (Pages, DrawTheFrameAtTheUnitsPositions)
{
    inspect.click ("EULA");
    auto image = paintPage (*inspect.eulaPanel());

    // Title: 24 px high from x 24 on baseline 36; its capitals sit on the baseline
    // (round letters overshoot it by a pixel of anti-aliasing).
    const auto title = inkBounds (image, { 0, 10, 500, 45 });
    EXPECT_NEAR (title.getX(), 24, 2);
    EXPECT_NEAR (title.getBottom(), 36, 1);
    EXPECT_NEAR (title.getHeight(), 18, 2); // cap height of a 24-pixel face

    // Close control: a circle (540, 21, 24, 24) drawn with a 1.5 px line, in light grey at half alpha.
    const auto ring = inkBounds (image, { 520, 5, 70, 50 });
    EXPECT_NEAR (ring.getX(), 539, 1);
    EXPECT_NEAR (ring.getY(), 20, 1);
    EXPECT_NEAR (ring.getRight(), 565, 1);
    EXPECT_NEAR (ring.getBottom(), 45, 1);

    EXPECT_EQ (image.getPixelAt (300, 64), colorDark1); // between the title and the licence text
}

TEST_F (Pages, TitleCoordinatesAreCutNotRounded)
{
    struct Case
    {
        int width;
        int x, baseline;
    };

    // 6.45 units: 25.8 and 38.7 pixels, cut to 25 and 38 (rounding would give 26 and 39).
    for (const auto& c : { Case{ 650, 26, 39 }, Case{ 645, 25, 38 } })
    {
        mc.setSize (c.width, c.width);
        inspect.click ("EULA");
        const auto image = paintPage (*inspect.eulaPanel());
        const auto title = inkBounds (image, { 0, 10, 500, 45 });
        EXPECT_NEAR (title.getX(), c.x, 2) << c.width;
        EXPECT_NEAR (title.getBottom(), c.baseline, 1) << c.width;

        // The same glyphs drawn one pixel further right start one pixel further right.
        juce::Image reference (juce::Image::ARGB, c.width, c.width, true);
        juce::Graphics g (reference);
        g.fillAll (colorDark1);
        g.setColour (colorLight1);
        g.setFont (4.0f * (float) c.width * 0.01f);
        g.drawSingleLineText ("LICENSE AGREEMENT", c.x, c.baseline);
        EXPECT_EQ (inkBounds (reference, { 0, 10, 500, 45 }), title) << c.width;
    }
}

TEST_F (Pages, LicenceEditorShowsTheTextEditableWithoutAnOutline)
{
    inspect.click ("EULA");
    auto* editor = editorOf (*inspect.eulaPanel());
    ASSERT_NE (editor, nullptr);

    EXPECT_EQ (editor->getText(), tq_eula);
    EXPECT_TRUE (editor->isMultiLine());
    EXPECT_FALSE (editor->isReadOnly());
    EXPECT_TRUE (editor->isCaretVisible());
    EXPECT_TRUE (editor->isPopupMenuEnabled());
    EXPECT_EQ (editor->findColour (juce::TextEditor::textColourId), colorLight2);
    EXPECT_EQ (editor->findColour (juce::TextEditor::outlineColourId), colorDark1);
    EXPECT_EQ (editor->findColour (juce::TextEditor::focusedOutlineColourId), colorDark1);
    EXPECT_EQ (editor->findColour (juce::TextEditor::backgroundColourId), colorDark1);
    EXPECT_EQ (editor->getFont().getHeight(), 14.0f);

    // At 600 pixels the licence is taller than the editor: it scrolls.
    EXPECT_GT (editor->getTextHeight(), editor->getHeight());
}

TEST_F (Pages, SupportPageDrawsItsSectionsWhereTheyBelong)
{
    inspect.click ("SUPPORT");
    const auto image = paintPage (*inspect.supportPanel());

    // Pills at rest: light grey at half alpha, with the icons in them.
    const auto rest = over (colorLight2, 0.5f);
    for (const auto& p : { juce::Point<int> (62, 92), juce::Point<int> (62, 212) })
    {
        const auto pixel = image.getPixelAt (p.x, p.y);
        EXPECT_NEAR (pixel.getRed(), rest.getRed(), 2);
        EXPECT_NEAR (pixel.getBlue(), rest.getBlue(), 2);
    }

    // No title line: nothing above the DISCORD heading's box but the close control.
    EXPECT_TRUE (inkBounds (image, { 0, 0, 520, 50 }).isEmpty());

    const auto discordHeading = inkBounds (image, { 60, 42, 480, 48 });
    EXPECT_NEAR (discordHeading.getX(), 62, 3);
    const auto mailHeading = inkBounds (image, { 60, 162, 480, 48 });
    EXPECT_NEAR (mailHeading.getX(), 62, 3);

    // Texts to the right of the pills, from x 132; about text from y 390; rights line on baseline 528.
    EXPECT_NEAR (inkBounds (image, { 125, 90, 430, 60 }).getX(), 132, 3);
    EXPECT_NEAR (inkBounds (image, { 55, 385, 500, 60 }).getY(), 393, 5);
    // The rights line: from x 60, capitals on baseline 528, descenders below it.
    const auto rights = inkBounds (image, { 0, 505, 520, 40 });
    EXPECT_NEAR (rights.getX(), 60, 3);
    EXPECT_GE (rights.getBottom(), 528);
    EXPECT_LE (rights.getBottom(), 533);
    EXPECT_NEAR (inkBounds (image, { 0, 505, 75, 40 }).getBottom(), 528, 1); // the copyright sign
}

TEST (SupportMail, NamesTheProductAndTheMachine)
{
    const auto body = panel_support::supportMailBody ("Morvelle2", "2.3.0");
    const auto lines = juce::StringArray::fromLines (body);

    EXPECT_EQ (lines[0], juce::String ("Product: Morvelle2 2.3.0"));
    EXPECT_EQ (lines[1], juce::String ("Operating System: Linux"));
    EXPECT_EQ (lines[2], "Device: " + juce::SystemStats::getDeviceDescription());
    EXPECT_EQ (lines[3], "CPU: " + juce::SystemStats::getCpuModel());
    EXPECT_EQ (lines[4], juce::String());
    EXPECT_TRUE (body.endsWith ("Your problem, and the steps to recreate it, if possible:\n"));

    // The CPU line is the "model name" of /proc/cpuinfo; x86 has no "Hardware" entry, so no device.
    const auto cpuinfo = juce::File ("/proc/cpuinfo").loadFileAsString();
    EXPECT_TRUE (cpuinfo.contains (juce::SystemStats::getCpuModel()));
    if (!cpuinfo.contains ("\nHardware"))
    {
        EXPECT_EQ (lines[2], juce::String ("Device: "));
    }
}

TEST (SupportMail, LinkEscapesSubjectAndBodyAsQueryParameters)
{
    const auto link = panel_support::supportMailLink ("Morvelle2", "2.3.0");
    const auto cpu = juce::URL::addEscapeChars (juce::SystemStats::getCpuModel(), true, true);
    const auto device = juce::URL::addEscapeChars (juce::SystemStats::getDeviceDescription(), true, true);

    EXPECT_EQ (
        link,
        "mailto:support@tovrane.example.com?subject=Morvelle2%20help&body="
        "Product%3A%20Morvelle2%202.3.0%0AOperating%20System%3A%20Linux%0ADevice%3A%20"
            + device + "%0ACPU%3A%20" + cpu
            + "%0A%0AYour%20problem%2C%20and%20the%20steps%20to%20recreate%20it%2C%20if%20possible%3A%0A");
}

TEST (SupportMail, EscapesEveryByteButLettersDigitsAndSafeMarks)
{
    struct Case
    {
        const char* name;
        const char* escapedSubject;
    };

    const Case cases[] = {
        { "Morvelle2", "Morvelle2%20help" },
        { "a(b)c_d-e.f~g", "a(b)c_d-e.f~g%20help" },
        { "!\"#$%&'*+,/", "%21%22%23%24%25%26%27%2A%2B%2C%2F%20help" },
        { ":;<=>?@", "%3A%3B%3C%3D%3E%3F%40%20help" },
        { "[\\]^`{|}", "%5B%5C%5D%5E%60%7B%7C%7D%20help" },
        { "Zo\xc3\xab", "Zo%C3%AB%20help" },
    };

    for (const auto& c : cases)
    {
        const auto name = juce::String::fromUTF8 (c.name);
        const auto link = panel_support::supportMailLink (name, "1.0");
        const auto subject = link.fromFirstOccurrenceOf ("?subject=", false, false)
                                 .upToFirstOccurrenceOf ("&body=", false, false);
        EXPECT_EQ (subject, juce::String (c.escapedSubject)) << c.name;

        // The desktop's opener receives the text as built: the URL's own round trip keeps it.
        EXPECT_EQ (juce::URL (link).toString (true), link) << c.name;
    }
}
