/*
 * Draws the support page: two sections, each with a heading, a rounded button carrying an icon and
 * a fitted paragraph, then an about heading and text with the version, and a rights line. All
 * positions are in multiples of `unit` pixels. resized places the invisible buttons, and
 * paintSection draws their pills at those same bounds. buttonClicked tells clicks apart by button
 * name: one detaches the page, one opens the community link, and one opens a mailto link built
 * from productName and productVersion.
 */
#include "panel_support.h"

#include "Layout.h"
#include "PageFrame.h"
#include "Palette.h"
#include "ProjectInfo.h"

#include <BinaryData.h>

const char* const panel_support::communityInviteLink = "https://chat.example.org/invite/tovrane";
const char* const panel_support::supportAddress = "support@tovrane.example.com";

namespace
{
const char* const discordText =
    "The Tovrane Discord is a vibrant community of musicians and producers, and this is the fastest way "
    "to get answers to simple questions. Just join and drop in the appropriate channel. ";
const char* const mailText =
    "If you have more complicated questions, or matters that need to remain private, concerning account "
    "information, etc., feel free to email us.";
const char* const aboutHeading = "ABOUT TOVRANE KESTRIX";
const char* const aboutStart = "The Tovrane Kestrix v";
const char* const aboutRest = " cross-platform installater. \nFeel free to drop us a line if you have any "
                              "suggestions or questions concerning its use.";
const char* const rightsLine = "\xc2\xa9 2026 Tovrane \xc2\xb7 All rights reserved.";
} // namespace

panel_support::panel_support()
{
    unit = 9.0f;
    discordIcon = Layout::loadIcon (BinaryData::icon_discord_svg, BinaryData::icon_discord_svgSize);
    mailIcon = Layout::loadIcon (BinaryData::icon_mail_svg, BinaryData::icon_mail_svgSize);
    closeButton = PageFrame::createCloseButton (*this, *this);
    // buttonClicked matches these names, DISCORD and MAIL; renaming one here leaves its clicks
    // ignored.
    discordButton = Layout::makeInvisibleButton (*this, *this, "DISCORD");
    mailButton = Layout::makeInvisibleButton (*this, *this, "MAIL");
}

panel_support::~panel_support() = default;

void panel_support::paint (juce::Graphics& g)
{
    // An empty title: the page's headings are drawn below instead.
    PageFrame::paint (g, *closeButton, unit, {});

    // The tops 7 and 27 pair with the button tops 15 and 35 in resized, so each button sits 8
    // units below its heading's top.
    paintSection (g, 7.0f, "DISCORD", *discordButton, *discordIcon, discordText);
    paintSection (g, 27.0f, "E-MAIL", *mailButton, *mailIcon, mailText);

    auto r = headingBox (unit, 57.0f);
    g.setFont (textHeight * unit);
    g.setColour (colorLight2);
    g.drawText (aboutHeading, r, juce::Justification::centredLeft, true);

    // The about text starts 8 units below its heading, at 65 units, in a box 30 units tall,
    // wrapped to at most 20 lines.
    r = r.translated (0.0f, 8.0f * unit).withHeight (30.0f * unit);
    const auto about = juce::String (aboutStart) + ProjectInfo::versionString + aboutRest;
    g.drawFittedText (about, r.toNearestInt(), juce::Justification::topLeft, 20, 0.0f);

    // rightsLine holds non-ASCII UTF-8 bytes, so it is read with fromUTF8.
    Layout::drawLineAt (g, juce::String::fromUTF8 (rightsLine), unit, 10.0f, 88.0f);
}

void panel_support::paintSection (juce::Graphics& g, float top, const juce::String& heading,
                                  const juce::Button& button, juce::Drawable& icon, const juce::String& text)
{
    auto r = headingBox (unit, top);
    g.setFont (headingHeight * unit);
    g.setColour (colorLight1);
    g.drawText (heading, r, juce::Justification::centredLeft, true);

    g.setColour (Layout::pillColour (button, 0.5f));
    // r is reused for the pill, so the icon is inset from the same bounds; a 10-unit button leaves
    // a 6-unit icon.
    r = button.getBounds().toFloat();
    g.fillRoundedRectangle (r, unit);
    icon.drawWithin (g, r.reduced (2.0f * unit), juce::RectanglePlacement::centred, 1.0f);

    g.setColour (colorLight2);
    // The paragraph starts 12 units right of the 10-unit button, leaving a 2-unit gap; with unit 9
    // the first one spans x 198 to 828 px.
    r = r.translated (12.0f * unit, 0.0f).withWidth (70.0f * unit).withHeight (30.0f * unit);
    g.setFont (textHeight * unit);
    g.drawFittedText (text, r.toNearestInt(), juce::Justification::topLeft, 20, 0.0f);
}

juce::Rectangle<float> panel_support::headingBox (float unit, float top)
{
    // For example, top 57 with unit 9 gives x 90, y 513, width 720 and height 90 px.
    return { 10.0f * unit, top * unit, 80.0f * unit, 10.0f * unit };
}

void panel_support::resized()
{
    PageFrame::placeCloseButton (*closeButton, unit);
    discordButton->setBounds (Layout::unitRect (unit, 10.0f, 15.0f, 10.0f, 10.0f));
    mailButton->setBounds (Layout::unitRect (unit, 10.0f, 35.0f, 10.0f, 10.0f));
}

juce::String panel_support::supportMailBody (const juce::String& name, const juce::String& version)
{
    juce::String body;
    body << "Product: " << name << " " << version << "\n";
    body << "Operating System: " << juce::SystemStats::getOperatingSystemName() << "\n";
    body << "Device: " << juce::SystemStats::getDeviceDescription() << "\n";
    body << "CPU: " << juce::SystemStats::getCpuModel() << "\n";
    // A blank line separates the machine details from the prompt the user answers below.
    body << "\n";
    body << "Your problem, and the steps to recreate it, if possible:"
         << "\n";
    return body;
}

juce::String panel_support::supportMailLink (const juce::String& name, const juce::String& version)
{
    // Subject and body are escaped so that spaces and newlines survive as query values of the
    // link.
    const auto body = juce::URL::addEscapeChars (supportMailBody (name, version), true, true);
    const auto subject = juce::URL::addEscapeChars (name + " help", true, true);
    return "mailto:" + juce::String (supportAddress) + "?subject=" + subject + "&body=" + body;
}

void panel_support::buttonClicked (juce::Button* button)
{
    const auto name = button->getName();

    // The close button answers to the name X; any other name falls through with no action.
    if (name == "X")
        PageFrame::detach (*this);
    else if (name == "DISCORD")
        juce::URL (communityInviteLink).launchInDefaultBrowser();
    else if (name == "MAIL")
        juce::URL (supportMailLink (productName, productVersion)).launchInDefaultBrowser();
}
