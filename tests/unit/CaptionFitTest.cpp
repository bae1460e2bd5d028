// Every fixed caption of the main screen and its pages is whole: measured in the
// embedded face at the height its paint uses, it fits the box it is drawn in
// (a text too wide for its box is cut short with an ellipsis), at 600 and at
// 750 pixels.

#include <gtest/gtest.h>

#include "MainComponentInspector.h"
#include "PageFrame.h"
#include "TemporaryHome.h"

#include <functional>

namespace
{
using Text = MainComponent::TextHeight;

// The main screen at one width, with every page open on it.
struct Screen
{
    explicit Screen (int width)
    {
        mc.setSize (width, width);
        for (const char* page : { "EULA", "SUPPORT", "SETTINGS", "CHANGES" })
            inspect.click (page);
    }

    float unit() const { return inspect.unit(); }
    float width (const juce::String& button) const { return (float) inspect.button (button).getWidth(); }

    // What a page's title line may take: from its start to the close control.
    float titleRoom (juce::Component& page) const
    {
        return (float) MainComponentInspector::buttonOf (page, "X").getX() - PageFrame::titleX * unit();
    }

    // A tile's texts may reach its right edge less the margin kept above them.
    float tileRoom (const juce::String& format) const
    {
        const auto tile = inspect.button (format).getBounds().toFloat();
        const auto box = MainComponent::tileTextBox (tile, unit());
        return tile.getRight() - (box.getY() - tile.getY()) - box.getX();
    }

    TemporaryHome home;
    MainComponent mc;
    MainComponentInspector inspect{ mc };
};

struct Caption
{
    juce::String text;
    float height; // in units
    std::function<float (Screen&)> room;
};

std::vector<Caption> captions()
{
    std::vector<Caption> list;

    for (const auto& name : extra_names)
        list.push_back ({ name, Text::pillCaption, [name] (Screen& s) { return s.width (name); } });

    for (const char* caption : { "INSTALL", "UNINSTALL" })
        list.push_back ({ caption, Text::pillCaption, [] (Screen& s) { return s.width ("INSTALL"); } });

    list.push_back ({ "SELECT ALL", Text::selectAll, [] (Screen& s) { return s.width ("SELECT_ALL"); } });

    for (const auto& format : format_names)
        list.push_back ({ format, Text::formatName, [format] (Screen& s) { return s.tileRoom (format); } });

    // The states a tile shows, with the versions an installed VST3 plausibly has.
    for (const char* state : { "NOT INSTALLED", "INSTALLED", "v2.3.0 INSTALLED", "v2.10.0 INSTALLED",
                               "v2.2.0 NEEDS UPDATE", "v2.2.10 NEEDS UPDATE", "v1.12.10 NEEDS UPDATE" })
        list.push_back ({ state, Text::formatState, [] (Screen& s) { return s.tileRoom ("VST3"); } });

    list.push_back ({ "LICENSE AGREEMENT", PageFrame::titleHeight,
                      [] (Screen& s) { return s.titleRoom (*s.inspect.eulaPanel()); } });
    list.push_back ({ "SETTINGS", PageFrame::titleHeight,
                      [] (Screen& s) { return s.titleRoom (*s.inspect.settingsPanel()); } });
    list.push_back ({ "CHANGELOG - MORVELLE2", PageFrame::titleHeight,
                      [] (Screen& s) { return s.titleRoom (*s.inspect.changelogPanel()); } });

    list.push_back ({ "X", PageFrame::closeCaptionHeight,
                      [] (Screen& s)
                      {
                          const auto& close = MainComponentInspector::buttonOf (*s.inspect.eulaPanel(), "X");
                          return PageFrame::closeCircle (close, s.unit()).getWidth();
                      } });

    list.push_back ({ "BROWSE", panel_settings::textHeight,
                      [] (Screen& s)
                      {
                          auto& page = *s.inspect.settingsPanel();
                          return (float) MainComponentInspector::buttonOf (page, "BROWSE0").getWidth();
                      } });

    for (const char* heading : { "DISCORD", "E-MAIL" })
        list.push_back ({ heading, panel_support::headingHeight,
                          [] (Screen& s) { return panel_support::headingBox (s.unit(), 0.0f).getWidth(); } });
    list.push_back ({ "ABOUT TOVRANE KESTRIX", panel_support::textHeight,
                      [] (Screen& s) { return panel_support::headingBox (s.unit(), 0.0f).getWidth(); } });

    return list;
}
} // namespace

class CaptionFit : public testing::TestWithParam<int>
{
};

TEST_P (CaptionFit, EveryFixedCaptionFitsItsBox)
{
    Screen screen (GetParam());
    const juce::Font face (screen.inspect.lookAndFeel().getFont (0));
    ASSERT_EQ (screen.unit(), (float) GetParam() * 0.01f);

    for (const auto& caption : captions())
    {
        const auto width =
            face.withHeight (caption.height * screen.unit()).getStringWidthFloat (caption.text);
        const auto room = caption.room (screen);
        EXPECT_LE (width, room) << '"' << caption.text << "\" at " << GetParam() << " px needs " << width
                                << " px, its box gives " << room;
    }
}

INSTANTIATE_TEST_SUITE_P (MainScreenAndPages, CaptionFit, testing::Values (600, 750),
                          [] (const auto& param) { return "At" + std::to_string (param.param); });
