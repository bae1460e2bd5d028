/*
 * The installer's main screen for three formats, indexed 0 to 2 in the same order in every
 * per-format array. Each format has a folder, a tile showing whether its item exists, a selection
 * flag and an embedded archive. All controls are invisible buttons placed by `resized` and drawn
 * by `paint` from one unit, 1% of the width. A click on the install button installs the selected
 * formats, or uninstalls them while Shift is held. It then writes the outcome to stderr and the
 * help line and hides the format controls. The settings page reports folder changes back through
 * `settingChanged`.
 */
#include "MainComponent.h"

#include "InstalledVersion.h"
#include "Installer.h"
#include "Layout.h"
#include "Palette.h"
#include "ProjectInfo.h"
#include "SettingsFile.h"

#include <BinaryData.h>

#include <iostream>

#include "LicenceText.h"

const juce::String tq_eula (licenceText);
// The order sets each pill's place: column i/2, row i%2. That gives EULA and MANUAL in the first
// column, WEBSITE and SUPPORT in the second, and SETTINGS and CHANGES in the third.
const juce::StringArray extra_names{ "EULA", "MANUAL", "WEBSITE", "SUPPORT", "SETTINGS", "CHANGES" };
// Index j here is the format index used for names, extensions, archives, `installDir`, `selected`,
// `formatButtons` and `formatIcons`.
const juce::StringArray format_names{ "VST3", "CLAP", "LV2" };
const juce::StringArray format_extensions{ ".vst3", ".clap", ".lv2" };

namespace
{
struct Archive
{
    const char* data;
    int size;
};

// The embedded archive of each format, in format order.
const std::array<Archive, 3> archives{ {
    { BinaryData::vst3_zip, BinaryData::vst3_zipSize },
    { BinaryData::clap_zip, BinaryData::clap_zipSize },
    { BinaryData::lv2_zip, BinaryData::lv2_zipSize },
} };

// The failure of a format whose value in the settings file names no folder that
// may be used. A value far longer than any path is shown in part.
Installer::Outcome unusableFolder (const juce::String& value)
{
    // For example, a 250-character value is shown as its first 200 characters followed by "...".
    constexpr int shownLength = 200;
    const auto shown = value.length() > shownLength ? value.substring (0, shownLength) + "..." : value;
    return Installer::Outcome::fail (Installer::Problem::unusableFolder,
                                     "the install folder in the settings file is not usable: " + shown);
}
} // namespace

MainComponent::MainComponent()
{
    // The member look-and-feel becomes the default for every component, pages opened later
    // included.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    // Where the keyboard focus rests when no field of a page holds it: keys do
    // nothing here, while Shift still reaches the screen with the pointer
    // outside the window.
    setWantsKeyboardFocus (true);
    // Registered for this screen and all of its children, and removed again in the destructor.
    addMouseListener (&modifierFollower, true);

    // A starting unit only; `setSize` at the end of the constructor triggers `resized`, which
    // derives the real one from the width.
    unit = 9.0f;
    uninstallMode = false;
    installDone = false;

    formatIcons[0] = Layout::loadIcon (BinaryData::icon_vst3_svg, BinaryData::icon_vst3_svgSize);
    formatIcons[1] = Layout::loadIcon (BinaryData::icon_clap_svg, BinaryData::icon_clap_svgSize);
    formatIcons[2] = Layout::loadIcon (BinaryData::icon_lv2_svg, BinaryData::icon_lv2_svgSize);
    installIcon = Layout::loadIcon (BinaryData::icon_install_svg, BinaryData::icon_install_svgSize);

    // The word mark keeps its black; paint recolours it around each draw.
    logo = juce::Drawable::createFromImageData (BinaryData::logo_tovrane_svg,
                                                (size_t) BinaryData::logo_tovrane_svgSize);

    // Shown after the version in the title block.
    platformSuffix = " for Linux";

    const auto home = [] { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); };
    installDir[1] = home().getChildFile (".clap");
    installDir[0] = home().getChildFile (".vst3");
    installDir[2] = home().getChildFile (".lv2");

    productName = "Morvelle2";
    productName = productName.replaceFirstOccurrenceOf ("_", " ");
    productVersion = "2.3.0";

    // Both on the maker's own domain, like the support address.
    productPageUrl = juce::URL ("https://www.tovrane.example.com/products/morvelle2");
    manualUrl = juce::URL ("https://downloads.tovrane.example.com/manuals/Morvelle2-Manual.pdf");

    // The settings file may replace entries of `installDir` before anything reads them. Per
    // format, `refusedFolderValue` keeps a value that named no usable folder, and `runInstall`
    // refuses such formats.
    settingsFolder = SettingsFile::settingsFolderIn (home());
    refusedFolderValue = SettingsFile::applyAtStartup (settingsFolder, installDir).refusedValues;

    // Copies left by a run that was killed go before hosts or the tiles see them.
    for (int j = 0; j < 3; ++j)
        Installer::clearLeftovers (installDir[(size_t) j], productName + format_extensions[j]);

    for (size_t i = 0; i < extraButtons.size(); ++i)
        extraButtons[i] = Layout::makeInvisibleButton (*this, *this, extra_names[(int) i]);

    for (size_t j = 0; j < formatButtons.size(); ++j)
    {
        // This runs after the folders are final and leftovers are cleared, so formats already
        // installed start out selected.
        selected[j] = installedItem ((int) j).exists();
        formatButtons[j] = Layout::makeInvisibleButton (*this, *this, format_names[(int) j]);
    }

    installButton = Layout::makeInvisibleButton (*this, *this, "INSTALL");
    selectAllButton = Layout::makeInvisibleButton (*this, *this, "SELECT_ALL");

    statusLabel = std::make_unique<juce::Label>();
    addAndMakeVisible (*statusLabel);
    statusLabel->setJustificationType (juce::Justification::centred);
    statusLabel->setColour (juce::Label::textColourId, colorLight2.withAlpha (0.5f));
    statusLabel->setText (ProjectInfo::versionString, juce::dontSendNotification);

    // With 600 pixels of width, the unit becomes 6.
    setSize (600, 600);
}

MainComponent::~MainComponent()
{
    // Matches the `addMouseListener` in the constructor.
    removeMouseListener (&modifierFollower);
}

// The item is the product name plus the format's extension, inside that format's folder.
juce::File MainComponent::installedItem (int format) const
{
    return installDir[(size_t) format].getChildFile (productName + format_extensions[format]);
}

//==============================================================================
void MainComponent::resized()
{
    // For example, a 600-pixel-wide screen gives a unit of 6.
    unit = (float) getWidth() * 0.01f;

    for (size_t i = 0; i < extraButtons.size(); ++i)
    {
        const auto column = (float) (i / 2);
        const auto row = (float) (i % 2);
        // Example: i=3 gives column 1 and row 1, so x = 17u+4u = 21u, y = 5u+74u = 79u, and the
        // size is 16u by 4u. At u=6 that is (126, 474, 96, 24).
        const juce::Rectangle<float> r (column * (17.0f * unit) + 4.0f * unit,
                                        row * (5.0f * unit) + 74.0f * unit, 16.0f * unit, 4.0f * unit);
        extraButtons[i]->setBounds (r.toNearestInt());
    }

    // At u=6 this is (516, 441, 60, 60); the "INSTALL" label is drawn 3.5u lower.
    installButton->setBounds (Layout::unitRect (unit, 86.0f, 73.5f, 10.0f, 10.0f));
    selectAllButton->setBounds (Layout::unitRect (unit, 77.0f, 22.0f, 19.0f, 5.0f));
    formatButtons[0]->setBounds (Layout::unitRect (unit, 4.0f, 30.0f, 45.0f, 10.0f));
    formatButtons[1]->setBounds (Layout::unitRect (unit, 51.0f, 30.0f, 45.0f, 10.0f));
    formatButtons[2]->setBounds (Layout::unitRect (unit, 4.0f, 42.0f, 45.0f, 10.0f));

    // Weight 0 selects the regular face.
    juce::Font statusFont (lookAndFeel.getFont (0));
    statusFont.setHeight (TextHeight::helpLine * unit);
    statusLabel->setFont (statusFont);
    statusLabel->setBounds (Layout::unitRect (unit, 4.0f, 90.0f, 92.0f, 3.0f));

    // Open and closed pages follow the window; the release notes keep the
    // size they were opened at.
    layOutPage (eulaPanel.get());
    layOutPage (supportPanel.get());
    layOutPage (settingsPanel.get());
}

// Shows a new page over the screen and keeps it in `owner`. `setPageMembers`, when given, runs
// after the unit is set and before the bounds, so the page's first layout sees those members.
template <typename Page>
void MainComponent::openPage (std::unique_ptr<Page>& owner, std::unique_ptr<Page> page,
                              const std::function<void (Page&)>& setPageMembers)
{
    // Storing the new page deletes an earlier one of its kind, shown or closed.
    owner = std::move (page);
    addAndMakeVisible (*owner);
    owner->unit = unit;

    if (setPageMembers)
        setPageMembers (*owner);

    // The page's first layout runs here, already with the main screen's unit.
    owner->setBounds (getBounds());
    // Keeps the page in front of the screen's own invisible buttons, so clicks reach the page.
    owner->setAlwaysOnTop (true);

    // Keys belong to the page on top: Tab moves only among its own fields once
    // one holds the focus, and whatever lies beneath (a field of a page opened
    // earlier) gives the focus up to the screen.
    owner->setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    takeFocus();
}

// Refreshes the unit and bounds of a page that exists, whether shown or closed; a null pointer
// means that kind was never opened.
template <typename Page>
void MainComponent::layOutPage (Page* page)
{
    if (page == nullptr)
        return;

    page->unit = unit;
    page->setBounds (getBounds());
    page->setAlwaysOnTop (true);
}

void MainComponent::paint (juce::Graphics& g)
{
    const auto u = unit;
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    g.fillAll (colorDark1);

    g.setColour (colorHighlight2);
    // A band along the top edge, 100u wide and 1u tall.
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, 100.0f * u, u));

    // Three dots forming an L in the bottom-right corner.
    g.setColour (colorLight2.withAlpha (0.5f));
    // Each dot is 1u across and centred 1.5u from the right and bottom edges; the other two sit 2u
    // above it and 2u to its left.
    const auto dot = juce::Rectangle<float> (u, u).withCentre ({ width - 1.5f * u, height - 1.5f * u });
    g.fillEllipse (dot);
    g.fillEllipse (dot.translated (0.0f, -2.0f * u));
    g.fillEllipse (dot.translated (-2.0f * u, 0.0f));

    // The face is set first; the later `setFont(float)` calls change only the height of that face.
    g.setFont (juce::Font (lookAndFeel.getFont (0)));
    g.setColour (colorLight2);
    g.setFont (TextHeight::title * u);
    // The box spans 8u to 20u: the title sits at its top and the version line at its bottom.
    const juce::Rectangle<float> titleBox (4.0f * u, 8.0f * u, width, 12.0f * u);
    g.drawText (productName.toUpperCase(), titleBox, juce::Justification::topLeft, true);

    g.setFont (TextHeight::versionLine * u);
    g.setColour (colorLight2.withAlpha (0.5f));
    g.drawText ("Version " + productVersion + platformSuffix, titleBox, juce::Justification::bottomLeft,
                true);

    logo->replaceColour (juce::Colours::black, colorLight1);
    logo->drawWithin (g, { 4.0f * u, 2.5f * u, 26.7f * u, 3.7f * u },
                      juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid, 1.0f);
    // Restoring black lets the next paint find black to replace again.
    logo->replaceColour (colorLight1, juce::Colours::black);

    g.setColour (colorLight2.withAlpha (0.5f));
    g.setFont (TextHeight::installerName * u);
    // The installer's own name and version, at x 75u with baselines at 4u and 6u.
    Layout::drawLineAt (g, "KESTRIX", u, 75.0f, 4.0f);
    g.setFont (TextHeight::installerVersion * u);
    Layout::drawLineAt (g, "v" + juce::String (ProjectInfo::versionString), u, 75.0f, 6.0f);

    g.setColour (colorLight2);
    g.setFont (TextHeight::heading * u);
    Layout::drawLineAt (g, "FORMATS", u, 4.0f, 26.0f);
    // A rule 1.5u below the heading's baseline, 0.25u thick.
    g.fillRect (juce::Rectangle<float> (4.0f * u, 27.5f * u, 92.0f * u, 0.25f * u));

    Layout::drawLineAt (g, "EXTRAS", u, 4.0f, 70.0f);
    g.fillRect (juce::Rectangle<float> (4.0f * u, 71.5f * u, 92.0f * u, 0.25f * u));

    g.setFont (TextHeight::pillCaption * u);
    for (size_t i = 0; i < extraButtons.size(); ++i)
    {
        const auto b = extraButtons[i]->getBounds().toFloat();
        g.setColour (Layout::pillColour (*extraButtons[i], 0.5f));
        g.fillRoundedRectangle (b, 0.5f * u);
        g.setColour (colorDark1);
        g.drawText (extra_names[(int) i], b, juce::Justification::centred, true);
    }

    {
        const auto b = installButton->getBounds().toFloat();
        g.setColour (Layout::pillColour (*installButton, 0.5f));
        g.fillRoundedRectangle (b, u);
        installIcon->drawWithin (g, b.reduced (1.5f * u), juce::RectanglePlacement::centred, 1.0f);
        g.setColour (colorLight2);
        // The label is moved 3.5u down so it sits under the icon, and its word follows the Shift
        // state.
        g.drawText (uninstallMode ? "UNINSTALL" : "INSTALL", b.translated (0.0f, 3.5f * u),
                    juce::Justification::centredBottom, true);
    }

    // After a run, the result replaces the select-all pill and the tiles; returning here keeps
    // them from being drawn.
    if (installDone)
    {
        // A run in which any format failed says so, in the warning colour, instead
        // of claiming success.
        const bool failed = runReport.failed();
        const auto iconColour = failed ? colorHighlight4 : colorHighlight1;

        const juce::Rectangle<float> r (4.0f * u, 28.0f * u, 92.0f * u, 38.0f * u);
        // The icon's dark ink is recoloured for this draw and then restored, so the install pill
        // still finds `colorDark2` next time.
        installIcon->replaceColour (colorDark2, iconColour);
        installIcon->drawWithin (g, r.reduced (12.0f * u), juce::RectanglePlacement::centred, 1.0f);
        installIcon->replaceColour (iconColour, colorDark2);

        g.setFont (juce::Font (lookAndFeel.getFont (0)));
        g.setFont (TextHeight::runResult * u);
        g.setColour (failed ? colorHighlight4 : colorLight1);
        g.drawText (failed ? "FAILED" : "SUCCESS!", r, juce::Justification::centredBottom, true);
        return;
    }

    {
        g.setFont (TextHeight::selectAll * u);
        const auto b = selectAllButton->getBounds().toFloat();
        const bool down = selectAllButton->isMouseButtonDown();
        // This pill shows only the pressed state, with no hover change.
        g.setColour (down ? colorHighlight1 : colorLight2.withAlpha (0.1f));
        g.fillRoundedRectangle (b, u);
        g.setColour (down ? colorDark2 : colorLight2);
        g.drawText ("SELECT ALL", b, juce::Justification::centred, true);
    }

    for (int j = 0; j < 3; ++j)
        paintFormatTile (g, j);
}

void MainComponent::paintFormatTile (juce::Graphics& g, int format)
{
    const auto u = unit;
    const auto& button = *formatButtons[(size_t) format];

    // The disk is asked afresh on every paint; nothing is cached.
    const auto item = installedItem (format);
    const bool installed = item.exists();
    juce::String version;
    bool needsUpdate = false;

    // Only format 0 has its installed version read. It needs an update when that version sorts
    // naturally below `productVersion`: "2.2.10" against "2.3.0" does, "2.10.0" does not. An empty
    // version means installed, with no update shown.
    if (format == 0 && installed)
    {
        version = InstalledVersion::read (item);
        needsUpdate = version.isNotEmpty() && version.compareNatural (productVersion, false) < 0;
    }

    const auto b = button.getBounds().toFloat();
    const bool over = button.isMouseOver();

    // An installed item is filled in the update colour or the normal one, brighter under the
    // pointer; a missing item is filled pale.
    if (installed)
        g.setColour ((needsUpdate ? colorHighlight4 : colorHighlight2).withAlpha (over ? 1.0f : 0.9f));
    else
        g.setColour (colorLight2.withAlpha (over ? 0.5f : 0.35f));

    g.fillRoundedRectangle (b, u);

    if (selected[(size_t) format])
    {
        g.setColour (colorHighlight3);
        g.drawRoundedRectangle (b, u, 0.5f * u);
    }

    // For example, this gives "v2.2.0 NEEDS UPDATE".
    juce::String status = installed ? (needsUpdate ? "NEEDS UPDATE" : "INSTALLED") : "NOT INSTALLED";
    if (version.isNotEmpty())
        status = "v" + version + " " + status;

    const auto t = tileTextBox (b, u);
    g.setColour (colorDark1);
    g.setFont (TextHeight::formatName * u);
    g.drawText (format_names[format], t, juce::Justification::topLeft, true);
    g.setFont (TextHeight::formatState * u);
    g.drawText (status, t, juce::Justification::bottomLeft, true);

    // The icon takes the tile's leftmost 10u, inset by 1u, which is the strip `tileTextBox` shifts
    // the text past.
    formatIcons[(size_t) format]->drawWithin (g, b.withWidth (10.0f * u).reduced (u),
                                              juce::RectanglePlacement::centred, 1.0f);
}

juce::Rectangle<float> MainComponent::tileTextBox (juce::Rectangle<float> tile, float unit)
{
    // Inset 1.5u on each side, then moved 10u right to clear the icon column.
    return tile.reduced (1.5f * unit).translated (10.0f * unit, 0.0f);
}

//==============================================================================
void MainComponent::buttonClicked (juce::Button* button)
{
    // Buttons are told apart by the name given in `makeInvisibleButton`.
    const auto name = button->getName();

    if (name == "EULA")
    {
        openPage (eulaPanel, std::make_unique<panel_eula> (juce::String (tq_eula)));
    }
    else if (name == "WEBSITE")
    {
        productPageUrl.launchInDefaultBrowser();
    }
    else if (name == "MANUAL")
    {
        manualUrl.launchInDefaultBrowser();
    }
    else if (name == "SUPPORT")
    {
        // `Page` is named explicitly because a lambda cannot deduce the `std::function`
        // parameter's type.
        openPage<panel_support> (supportPanel, std::make_unique<panel_support>(),
                                 [this] (panel_support& page)
                                 {
                                     page.productName = productName;
                                     page.productVersion = productVersion;
                                 });
    }
    else if (name == "SETTINGS")
    {
        // The page gets the settings file and a callback that forwards each saved folder to
        // `settingChanged`.
        openPage (settingsPanel,
                  std::make_unique<panel_settings> (SettingsFile::fileIn (settingsFolder),
                                                    [this] (const juce::String& key, const juce::String& path)
                                                    { settingChanged (key, path); }));
    }
    else if (name == "CHANGES")
    {
        const auto notes =
            juce::String::createStringFromData (BinaryData::CHANGELOG_md, BinaryData::CHANGELOG_mdSize);
        openPage (changelogPanel, std::make_unique<panel_changelog> (notes, productName));
    }
    else if (name == "VST3" || name == "CLAP" || name == "LV2")
    {
        // The name matched a format, so the index is 0 to 2.
        const auto format = (size_t) format_names.indexOf (name);
        selected[format] = !selected[format];
        repaint();
    }
    else if (name == "INSTALL")
    {
        runInstall();
    }
    else if (name == "SELECT_ALL")
    {
        // Marks all three formats, installed or not.
        selected.fill (true);
        repaint();
    }
}

// Acts once on each selected format in format order. It installs or uninstalls depending on
// `uninstallMode` at the moment of the click.
void MainComponent::runInstall()
{
    // A fresh report for each run, so earlier outcomes never mix in.
    runReport = RunReport (uninstallMode);

    for (int j = 0; j < 3; ++j)
    {
        if (!selected[(size_t) j])
            continue;

        const auto itemName = productName + format_extensions[j];
        const auto& folder = installDir[(size_t) j];
        const auto& archive = archives[(size_t) j];

        // Nothing is written anywhere for a format whose folder cannot be known.
        if (const auto& refused = refusedFolderValue[(size_t) j]; refused.isNotEmpty())
            runReport.add (format_names[j], unusableFolder (refused));
        else if (uninstallMode)
            runReport.add (format_names[j], Installer::uninstall (folder, itemName));
        else
            runReport.add (format_names[j],
                           Installer::install (folder, itemName, archive.data, (size_t) archive.size));

        // Cleared after each format is handled, so a later run does not repeat it.
        selected[(size_t) j] = false;
    }

    installDone = true;

    // The whole messages, with their paths, for anyone who started the program from a terminal.
    for (const auto& message : runReport.fullMessages())
        std::cerr << ProjectInfo::projectName << ": " << message << std::endl;

    // Only the extras stay clickable; `paint` shows the result in the tiles' place.
    for (auto& b : formatButtons)
        b->setVisible (false);

    selectAllButton->setVisible (false);
    installButton->setVisible (false);

    // Worded to fit the help line as it stands; the line scales with the window.
    const auto room = statusLabel->getBorderSize().subtractedFrom (statusLabel->getLocalBounds());
    // The wording depends on the label's font and inner width. Before any run `failureLine` is
    // empty, so moving off a button clears the line.
    failureLine = runReport.helpLine (statusLabel->getFont(), (float) room.getWidth());

    if (failureLine.isNotEmpty())
        statusLabel->setText (failureLine, juce::dontSendNotification);

    repaint();
}

void MainComponent::settingChanged (const juce::String& key, const juce::String& fullPath)
{
    // The chosen folder holds for the rest of the run; the tiles show it at once.
    const int format = SettingsFile::formatOfKey (key);

    // A negative format means the key names no format folder. Clearing the refused value lets the
    // next run use the newly chosen folder.
    if (format >= 0)
    {
        installDir[(size_t) format] = juce::File (fullPath);
        refusedFolderValue[(size_t) format].clear();
    }

    repaint();
}

void MainComponent::buttonStateChanged (juce::Button* button)
{
    // The controls take no focus: a press on one gives it to the screen, as a
    // press on its background does.
    if (button->isDown())
        takeFocus();

    // `false` leaves children out, so only the button's own area counts as under the pointer.
    if (!button->isMouseOver (false))
    {
        // After a failed run the help line falls back to the failure report,
        // so the reasons stay readable once the pointer has moved on.
        statusLabel->setText (failureLine, juce::dontSendNotification);
        return;
    }

    const auto name = button->getName();
    juce::String text;

    if (name == "EULA")
        text = "Click to read End-User License Agreement";
    else if (name == "MANUAL")
        text = "Click to open product manual in your web browser";
    else if (name == "WEBSITE")
        text = "Click to open product page on the Tovrane website";
    else if (name == "SUPPORT")
        text = "Email and Discord support";
    else if (name == "SETTINGS")
        text = "Click to set the install folder for each format";
    else if (name == "CHANGES")
        text = "Click to view release notes";
    else if (format_names.contains (name))
        text = installedItem (format_names.indexOf (name)).exists()
                   ? "Select to update " + name + " to " + productVersion
                   : "Select to install " + name;
    else if (name == "INSTALL")
        text = juce::String ("Click to install selected. ") + "Shift-click to uninstall selected";
    else
        return;

    statusLabel->setText (text, juce::dontSendNotification);
}

void MainComponent::takeFocus()
{
    // Only a screen on the desktop can hold the focus.
    if (isShowing())
        grabKeyboardFocus();
}

void MainComponent::modifierKeysChanged (const juce::ModifierKeys& modifiers)
{
    // Keeps the framework's four lowest modifier flags, in which bit 0 is Shift. Example: the last
    // value was 0 and Shift is pressed, so `now` is 1 and `changed` is 1. Then `modifierChanged(0,
    // true)` runs.
    const int now = modifiers.getRawFlags() & 0xF;
    const int changed = now ^ lastModifierBits;

    for (int bit = 0; bit < 4; ++bit)
        if ((changed & (1 << bit)) != 0)
            modifierChanged (bit, (now & (1 << bit)) != 0);

    // Stored so that the next call reports only bits that flipped.
    lastModifierBits = now;
}

void MainComponent::modifierChanged (int bitIndex, bool isDown)
{
    // Only Shift changes the mode; any flip repaints, so the install label switches between
    // INSTALL and UNINSTALL.
    if (bitIndex == 0)
        uninstallMode = isDown;

    repaint();
}
