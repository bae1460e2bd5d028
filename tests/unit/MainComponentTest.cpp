// The main screen built headless in a temporary home: construction, layout,
// what paint shows for each state of the disk, and the click handling.

#include <gtest/gtest.h>

#include "FileTree.h"
#include "InstallFixtures.h"
#include "LockHolder.h"
#include "MainComponentInspector.h"
#include "Palette.h"
#include "PixelProbe.h"
#include "SettingsFile.h"
#include "TemporaryHome.h"

#include <BinaryData.h>

#include <chrono>

namespace
{
// Names in the order the main component adds its buttons as children; the button test reads
// children by index against this list.
const char* const buttonNames[] = { "EULA", "MANUAL", "WEBSITE", "SUPPORT", "SETTINGS",  "CHANGES",
                                    "VST3", "CLAP",   "LV2",     "INSTALL", "SELECT_ALL" };

// The class entry carries a Version of its own, so only the top-level Version can give the
// expected result; the text has trailing commas, and the paint test still expects that top-level
// version to be read from it.
void writeModuleInfo (const juce::File& vst3Item, const juce::String& version)
{
    auto info = vst3Item.getChildFile ("Contents/Resources/moduleinfo.json");
    info.getParentDirectory().createDirectory();
    info.replaceWithText ("{\n  \"Name\": \"Morvelle2\",\n  \"Version\": \"" + version
                          + "\",\n  \"Classes\": [\n    {\n      \"Version\": \"9.9.9\",\n    },\n  ],\n}\n");
}

// A point inside each tile that no text or icon covers.
const juce::Point<int> tileProbe[] = { { 280, 185 }, { 562, 185 }, { 280, 257 } };
} // namespace

// The fixture's temporary home exists before any MainComponent in a test body is built, and it
// outlives that component.
class MainScreen : public ::testing::Test
{
protected:
    TemporaryHome home;
};

TEST_F (MainScreen, StartsAt600WithUnit6AndTheVersionInTheHelpLine)
{
    // At width 600 the unit is 600 times 0.01, which is 6; the status bounds are all whole units:
    // x 24 is 4 units, y 540 is 90, height 18 is 3, and width 552 is 600 minus 24 on each side.
    MainComponent mc;
    MainComponentInspector inspect (mc);

    EXPECT_EQ (mc.getWidth(), 600);
    EXPECT_EQ (mc.getHeight(), 600);
    EXPECT_EQ (inspect.unit(), 6.0f);

    auto& status = inspect.statusLabel();
    EXPECT_EQ (status.getText(), juce::String ("1.3.0"));
    EXPECT_EQ (status.getJustificationType(), juce::Justification (juce::Justification::centred));
    EXPECT_EQ (status.findColour (juce::Label::textColourId), colorLight2.withAlpha (0.5f));
    EXPECT_EQ (status.getBounds(), juce::Rectangle<int> (24, 540, 552, 18));
    EXPECT_EQ (status.getFont().getHeight(), 18.0f);
}

TEST_F (MainScreen, HasElevenTransparentButtonsBelowTheHelpLine)
{
    MainComponent mc;
    const auto& children = mc.getChildren();
    // Eleven buttons, then the status label as the twelfth child; the buttons are invisible and
    // have no text, so paint draws everything that shows and the buttons only take clicks.
    ASSERT_EQ (children.size(), 12);

    for (int i = 0; i < 11; ++i)
    {
        auto* button = dynamic_cast<juce::TextButton*> (children[i]);
        ASSERT_NE (button, nullptr);
        EXPECT_EQ (button->getName(), juce::String (buttonNames[i]));
        EXPECT_EQ (button->getAlpha(), 0.0f);
        EXPECT_TRUE (button->getButtonText().isEmpty());
    }

    EXPECT_NE (dynamic_cast<juce::Label*> (children[11]), nullptr);
}

TEST_F (MainScreen, LaysOutOnTheUnitGrid)
{
    MainComponent mc;
    MainComponentInspector inspect (mc);

    // Every bound at width 600 is whole units of 6, for example EULA at 4, 74 units with a size of
    // 16 by 4 units.
    const std::pair<const char*, juce::Rectangle<int>> at600[] = {
        { "EULA", { 24, 444, 96, 24 } },      { "MANUAL", { 24, 474, 96, 24 } },
        { "WEBSITE", { 126, 444, 96, 24 } },  { "SUPPORT", { 126, 474, 96, 24 } },
        { "SETTINGS", { 228, 444, 96, 24 } }, { "CHANGES", { 228, 474, 96, 24 } },
        { "INSTALL", { 516, 441, 60, 60 } },  { "SELECT_ALL", { 462, 132, 114, 30 } },
        { "VST3", { 24, 180, 270, 60 } },     { "CLAP", { 306, 180, 270, 60 } },
        { "LV2", { 24, 252, 270, 60 } },
    };

    for (const auto& [name, bounds] : at600)
        EXPECT_EQ (inspect.button (name).getBounds(), bounds) << name;

    // Exact halves go to the even neighbour.
    struct Case
    {
        int width;
        int secondColumnX, secondRowY, installY;
    };

    // At 650 the unit is 6.5: WEBSITE at 21 units is 136.5, which goes to 136, and MANUAL at 79
    // units is 513.5, which goes to 514; at 750, 157.5 goes to 158 and 592.5 to 592. INSTALL, at
    // 441 on the 600 grid, scales to 477.75 and 551.25, which round to 478 and 551.
    for (const auto& c : { Case{ 650, 136, 514, 478 }, Case{ 750, 158, 592, 551 } })
    {
        mc.setSize (c.width, c.width);
        EXPECT_EQ (inspect.unit(), (float) c.width * 0.01f);
        EXPECT_EQ (inspect.button ("WEBSITE").getX(), c.secondColumnX) << c.width;
        EXPECT_EQ (inspect.button ("MANUAL").getY(), c.secondRowY) << c.width;
        EXPECT_EQ (inspect.button ("INSTALL").getY(), c.installY) << c.width;
    }
}

TEST_F (MainScreen, SelectsTheFormatsInstalledAtStart)
{
    struct Case
    {
        const char* name;
        std::array<bool, 3> present;
    };

    for (const auto& c : { Case{ "none", { false, false, false } }, Case{ "all", { true, true, true } },
                           Case{ "clap only", { false, true, false } } })
    {
        // Each case builds its items in a home of its own, so files from one case cannot make
        // another case's tile selected.
        TemporaryHome caseHome;
        const char* items[] = { ".vst3/Morvelle2.vst3", ".clap/Morvelle2.clap", ".lv2/Morvelle2.lv2" };

        for (int j = 0; j < 3; ++j)
            if (c.present[(size_t) j])
            {
                auto item = caseHome.child (items[j]);
                // The CLAP item is a single file and the VST3 and LV2 items are folders, as the
                // component expects them on disk.
                if (j == 1)
                    item.create();
                else
                    item.createDirectory();
            }

        MainComponent mc;
        MainComponentInspector inspect (mc);

        for (int j = 0; j < 3; ++j)
            EXPECT_EQ (inspect.selected (j), c.present[(size_t) j]) << c.name << " format " << j;
    }
}

// A run killed part-way left copies; the program's start clears them before
// the tiles look, and an item that the run had set aside is back and selected.
TEST_F (MainScreen, ClearsWhatAKilledRunLeftAtStart)
{
    // The VST3 folder holds only a set-aside copy in its work folder and no item, so the copy has
    // to be put back for tile 0 to be selected. The LV2 folder holds the item and two new copies,
    // one loose in the folder and one in the work folder, and both copies must go.
    const auto vst3Folder = home.child (".vst3"), lv2Folder = home.child (".lv2");
    makeWorkFolderIn (vst3Folder);
    makeWorkFolderIn (lv2Folder);
    writeFile (
        vst3Folder.getChildFile (juce::String (workFolderName)
                                 + "/.Morvelle2.vst3.kestrix-old-Aside1/Contents/Resources/moduleinfo.json"),
        "{ \"Version\": \"2.2.0\" }");
    writeFile (lv2Folder.getChildFile ("Morvelle2.lv2/manifest.ttl"), "installed");
    writeFile (lv2Folder.getChildFile (".Morvelle2.lv2.kestrix-new-a1B2c3/manifest.ttl"),
               "left by the released version");
    writeFile (lv2Folder.getChildFile (juce::String (workFolderName)
                                       + "/.Morvelle2.lv2.kestrix-new-Zz9911/manifest.ttl"),
               "half written");

    MainComponent mc;
    MainComponentInspector inspect (mc);

    EXPECT_TRUE (inspect.selected (0));
    EXPECT_TRUE (
        vst3Folder.getChildFile ("Morvelle2.vst3/Contents/Resources/moduleinfo.json").existsAsFile());
    EXPECT_TRUE (inspect.selected (2));
    EXPECT_EQ (std::vector<std::string>(), leftoversIn (vst3Folder, "Morvelle2.vst3"));
    EXPECT_EQ (std::vector<std::string>(), leftoversIn (lv2Folder, "Morvelle2.lv2"));
}

TEST_F (MainScreen, JudgesEachFormatInTheFolderTheSettingsFileNames)
{
    // The settings file names a VST3 folder away from the default and gives no CLAP_Path; the VST3
    // item in the default folder must be ignored.
    const auto settings = SettingsFile::fileIn (home.makeSettingsFolder());
    const auto elsewhere = home.child ("plugins/vst3");
    settings.replaceWithText ("<?xml version=\"1.0\"?>\n<Kestrix_Settings VST3_Path=\""
                              + elsewhere.getFullPathName() + "\" LV2_Path=\""
                              + home.child (".lv2").getFullPathName() + "\"/>\n");
    elsewhere.getChildFile ("Morvelle2.vst3").createDirectory();
    home.child (".vst3/Morvelle2.vst3").createDirectory(); // the default folder does not count

    MainComponent mc;
    MainComponentInspector inspect (mc);

    EXPECT_EQ (inspect.installDir (0), elsewhere);
    EXPECT_TRUE (inspect.selected (0));

    // Without "CLAP_Path" the CLAP folder is empty and its item would be /Morvelle2.clap.
    EXPECT_EQ (inspect.installDir (1), juce::File());
    // With no CLAP folder set, the item path is just the item name under the root.
    EXPECT_EQ (inspect.installedItem (1).getFullPathName(), juce::String ("/Morvelle2.clap"));
    EXPECT_FALSE (inspect.selected (1));
}

TEST_F (MainScreen, PaintsTheHeaderAndTheTilesOfNothingInstalled)
{
    MainComponent mc;
    const auto image = MainComponentInspector (mc).paint();

    // The probes sample the header stripe, the background beneath it and four points of the
    // bottom-right corner, where three points are half-light and the inner one is background.
    EXPECT_TRUE (near (image.getPixelAt (300, 2), colorHighlight2));
    EXPECT_TRUE (near (image.getPixelAt (300, 7), colorDark1));
    EXPECT_TRUE (near (image.getPixelAt (591, 591), over (colorLight2, 0.5f)));
    EXPECT_TRUE (near (image.getPixelAt (591, 579), over (colorLight2, 0.5f)));
    EXPECT_TRUE (near (image.getPixelAt (579, 591), over (colorLight2, 0.5f)));
    EXPECT_TRUE (near (image.getPixelAt (579, 579), colorDark1));

    // Rules under FORMATS and EXTRAS, 1.5 pixels thick from y 165 and 429.
    EXPECT_TRUE (near (image.getPixelAt (300, 165), colorLight2));
    EXPECT_TRUE (near (image.getPixelAt (300, 429), colorLight2));
    EXPECT_TRUE (near (image.getPixelAt (300, 167), colorDark1));

    EXPECT_TRUE (near (image.getPixelAt (470, 135), over (colorLight2, 0.1f))); // SELECT ALL
    EXPECT_TRUE (near (image.getPixelAt (30, 447), over (colorLight2, 0.5f)));  // EULA pill
    EXPECT_TRUE (near (image.getPixelAt (520, 445), over (colorLight2, 0.5f))); // install pill

    // Each probe sits in one tile of nothing installed and must show light at 35 percent over the
    // background.
    for (const auto& p : tileProbe)
        EXPECT_TRUE (near (image.getPixelAt (p.x, p.y), over (colorLight2, 0.35f)));

    // The unselected tiles have no outline.
    EXPECT_TRUE (near (image.getPixelAt (24, 210), over (colorLight2, 0.35f)));
}

TEST_F (MainScreen, PaintsTheInstalledStateReadFromDiskAtEveryPaint)
{
    struct Case
    {
        const char* moduleVersion; // nullptr: a VST3 item without a module description
        juce::Colour tile;
    };

    // 2.10.0 must give the same colour as 2.3.0, so versions are compared by number: compared as
    // text, "2.10.0" would sort below "2.2.0". An item without a module description gets the same
    // colour as the higher versions.
    const Case cases[] = {
        { "2.2.0", colorHighlight4 },
        { "2.3.0", colorHighlight2 },
        { "2.10.0", colorHighlight2 },
        { nullptr, colorHighlight2 },
    };

    MainComponent mc;
    MainComponentInspector inspect (mc);
    // One component serves every case, so each paint must read the disk again rather than reuse
    // what was found at construction.
    const auto vst3Item = inspect.installedItem (0);

    for (const auto& c : cases)
    {
        // The item is removed and made again for each case, so that a module file from the
        // previous case does not carry over.
        vst3Item.deleteRecursively();
        vst3Item.createDirectory();
        if (c.moduleVersion != nullptr)
            writeModuleInfo (vst3Item, c.moduleVersion);

        const auto image = inspect.paint();
        EXPECT_TRUE (near (image.getPixelAt (280, 185), over (c.tile, 0.9f)))
            << (c.moduleVersion != nullptr ? c.moduleVersion : "no module description");
    }

    // CLAP and LV2 count as installed whatever they hold; a removed item shows at the next paint.
    inspect.installedItem (1).create();
    inspect.installedItem (2).createDirectory();
    vst3Item.deleteRecursively();
    const auto image = inspect.paint();
    EXPECT_TRUE (near (image.getPixelAt (562, 185), over (colorHighlight2, 0.9f)));
    EXPECT_TRUE (near (image.getPixelAt (280, 257), over (colorHighlight2, 0.9f)));
    // The VST3 item removed just before this paint shows at once in the unselected,
    // nothing-installed look.
    EXPECT_TRUE (near (image.getPixelAt (280, 185), over (colorLight2, 0.35f)));
}

TEST_F (MainScreen, OutlinesSelectedTilesAndSelectAllNeverDeselects)
{
    MainComponent mc;
    MainComponentInspector inspect (mc);

    // Nothing is installed at start, so the first click selects CLAP and the second deselects it;
    // x 306 is the CLAP tile's left edge, where its outline is drawn.
    inspect.click ("CLAP");
    EXPECT_TRUE (inspect.selected (1));
    auto image = inspect.paint();
    EXPECT_TRUE (near (image.getPixelAt (306, 210), colorHighlight3));
    EXPECT_TRUE (near (image.getPixelAt (24, 210), over (colorLight2, 0.35f)));

    inspect.click ("CLAP");
    EXPECT_FALSE (inspect.selected (1));

    inspect.click ("VST3");
    // The second SELECT_ALL leaves every tile selected, as the first did.
    inspect.click ("SELECT_ALL");
    inspect.click ("SELECT_ALL");
    for (int j = 0; j < 3; ++j)
        EXPECT_TRUE (inspect.selected (j));

    image = inspect.paint();
    EXPECT_TRUE (near (image.getPixelAt (24, 210), colorHighlight3));
    EXPECT_TRUE (near (image.getPixelAt (24, 282), colorHighlight3));
}

TEST_F (MainScreen, ShiftAloneSwitchesToUninstall)
{
    MainComponent mc;
    MainComponentInspector inspect (mc);

    // Modifiers other than shift keep the install mode; shift with a mouse button held still
    // counts as shift alone, since mouse buttons are not counted, and releasing shift returns to
    // install.
    inspect.modifiers (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier);
    EXPECT_FALSE (inspect.uninstallMode());

    inspect.modifiers (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE (inspect.uninstallMode());

    inspect.modifiers (juce::ModifierKeys::leftButtonModifier);
    EXPECT_FALSE (inspect.uninstallMode());
}

TEST_F (MainScreen, InstallsTheSelectedFormatsAndShowsSuccess)
{
    MainComponent mc;
    MainComponentInspector inspect (mc);

    inspect.click ("VST3");
    inspect.click ("CLAP");
    // Nothing is installed at start, so the two clicks select VST3 and CLAP and leave LV2 out.
    inspect.click ("INSTALL");

    EXPECT_TRUE (home.child (".vst3/Morvelle2.vst3/Contents/x86_64-linux/Morvelle2.so").existsAsFile());
    EXPECT_TRUE (home.child (".clap/Morvelle2.clap").existsAsFile());
    EXPECT_FALSE (home.child (".lv2/Morvelle2.lv2").exists());

    EXPECT_TRUE (inspect.installDone());
    for (int j = 0; j < 3; ++j)
        EXPECT_FALSE (inspect.selected (j));
    // After a run the tiles, SELECT_ALL and INSTALL are hidden while the link buttons stay.
    for (const char* name : { "VST3", "CLAP", "LV2", "SELECT_ALL", "INSTALL" })
        EXPECT_FALSE (inspect.button (name).isVisible()) << name;
    EXPECT_TRUE (inspect.button ("EULA").isVisible());

    const auto image = inspect.paint();
    // No tiles and no SELECT ALL pill any more; "SUCCESS!" in the emphasis colour.
    EXPECT_TRUE (near (image.getPixelAt (280, 185), colorDark1));
    EXPECT_TRUE (near (image.getPixelAt (470, 135), colorDark1));
    EXPECT_TRUE (anyPixelNear (image, { 180, 350, 240, 46 }, colorLight1));
    EXPECT_FALSE (anyPixelNear (image, { 180, 350, 240, 46 }, colorHighlight4));
    EXPECT_TRUE (anyPixelNear (image, { 96, 240, 408, 84 }, colorHighlight1));
    EXPECT_FALSE (anyPixelNear (image, { 96, 240, 408, 84 }, colorHighlight4, 40));
    EXPECT_EQ (inspect.statusLabel().getText(), juce::String ("1.3.0"));
}

TEST_F (MainScreen, InstallWithNothingSelectedStillEndsTheRun)
{
    MainComponent mc;
    MainComponentInspector inspect (mc);

    // Even with no format selected the run ends with the done state, and no install folder is
    // created.
    inspect.click ("INSTALL");

    EXPECT_TRUE (inspect.installDone());
    EXPECT_FALSE (inspect.button ("INSTALL").isVisible());
    EXPECT_FALSE (home.child (".vst3").exists());
    EXPECT_FALSE (home.child (".clap").exists());
    EXPECT_FALSE (home.child (".lv2").exists());
}

TEST_F (MainScreen, ShiftClickUninstallsTheSelectedItemsAndKeepsTheFolders)
{
    // Another item in the LV2 folder checks that uninstall removes only this item and keeps the
    // folder and whatever else it holds.
    home.child (".vst3/Morvelle2.vst3/Contents").createDirectory();
    home.child (".lv2/Morvelle2.lv2").createDirectory();
    home.child (".lv2/Other.lv2").createDirectory();

    MainComponent mc;
    MainComponentInspector inspect (mc);
    ASSERT_TRUE (inspect.selected (0));
    ASSERT_TRUE (inspect.selected (2));

    inspect.modifiers (juce::ModifierKeys::shiftModifier);
    inspect.click ("INSTALL");

    EXPECT_FALSE (home.child (".vst3/Morvelle2.vst3").exists());
    EXPECT_FALSE (home.child (".lv2/Morvelle2.lv2").exists());
    EXPECT_TRUE (home.child (".vst3").isDirectory());
    EXPECT_TRUE (home.child (".lv2/Other.lv2").isDirectory());
    EXPECT_TRUE (inspect.installDone());
}

TEST_F (MainScreen, ReportsEachFailedFormatInsteadOfSuccess)
{
    // A file where the CLAP folder must go, and no folder at all for LV2.
    home.child (".clap").replaceWithText ("not a folder");
    // VST3 and CLAP have folders set, and LV2 has none; the CLAP path is the file made above.
    const auto settings = SettingsFile::fileIn (home.makeSettingsFolder());
    settings.replaceWithText ("<Kestrix_Settings VST3_Path=\"" + home.child (".vst3").getFullPathName()
                              + "\" CLAP_Path=\"" + home.child (".clap").getFullPathName() + "\"/>");

    MainComponent mc;
    MainComponentInspector inspect (mc);
    inspect.click ("SELECT_ALL");
    // Standard error is captured only around the click, so the messages compared are the ones the
    // run writes.
    testing::internal::CaptureStderr();
    inspect.click ("INSTALL");
    const auto errors = juce::String (testing::internal::GetCapturedStderr());

    EXPECT_TRUE (home.child (".vst3/Morvelle2.vst3").isDirectory());
    // With no LV2 folder set, the item would be at the root, where nothing may be written.
    EXPECT_FALSE (juce::File ("/Morvelle2.lv2").exists());
    EXPECT_EQ (home.child (".clap").loadFileAsString(), juce::String ("not a folder"));

    // What failed and why in a few words on the help line, the whole messages on standard error.
    const auto report = inspect.statusLabel().getText();
    // Failures come first, each with its reason in brackets, then a middle dot and the formats
    // that succeeded.
    EXPECT_EQ (report, juce::String::fromUTF8 (
                           "Failed: CLAP (not a folder), LV2 (no folder set) \xc2\xb7 installed: VST3"));
    EXPECT_EQ (errors,
               "tq_installer: CLAP was not installed: could not create install folder "
                   + home.child (".clap").getFullPathName()
                   + ": Not a directory\ntq_installer: LV2 was not installed: no install folder set\n");

    // No green in the success box: the icon and "FAILED" in the warning colour.
    const auto image = inspect.paint();
    const juce::Rectangle<int> successBox (24, 168, 552, 228), icon (96, 240, 408, 84);
    EXPECT_TRUE (anyPixelNear (image, { 180, 350, 240, 46 }, colorHighlight4));
    EXPECT_FALSE (anyPixelNear (image, { 180, 350, 240, 46 }, colorLight1));
    EXPECT_TRUE (anyPixelNear (image, icon, colorHighlight4));
    EXPECT_FALSE (anyPixelNear (image, successBox, colorHighlight1, 40));

    // The pointer leaving a button brings the report back rather than emptying the line.
    inspect.stateChanged ("EULA");
    EXPECT_EQ (inspect.statusLabel().getText(), report);
}

// Another process keeps the LV2 folder locked, as a window stopped half-way
// through its run would: the start clears nothing there and does not wait, and
// the run waits a few seconds for its turn, then reports LV2 in use and
// installs the others. The held folder stays as it was.
TEST_F (MainScreen, ReportsAFolderAnotherProcessKeepsLockedAndInstallsTheOthers)
{
    using Clock = std::chrono::steady_clock;
    const auto held = home.child (".lv2");
    held.getChildFile ("Morvelle2.lv2/manifest.ttl").create();
    held.getChildFile (".kestrix-work/.Morvelle2.lv2.kestrix-new-a1B2c3/manifest.ttl").create();
    // The holder keeps the LV2 folder locked for the whole test; an empty problem string means the
    // lock was taken.
    const LockHolder otherWindow (held);
    ASSERT_EQ ("", otherWindow.problem());
    // The snapshot is taken before the component is built, so that the start is shown to leave the
    // held folder alone, the work-folder copy included.
    const auto before = snapshot (held);

    MainComponent mc;
    MainComponentInspector inspect (mc);
    EXPECT_EQ (before, snapshot (held));

    inspect.click ("SELECT_ALL");
    testing::internal::CaptureStderr();
    const auto start = Clock::now();
    inspect.click ("INSTALL");
    const auto took = Clock::now() - start;
    const auto errors = juce::String (testing::internal::GetCapturedStderr());

    // The run waits at least 3 seconds for the lock; the upper bound checks only that it does not
    // wait much longer.
    EXPECT_GE (took, std::chrono::seconds (3));
    EXPECT_LT (took, std::chrono::seconds (3 + 7));
    EXPECT_EQ (
        inspect.statusLabel().getText(),
        juce::String::fromUTF8 ("Failed: LV2 (in use by another installer) \xc2\xb7 installed: VST3, CLAP"));
    EXPECT_EQ (errors, "tq_installer: LV2 was not installed: the install folder " + held.getFullPathName()
                           + " is in use by another installer\n");
    EXPECT_TRUE (home.child (".vst3/Morvelle2.vst3/Contents/x86_64-linux/Morvelle2.so").existsAsFile());
    EXPECT_TRUE (home.child (".clap/Morvelle2.clap").existsAsFile());
    EXPECT_EQ (before, snapshot (held));
}

TEST_F (MainScreen, ReportsAFolderValueItCannotUseAndWritesNothingForIt)
{
    // Climbs above "/" once the home folder is expanded, and one relative to
    // whatever folder the program was started from.
    juce::String climbing = "~/";
    // One "../" for each level from home up to the root, then one more: for a home of /tmp/h that
    // gives "~/../../../vst3", whose last step leaves "/".
    for (auto f = home.folder(); !f.isRoot(); f = f.getParentDirectory())
        climbing << "../";
    climbing << "../vst3";
    const auto settings = SettingsFile::fileIn (home.makeSettingsFolder());
    settings.replaceWithText ("<Kestrix_Settings VST3_Path=\"" + climbing
                              + "\" CLAP_Path=\"plug-ins/clap\" LV2_Path=\""
                              + home.child ("lv2").getFullPathName() + "\"/>");
    // Taken before any run, so that a relative CLAP path resolved against it can be shown never to
    // have been created.
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();

    for (const bool uninstalling : { false, true })
    {
        SCOPED_TRACE (uninstalling ? "uninstall" : "install");
        MainComponent mc;
        MainComponentInspector inspect (mc);
        inspect.click ("SELECT_ALL");
        // Zero clears shift, so the first pass installs and the second uninstalls.
        inspect.modifiers (uninstalling ? juce::ModifierKeys::shiftModifier : 0);
        testing::internal::CaptureStderr();
        inspect.click ("INSTALL");
        const auto errors = juce::String (testing::internal::GetCapturedStderr());

        const juce::String done = uninstalling ? "removed" : "installed";
        EXPECT_EQ (inspect.statusLabel().getText(),
                   juce::String::fromUTF8 ("Failed: VST3, CLAP (unusable folder setting) \xc2\xb7 ") + done
                       + ": LV2");
        EXPECT_EQ (errors, "tq_installer: VST3 was not " + done
                               + ": the install folder in the settings file is not usable: " + climbing
                               + "\ntq_installer: CLAP was not " + done
                               + ": the install folder in the settings file is not usable: plug-ins/clap\n");
        // LV2 has a usable folder, so its item exists after the install pass and is gone after the
        // uninstall pass.
        EXPECT_EQ (home.child ("lv2/Morvelle2.lv2").isDirectory(), !uninstalling);
    }

    // Nothing may appear above the root, at the root, under the working folder or in the home for
    // either unusable setting.
    EXPECT_FALSE (juce::File ("/vst3").exists());
    EXPECT_FALSE (juce::File ("/Morvelle2.vst3").exists());
    EXPECT_FALSE (juce::File ("/Morvelle2.clap").exists());
    EXPECT_FALSE (workingFolder.getChildFile ("plug-ins").exists());
    EXPECT_FALSE (home.child ("vst3").exists());
}

TEST_F (MainScreen, ReportsAFailedUninstallAsRemoval)
{
    // No folder for CLAP in the settings file; VST3 installed in its folder.
    home.child (".vst3/Morvelle2.vst3").createDirectory();
    // Only VST3_Path is set, so CLAP and LV2 fail for the same reason.
    const auto settings = SettingsFile::fileIn (home.makeSettingsFolder());
    settings.replaceWithText ("<Kestrix_Settings VST3_Path=\"" + home.child (".vst3").getFullPathName()
                              + "\"/>");

    MainComponent mc;
    MainComponentInspector inspect (mc);
    inspect.click ("SELECT_ALL");
    inspect.modifiers (juce::ModifierKeys::shiftModifier);
    testing::internal::CaptureStderr();
    inspect.click ("INSTALL");
    const auto errors = juce::String (testing::internal::GetCapturedStderr());

    EXPECT_FALSE (home.child (".vst3/Morvelle2.vst3").exists());
    // Formats failing for the same reason share one bracket: "CLAP, LV2 (no folder set)".
    EXPECT_EQ (inspect.statusLabel().getText(),
               juce::String::fromUTF8 ("Failed: CLAP, LV2 (no folder set) \xc2\xb7 removed: VST3"));
    EXPECT_EQ (errors, juce::String ("tq_installer: CLAP was not removed: no install folder set\n"
                                     "tq_installer: LV2 was not removed: no install folder set\n"));
}

// An uninstall whose copy resists removal once the item has left its place:
// hosts no longer see the item, so the screen shows success, and standard
// error names what is left.
TEST_F (MainScreen, ShowsSuccessForAnUninstallWhoseCopyResistsRemoval)
{
    const ImmutableFilesCleared cleared{ home.folder() };
    const auto lv2Folder = home.child (".lv2");
    writeFile (lv2Folder.getChildFile ("Morvelle2.lv2/manifest.ttl"), "installed");
    writeFile (lv2Folder.getChildFile ("Morvelle2.lv2/presets/Warm.preset"), "kept by chattr +i");
    // Where the file system cannot mark files immutable, the copy cannot be made to resist
    // removal, so the test is skipped.
    if (!setImmutable (lv2Folder.getChildFile ("Morvelle2.lv2/presets/Warm.preset"), true))
        GTEST_SKIP() << "no immutable files here";

    MainComponent mc;
    MainComponentInspector inspect (mc);
    inspect.modifiers (juce::ModifierKeys::shiftModifier);
    testing::internal::CaptureStderr();
    inspect.click ("INSTALL");
    const auto errors = juce::String (testing::internal::GetCapturedStderr());

    EXPECT_FALSE (lv2Folder.getChildFile ("Morvelle2.lv2").exists());
    // The help line shows only the version, as after a successful run, and not a failure report.
    EXPECT_EQ (inspect.statusLabel().getText(), juce::String ("1.3.0"));
    const auto left = leftoversIn (lv2Folder, "Morvelle2.lv2");
    // The second leftover is the copy that standard error names.
    ASSERT_EQ (2u, left.size());
    EXPECT_EQ (errors, "tq_installer: LV2 was removed, but its copy "
                           + lv2Folder.getChildFile (left[1]).getFullPathName()
                           + " could not be removed yet: Operation not permitted\n");
    const auto image = inspect.paint();
    EXPECT_TRUE (anyPixelNear (image, { 180, 350, 240, 46 }, colorLight1));
    EXPECT_FALSE (anyPixelNear (image, { 180, 350, 240, 46 }, colorHighlight4));
}

TEST_F (MainScreen, ShowsUninstallUnderTheInstallPillWhileShiftIsHeld)
{
    MainComponent mc;
    MainComponentInspector inspect (mc);

    // The caption area under the install pill, where the word for the current mode is drawn.
    const juce::Rectangle<int> caption (500, 505, 92, 18);
    const auto before = inspect.paint();
    inspect.modifiers (juce::ModifierKeys::shiftModifier);
    const auto after = inspect.paint();

    // "UNINSTALL" is wider than "INSTALL": it reaches further left.
    auto leftmostInk = [&] (const juce::Image& image)
    {
        // Columns are scanned left to right, and the first column holding any pixel that differs
        // from the background is returned; the right edge means no ink was found.
        for (int x = caption.getX(); x < caption.getRight(); ++x)
            for (int y = caption.getY(); y < caption.getBottom(); ++y)
                if (!near (image.getPixelAt (x, y), colorDark1, 20))
                    return x;
        return caption.getRight();
    };

    // The uninstall caption must begin more than 5 pixels to the left of the install caption.
    EXPECT_LT (leftmostInk (after), leftmostInk (before) - 5);
}
