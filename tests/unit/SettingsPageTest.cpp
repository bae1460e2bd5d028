// The install-folders page built headless in a temporary home: what its fields
// show for each state of the settings file, where its controls lie and what it
// draws, what a completed or cancelled folder choice changes, and how the main
// screen takes a chosen folder.

#include <gtest/gtest.h>

#include "MainComponentInspector.h"
#include "Palette.h"
#include "PixelProbe.h"
#include "SettingsFile.h"
#include "TemporaryHome.h"

#include <algorithm>
#include <optional>

// Reaches the page's rows and the completion its folder chooser runs.
class SettingsPageInspector
{
public:
    // Keeps only a reference, so the page must outlive the inspector; each test builds the
    // inspector from a page it already holds.
    explicit SettingsPageInspector (panel_settings& p)
        : page (p)
    {
    }

    // Counts the page's format entries, which the tests expect to be three: VST3, CLAP and LV2.
    int rows() const { return page.formats.size(); }
    const panel_settings::FormatEntry& format (int row) const { return page.formats.getReference (row); }
    // The row must lie in 0 to rows() - 1; the cast turns a negative row into a huge index rather
    // than stopping it.
    juce::TextEditor& field (int row) const { return *page.pathEditors[(size_t) row]; }
    juce::TextButton& browse (int row) const { return *page.browseButtons[(size_t) row]; }
    juce::TextButton& close() const { return *page.closeButton; }
    // Returns a reference to the page's own member, so it stays usable after a temporary inspector
    // is gone, as long as the page lives.
    const panel_settings::SettingChanged& callback() const { return page.onSettingChanged; }

    juce::String notSavedLine() const { return page.notSavedLine(); }

    // Calls the page's listener method with the button, as a click would, without going through
    // the button's own mouse handling.
    void click (juce::Button& button) { page.buttonClicked (&button); }
    // Runs the step the folder chooser's completion runs; the tests pass an empty juce::File for a
    // cancelled choice and expect nothing to change.
    void complete (int row, const juce::File& result) { page.folderChosen (row, result); }

    juce::Image paint() const
    {
        // The last argument clears the image, so anything not drawn stays transparent.
        juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
        juce::Graphics g (image);
        // Paints the page with all its children, so the fields and the pills appear in the image
        // as on screen.
        page.paintEntireComponent (g, true);
        return image;
    }

private:
    panel_settings& page;
};

namespace
{
// The prefix the tests expect before the root element of each file the page writes, with CRLF
// endings and one blank line.
const char* const declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

// ASSERT_TRUE in a void helper only returns from this function on failure; the calling test goes
// on running.
void writeBytes (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

juce::String readBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    // The result is ignored: a missing file, or a folder in its place, leaves the fresh block
    // empty, so the string is empty.
    file.loadFileAsData (bytes);
    return bytes.toString();
}

// The brightest pixel of an area: the full colour of the text drawn there.
juce::Colour brightest (const juce::Image& image, juce::Rectangle<int> area)
{
    // Starts from the area's top-left pixel, so an empty area returns that pixel unchecked; the
    // strict comparison keeps the first of equally bright pixels.
    juce::Colour best = image.getPixelAt (area.getX(), area.getY());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getPerceivedBrightness() > best.getPerceivedBrightness())
                best = image.getPixelAt (x, y);
    return best;
}

// Whether every pixel of the area is the colour: nothing was drawn there.
bool allPixelsAre (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    // Stops at the first pixel that near, with a tolerance of 1, does not match.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (!near (image.getPixelAt (x, y), colour, 1))
                return false;
    return true;
}

// Counts the repaints of a whole component, the way its peer would receive them.
struct RepaintCounter : juce::CachedComponentImage
{
    // Holds a reference to the test's counter, which must outlive this object; the component that
    // is given this image takes ownership of it.
    explicit RepaintCounter (int& c)
        : count (c)
    {
    }
    void paint (juce::Graphics&) override {}
    // Counts every whole-component invalidation; after the increment the count is always above
    // zero, so the call reports success.
    bool invalidateAll() override { return ++count > 0; }
    // Invalidations of an area are accepted but not counted, so only whole repaints reach the
    // count.
    bool invalidate (const juce::Rectangle<int>&) override { return true; }
    void releaseResources() override {}
    int& count;
};

// One callback call as the page reported it: the settings key and the chosen path.
struct Choice
{
    juce::String key, path;
};
} // namespace

class SettingsPage : public ::testing::Test
{
protected:
    // Each test gets its own home folder, so settings files never carry over from one test to the
    // next.
    TemporaryHome home;

    // A page of its own, whose callback records what it is told.
    std::unique_ptr<panel_settings> makePage (const juce::File& settings)
    {
        // The callback appends to choices, which belongs to the fixture and so outlives the page
        // that each test holds.
        auto page =
            std::make_unique<panel_settings> (settings,
                                              [this] (const juce::String& key, const juce::String& path) {
                                                  choices.push_back ({ key, path });
                                              });
        // A fixed 600 by 600 size gives every page the same bounds; the tests that check the drawn
        // line still set unit and call resized themselves.
        page->setBounds (0, 0, 600, 600);
        return page;
    }

    // One entry per callback call, in order; an empty list means nothing was reported.
    std::vector<Choice> choices;
};

TEST_F (SettingsPage, HasOneRowPerFormatInFormatOrder)
{
    // An empty file: the rows exist whatever the settings file holds.
    auto page = makePage ({});
    SettingsPageInspector inspect (*page);

    const std::pair<const char*, const char*> rows[] = { { "VST3", "VST3_Path" },
                                                         { "CLAP", "CLAP_Path" },
                                                         { "LV2", "LV2_Path" } };
    ASSERT_EQ (inspect.rows(), 3);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (inspect.format (i).name, juce::String (rows[i].first));
        EXPECT_EQ (inspect.format (i).key, juce::String (rows[i].second));
        // The button is invisible and has no text; the drawing test finds the pill and its word in
        // the page's own image.
        EXPECT_EQ (inspect.browse (i).getName(), "BROWSE" + juce::String (i));
        EXPECT_EQ (inspect.browse (i).getAlpha(), 0.0f);
        EXPECT_TRUE (inspect.browse (i).getButtonText().isEmpty());

        auto& field = inspect.field (i);
        EXPECT_TRUE (field.isReadOnly());
        EXPECT_FALSE (field.isCaretVisible());
        EXPECT_FALSE (field.isMultiLine());
        EXPECT_EQ (field.findColour (juce::TextEditor::backgroundColourId), colorDark2);
        EXPECT_EQ (field.findColour (juce::TextEditor::outlineColourId), colorLight2.withAlpha (0.3f));
        EXPECT_EQ (field.findColour (juce::TextEditor::textColourId), colorLight2);
    }
}

TEST_F (SettingsPage, FieldsShowTheFileAsStoredOrNothingWhenItCannotBeRead)
{
    const auto settings = SettingsFile::fileIn (home.makeSettingsFolder());

    struct Case
    {
        const char* name;
        // With no content the case file is deleted and not written again, so the page meets no
        // file at all.
        std::optional<juce::String> content; // none: no file at all
        std::array<juce::String, 3> shown;
    };

    // Escapes come back decoded, the root name and attribute order do not matter, a missing key
    // shows empty, values are shown as stored, and any file that does not parse shows three empty
    // fields.
    const Case cases[] = {
        { "other root, extra attribute, escapes, no LV2_Path",
          juce::String (declaration)
              + "<Other_Root Extra=\"1\" CLAP_Path=\"/home/zo&#235;/.clap\" VST3_Path=\"/opt/a &amp; b/vst3\"/>\r\n",
          { "/opt/a & b/vst3", juce::String::fromUTF8 ("/home/zo\xc3\xab/.clap"), "" } },
        { "values that are not absolute",
          juce::String ("<Kestrix_Settings VST3_Path=\"~/v\" CLAP_Path=\"rel/c\" LV2_Path=\"\"/>"),
          { "~/v", "rel/c", "" } },
        { "no file", std::nullopt, { "", "", "" } },
        { "empty file", juce::String(), { "", "", "" } },
        { "malformed", juce::String ("<Kestrix_Settings CLAP_Path=\"/c\" VST3_Path=\"/v"), { "", "", "" } },
        { "not XML", juce::String ("VST3_Path=/v"), { "", "", "" } },
    };

    for (const auto& c : cases)
    {
        // Deleted before each case so that a case's file never leaks into the next one.
        settings.deleteFile();
        if (c.content.has_value())
            writeBytes (settings, *c.content);

        auto page = makePage (settings);
        SettingsPageInspector inspect (*page);

        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (inspect.field (i).getText(), c.shown[(size_t) i]) << c.name << ", row " << i;
    }

    // A folder where the file should be reads as no file.
    settings.deleteFile();
    // A directory now sits at the settings file's path.
    ASSERT_TRUE (settings.createDirectory());
    auto page = makePage (settings);
    EXPECT_TRUE (SettingsPageInspector (*page).field (1).isEmpty());
}

TEST_F (SettingsPage, OpensFromTheMainScreenWithItsUnitAndTheFileItWroteAtStartUp)
{
    home.makeSettingsFolder();
    // Built after the folder exists, so start-up writes the default folders under the home into
    // the settings file.
    MainComponent mc;
    MainComponentInspector screen (mc);
    screen.click ("SETTINGS");

    auto* page = screen.settingsPanel();
    ASSERT_NE (page, nullptr);
    SettingsPageInspector inspect (*page);

    EXPECT_EQ (page->unit, 6.0f);
    EXPECT_EQ (inspect.field (0).getText(), home.child (".vst3").getFullPathName());
    EXPECT_EQ (inspect.field (1).getText(), home.child (".clap").getFullPathName());
    EXPECT_EQ (inspect.field (2).getText(), home.child (".lv2").getFullPathName());

    // At unit 6 (the 600-pixel start), and at 6.1 and 6.5, where the running
    // y in float pixels and the rounding of exact halves to the even
    // neighbour show.
    struct Case
    {
        int width;
        std::array<juce::Rectangle<int>, 3> fields, browse;
    };

    // Each value is a multiple of the unit: at 6, field x 132 = 22 × 6, width 336 = 56 × 6, browse
    // x 480 = 80 × 6, and rows step by 6.5 × 6 = 39; at 6.1 the second row's 22.5 × 6.1 = 137.25
    // gives 137; at 6.5 the third row's 29 × 6.5 = 188.5 and the height 5 × 6.5 = 32.5 land on the
    // even 188 and 32.
    const Case cases[] = {
        { 600,
          { { { 132, 96, 336, 30 }, { 132, 135, 336, 30 }, { 132, 174, 336, 30 } } },
          { { { 480, 96, 96, 30 }, { 480, 135, 96, 30 }, { 480, 174, 96, 30 } } } },
        { 610,
          { { { 134, 98, 342, 30 }, { 134, 137, 342, 30 }, { 134, 177, 342, 30 } } },
          { { { 488, 98, 98, 30 }, { 488, 137, 98, 30 }, { 488, 177, 98, 30 } } } },
        { 650,
          { { { 143, 104, 364, 32 }, { 143, 146, 364, 32 }, { 143, 188, 364, 32 } } },
          { { { 520, 104, 104, 32 }, { 520, 146, 104, 32 }, { 520, 188, 104, 32 } } } },
    };

    for (const auto& c : cases)
    {
        // The open page follows the main screen's size, so its field and button bounds are checked
        // right after.
        mc.setSize (c.width, c.width);

        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (inspect.field (i).getBounds(), c.fields[(size_t) i]) << c.width << ", row " << i;
            EXPECT_EQ (inspect.browse (i).getBounds(), c.browse[(size_t) i]) << c.width << ", row " << i;
        }
    }
}

TEST_F (SettingsPage, DrawsLabelsPillsFieldsAndTheNoteAtUnit6)
{
    home.makeSettingsFolder();
    MainComponent mc;
    MainComponentInspector screen (mc);
    screen.click ("SETTINGS");
    ASSERT_NE (screen.settingsPanel(), nullptr);
    const auto image = SettingsPageInspector (*screen.settingsPanel()).paint();

    // The colours expected where the half-transparent pill and the field's 0.3-alpha outline lie
    // over their backgrounds.
    const juce::Colour pill = colorDark1.overlaidWith (colorLight2.withAlpha (0.5f));
    const juce::Colour outline = colorDark2.overlaidWith (colorLight2.withAlpha (0.3f));

    // The row tops at unit 6, as in the layout test.
    for (const int top : { 96, 135, 174 })
    {
        // The label, left in (24, top, 96, 30) and centred on the row.
        EXPECT_TRUE (near (brightest (image, { 24, top + 5, 40, 20 }), colorLight2, 4)) << top;
        // The 5-pixel bands above and below the label must stay empty, which holds the text to the
        // row's middle 20 pixels.
        EXPECT_TRUE (allPixelsAre (image, { 24, top, 96, 5 }, colorDark1)) << top;
        EXPECT_TRUE (allPixelsAre (image, { 24, top + 25, 96, 5 }, colorDark1)) << top;

        // The pill at rest, with "BROWSE" in the background colour on it.
        EXPECT_TRUE (near (image.getPixelAt (484, top + 15), pill)) << top;
        EXPECT_TRUE (near (image.getPixelAt (478, top + 15), colorDark1)) << top;
        EXPECT_TRUE (anyPixelNear (image, { 500, top + 8, 56, 14 }, colorDark1, 2)) << top;

        // The field: outline, background and its text.
        EXPECT_TRUE (near (image.getPixelAt (132, top + 15), outline)) << top;
        EXPECT_TRUE (near (image.getPixelAt (460, top + 15), colorDark2)) << top;
        EXPECT_TRUE (near (brightest (image, { 134, top + 2, 40, 26 }), colorLight2, 12)) << top;
    }

    // The note starts at (24, 300) and stops after three lines.
    const juce::Colour note = colorDark1.overlaidWith (colorLight2.withAlpha (0.7f));
    EXPECT_TRUE (near (brightest (image, { 24, 300, 552, 60 }), note, 4));
    EXPECT_TRUE (anyPixelNear (image, { 24, 300, 100, 16 }, note, 4));
    // Empty from 220 to 300, where a not-saved line would stand, and from 360 down, so the note
    // fits three lines from 300.
    EXPECT_TRUE (allPixelsAre (image, { 0, 220, 600, 80 }, colorDark1));
    EXPECT_TRUE (allPixelsAre (image, { 0, 360, 600, 240 }, colorDark1));
}

TEST_F (SettingsPage, AFolderNameOfSeveralRightToLeftWordsReadsInItsOrder)
{
    // The first word stored is the rightmost one shown: in "~/W1 W2/vst3" the
    // short second word stands left of the long first one, right after "~/".
    // Drawn word by word, the long one would stand there instead.
    struct Case
    {
        const char* value;
        const char* shownLeft; // the piece left of the space
        const char* wrongLeft; // what would stand there, drawn word by word
    };

    const Case cases[] = {
        { "~/\xd7\x9e\xd7\x95\xd7\x96\xd7\x99\xd7\xa7\xd7\x94 \xd7\xa9\xd7\x9c\xd7\x99/vst3", // ~/מוזיקה
                                                                                              // שלי/vst3
          "~/\xd7\xa9\xd7\x9c\xd7\x99", "~/\xd7\x9e\xd7\x95\xd7\x96\xd7\x99\xd7\xa7\xd7\x94" },
        { "~/\xd9\x85\xd9\x88\xd8\xb3\xd9\x8a\xd9\x82\xd9\x89 \xd9\x84\xd9\x8a/vst3", // ~/موسيقى لي/vst3
          "~/\xd9\x84\xd9\x8a", "~/\xd9\x85\xd9\x88\xd8\xb3\xd9\x8a\xd9\x82\xd9\x89" },
    };

    const auto settings = SettingsFile::fileIn (home.makeSettingsFolder());

    for (const auto& c : cases)
    {
        // The case literals are UTF-8 bytes and are turned into text only here.
        const auto value = juce::String::fromUTF8 (c.value);
        SCOPED_TRACE (value);
        writeBytes (settings,
                    "<Kestrix_Settings VST3_Path=\"" + value + "\" CLAP_Path=\"/c\" LV2_Path=\"/l\"/>");

        // Made after the file is written, so the page reads this case's value.
        MainComponent mc;
        // Fonts from the look-and-feel of this screen, not cached from an earlier test's.
        juce::Typeface::clearTypefaceCache();
        MainComponentInspector screen (mc);
        screen.click ("SETTINGS");
        ASSERT_NE (screen.settingsPanel(), nullptr);
        SettingsPageInspector inspect (*screen.settingsPanel());
        auto& field = inspect.field (0);

        // Inside the field's outline, the columns that hold ink.
        const auto image = inspect.paint();
        // Shrunk by 2 so the field's outline is not taken for ink.
        const auto area = field.getBounds().reduced (2);
        std::vector<bool> inked ((size_t) area.getWidth());
        for (int x = 0; x < area.getWidth(); ++x)
            for (int y = area.getY(); y < area.getBottom(); ++y)
                if (!near (image.getPixelAt (area.getX() + x, y), colorDark2, 40))
                    inked[(size_t) x] = true;

        // The widest empty stretch between the first and the last ink is the space.
        const auto first = (int) (std::find (inked.begin(), inked.end(), true) - inked.begin());
        int gapStart = 0, gapWidth = 0;
        // run counts empty columns in a row; a run is a gap only if ink follows it, so the blank
        // stretch after the last glyph never counts.
        for (int x = first, run = 0; x < (int) inked.size(); ++x)
        {
            run = inked[(size_t) x] ? 0 : run + 1;
            if (run > gapWidth && std::find (inked.begin() + x, inked.end(), true) != inked.end())
            {
                gapWidth = run;
                gapStart = x - run + 1;
            }
        }

        const auto font = field.getFont();
        // The ink from the first column to the gap is compared with the widths of the two
        // candidate pieces; the nearer width says which piece stands left.
        const auto leftInk = (float) (gapStart - first);
        const auto right = font.getStringWidthFloat (juce::String::fromUTF8 (c.shownLeft));
        const auto wrong = font.getStringWidthFloat (juce::String::fromUTF8 (c.wrongLeft));
        EXPECT_LT (std::abs (leftInk - right), std::abs (leftInk - wrong))
            << "ink left of the space " << leftInk << " px; in reading order " << right << ", word by word "
            << wrong;

        // Copying gives the value as stored.
        field.selectAll();
        EXPECT_EQ (field.getHighlightedText(), value);
    }
}

TEST_F (SettingsPage, ACompletedChoiceIsShownWrittenInPlaceAndReported)
{
    const auto settings = SettingsFile::fileIn (home.makeSettingsFolder());
    // A path with a space, an ampersand and a non-ASCII letter, so the written file must escape
    // it.
    const juce::String chosen = juce::String::fromUTF8 ("/srv/Plug & Ins \xc3\xab");

    // The note attribute, the stored attribute order and the line break before LV2_Path are what
    // the rewrite below must keep or rewrap.
    writeBytes (settings, juce::String (declaration)
                              + "<Kestrix_Settings Important_Note:=\"Keep.\" CLAP_Path=\"/a/.clap\" "
                                "VST3_Path=\"/a/.vst3\"\r\n                  LV2_Path=\"/a/.lv2\"/>\r\n");
    auto page = makePage (settings);
    SettingsPageInspector inspect (*page);

    // Row 1 is CLAP, so only CLAP_Path changes.
    inspect.complete (1, juce::File (chosen));

    EXPECT_EQ (inspect.field (1).getText(), chosen);
    EXPECT_EQ (inspect.field (0).getText(), "/a/.vst3");
    // The note plus the longer value pass 60 bytes, so "VST3_Path" moves to a line of its own.
    EXPECT_EQ (
        readBytes (settings),
        juce::String (declaration)
            + "<Kestrix_Settings Important_Note:=\"Keep.\" CLAP_Path=\"/srv/Plug &amp; Ins &#235;\"\r\n"
              "                  VST3_Path=\"/a/.vst3\" LV2_Path=\"/a/.lv2\"/>\r\n");
    // The page reports the choice once, with the key and the path as chosen.
    ASSERT_EQ (choices.size(), 1u);
    EXPECT_EQ (choices[0].key, "CLAP_Path");
    EXPECT_EQ (choices[0].path, chosen);
}

TEST_F (SettingsPage, ChoosingTheShownFolderRewritesTheFileAndReportsItAgain)
{
    const auto settings = SettingsFile::fileIn (home.makeSettingsFolder());
    // LF endings and a line break: even the same value rewrites the file into the declaration and
    // one CRLF line.
    writeBytes (settings, "<Kestrix_Settings VST3_Path=\"/v\"\n  CLAP_Path=\"/c\" LV2_Path=\"/l\"/>\n");
    auto page = makePage (settings);

    SettingsPageInspector (*page).complete (2, juce::File ("/l"));

    EXPECT_EQ (readBytes (settings),
               juce::String (declaration)
                   + "<Kestrix_Settings VST3_Path=\"/v\" CLAP_Path=\"/c\" LV2_Path=\"/l\"/>\r\n");
    ASSERT_EQ (choices.size(), 1u);
    EXPECT_EQ (choices[0].key, "LV2_Path");
}

TEST_F (SettingsPage, ACancelledChoiceChangesNothing)
{
    const auto settings = SettingsFile::fileIn (home.makeSettingsFolder());
    const juce::String before = "<Kestrix_Settings VST3_Path=\"/v\" CLAP_Path=\"/c\" LV2_Path=\"/l\"/>";
    writeBytes (settings, before);
    auto page = makePage (settings);
    SettingsPageInspector inspect (*page);

    // An empty juce::File: the field, the file and the reported choices all stay as they were.
    inspect.complete (1, juce::File());

    EXPECT_EQ (inspect.field (1).getText(), "/c");
    EXPECT_EQ (readBytes (settings), before);
    EXPECT_TRUE (choices.empty());
}

TEST_F (SettingsPage, WithoutAWritableFileTheChoiceIsShownReportedAndSaidToBeNotSaved)
{
    // makeSettingsFolder creates this same folder, as the isDirectory check below relies on.
    const auto folder = home.child ("Music/Tovrane");
    // Where the page says so: between the rows and the note.
    const juce::Rectangle<int> lineArea (24, 228, 552, 48);

    struct Case
    {
        const char* name;
        bool makeFolder;
        std::optional<juce::String> content;
    };

    // Four states in which the choice cannot be written: no folder, no file, a file that does not
    // parse, and one with an unquoted value.
    for (const auto& c :
         { Case{ "no settings folder", false, std::nullopt }, Case{ "no file", true, std::nullopt },
           Case{ "unparseable file", true, juce::String ("not xml") },
           Case{ "a file that parses only in part", true,
                 juce::String ("<Kestrix_Settings VST3_Path=\"/v\" CLAP_Path=/c LV2_Path=\"/l\"/>") } })
    {
        folder.deleteRecursively();
        if (c.makeFolder)
            home.makeSettingsFolder();
        if (c.content.has_value())
            writeBytes (SettingsFile::fileIn (folder), *c.content);

        choices.clear();
        auto page = makePage (SettingsFile::fileIn (folder));
        // This page is not inside the main screen, so the unit is set by hand and resized lays it
        // out at 6.
        page->unit = 6.0f;
        page->resized();
        SettingsPageInspector inspect (*page);
        EXPECT_TRUE (inspect.notSavedLine().isEmpty()) << c.name;
        EXPECT_FALSE (anyPixelNear (inspect.paint(), lineArea, colorHighlight4)) << c.name;

        inspect.complete (0, home.child ("mine"));

        EXPECT_EQ (inspect.field (0).getText(), home.child ("mine").getFullPathName()) << c.name;
        ASSERT_EQ (choices.size(), 1u) << c.name;
        EXPECT_EQ (choices[0].key, "VST3_Path") << c.name;
        // A failed save creates no folder and no file, and leaves an existing file's bytes
        // unchanged.
        EXPECT_EQ (folder.isDirectory(), c.makeFolder) << c.name;
        EXPECT_EQ (SettingsFile::fileIn (folder).existsAsFile(), c.content.has_value()) << c.name;
        if (c.content.has_value())
        {
            EXPECT_EQ (readBytes (SettingsFile::fileIn (folder)), *c.content) << c.name;
        }

        // The line names each unsaved row's format and grows with the second unsaved choice.
        EXPECT_EQ (inspect.notSavedLine(),
                   "Not saved to the settings file: VST3. Used until you close the installer.")
            << c.name;
        inspect.complete (2, home.child ("mine too"));
        EXPECT_EQ (inspect.notSavedLine(),
                   "Not saved to the settings file: VST3, LV2. Used until you close the installer.")
            << c.name;
        EXPECT_TRUE (anyPixelNear (inspect.paint(), lineArea, colorHighlight4)) << c.name;
    }

    // Once the file can take the choice, the row is saved and the line goes.
    folder.deleteRecursively();
    home.makeSettingsFolder();
    auto page = makePage (SettingsFile::fileIn (folder));
    page->unit = 6.0f;
    page->resized();
    SettingsPageInspector inspect (*page);
    inspect.complete (1, home.child ("mine"));
    ASSERT_FALSE (inspect.notSavedLine().isEmpty());
    writeBytes (SettingsFile::fileIn (folder), "<Kestrix_Settings/>");
    inspect.complete (1, home.child ("mine"));
    EXPECT_TRUE (inspect.notSavedLine().isEmpty());
    EXPECT_FALSE (anyPixelNear (inspect.paint(), lineArea, colorHighlight4));
}

TEST_F (SettingsPage, AChoiceReplacesAValueTheMainScreenCouldNotUse)
{
    const auto settings = SettingsFile::fileIn (home.makeSettingsFolder());
    // A relative path, which the install then must not use once a folder is chosen.
    writeBytes (settings, "<Kestrix_Settings CLAP_Path=\"plug-ins/clap\"/>");
    MainComponent mc;
    MainComponentInspector screen (mc);
    screen.click ("SETTINGS");
    ASSERT_NE (screen.settingsPanel(), nullptr);

    const auto chosen = home.child ("chosen clap");
    // Row 1 is CLAP; the install that follows must put the plug-in in the chosen folder.
    SettingsPageInspector (*screen.settingsPanel()).complete (1, chosen);
    screen.click ("CLAP");
    screen.click ("INSTALL");

    EXPECT_TRUE (chosen.getChildFile ("Morvelle2.clap").existsAsFile());
    EXPECT_EQ (screen.statusLabel().getText(), juce::String ("1.3.0"));
}

TEST_F (SettingsPage, TheMainScreenTakesEachKeysFolderAndRepaintsForEveryKey)
{
    const auto settings = SettingsFile::fileIn (home.makeSettingsFolder());
    int repaints = 0;
    MainComponent mc;
    MainComponentInspector screen (mc);
    screen.click ("SETTINGS");
    ASSERT_NE (screen.settingsPanel(), nullptr);
    // Bound to the page's member, so the temporary inspector may go while the callback stays
    // usable.
    const auto& callback = SettingsPageInspector (*screen.settingsPanel()).callback();
    ASSERT_TRUE (callback);

    // Visible, so repaint requests reach the cached image; the component takes ownership of the
    // counter.
    mc.setVisible (true);
    mc.setCachedComponentImage (new RepaintCounter (repaints));
    const auto fileBefore = readBytes (settings);

    struct Case
    {
        const char* key;
        int format; // -1: none
    };

    // The three keys each move one folder; a note key, a key in other case and an empty key move
    // none, yet every call repaints once.
    for (const auto& c : { Case{ "VST3_Path", 0 }, Case{ "CLAP_Path", 1 }, Case{ "LV2_Path", 2 },
                           Case{ "Important_Note:", -1 }, Case{ "clap_path", -1 }, Case{ "", -1 } })
    {
        const std::array<juce::File, 3> before{ screen.installDir (0), screen.installDir (1),
                                                screen.installDir (2) };
        const auto path = home.child (juce::String ("chosen-") + c.key).getFullPathName();
        repaints = 0;

        // Called directly, as the page calls it after a choice, with no file written by the page
        // here.
        callback (c.key, path);

        EXPECT_EQ (repaints, 1) << c.key;
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ (screen.installDir (j), j == c.format ? juce::File (path) : before[(size_t) j])
                << c.key << ", format " << j;
    }

    // The main screen's side writes nothing and leaves the selection alone.
    EXPECT_EQ (readBytes (settings), fileBefore);
    for (int j = 0; j < 3; ++j)
        EXPECT_FALSE (screen.selected (j));
}

TEST_F (SettingsPage, AChoiceCompletedAfterClosingStillTakesEffect)
{
    const auto settings = SettingsFile::fileIn (home.makeSettingsFolder());
    MainComponent mc;
    MainComponentInspector screen (mc);
    screen.click ("SETTINGS");
    auto* page = screen.settingsPanel();
    ASSERT_NE (page, nullptr);
    SettingsPageInspector inspect (*page);

    // The close button takes the page out of the main screen, yet it stays alive, so a chooser
    // that finishes late can still complete on it.
    inspect.click (inspect.close());
    ASSERT_EQ (page->getParentComponent(), nullptr);

    const auto chosen = home.child ("elsewhere/clap");
    // Completed after closing: the main screen's folder, the installed item's path and the
    // settings file must all take the choice.
    inspect.complete (1, chosen);

    EXPECT_EQ (screen.installDir (1), chosen);
    EXPECT_EQ (screen.installedItem (1), chosen.getChildFile ("Morvelle2.clap"));
    const auto root = juce::XmlDocument::parse (settings);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getStringAttribute ("CLAP_Path"), chosen.getFullPathName());
    // VST3_Path keeps the default start-up wrote, so only the chosen key changed.
    EXPECT_EQ (root->getStringAttribute ("VST3_Path"), home.child (".vst3").getFullPathName());
}
