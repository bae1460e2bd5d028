// The palette's ARGB values. colorHighlight1 and colorHighlight2 are built from
// lower-case hex strings, which must read as the upper-case values below;
// every value has alpha FF.

#include <gtest/gtest.h>

#include "MainComponent.h"
#include "Palette.h"
#include "ProjectInfo.h"

#include <algorithm>

namespace
{
struct PaletteEntry
{
    const char* name;
    const juce::Colour& colour;
    juce::uint32 argb;
};

const PaletteEntry palette[] = {
    { "colorDark1", colorDark1, 0xFF111111 },           { "colorDark2", colorDark2, 0xFF171717 },
    { "colorLight1", colorLight1, 0xFFF5F5F5 },         { "colorLight2", colorLight2, 0xFFAAA6A6 },
    { "colorHighlight1", colorHighlight1, 0xFF86CF7A }, { "colorHighlight2", colorHighlight2, 0xFF0094D8 },
    { "colorHighlight3", colorHighlight3, 0xFFD3C55F }, { "colorHighlight4", colorHighlight4, 0xFFE08A2A },
};
} // namespace

TEST (Palette, EveryColourHasItsOpaqueTableValue)
{
    for (const auto& entry : palette)
    {
        SCOPED_TRACE (entry.name);
        EXPECT_EQ (entry.colour.getARGB(), entry.argb) << entry.colour.toString();
    }
}

// The shared tables every screen reads by position.
TEST (SharedTables, HoldTheFormatsAndExtrasInTheirOrder)
{
    EXPECT_EQ (format_names, juce::StringArray ({ "VST3", "CLAP", "LV2" }));
    EXPECT_EQ (format_extensions, juce::StringArray ({ ".vst3", ".clap", ".lv2" }));
    EXPECT_EQ (extra_names, juce::StringArray ({ "EULA", "MANUAL", "WEBSITE", "SUPPORT", "SETTINGS", "CHANGES" }));

    // The installer's own name and version, not the product's.
    EXPECT_STREQ (ProjectInfo::projectName, "tq_installer");
    EXPECT_STREQ (ProjectInfo::versionString, "1.3.0");
}

TEST (SharedTables, LicenceIsPlainAsciiWithOneParagraphALine)
{
    const auto utf8 = tq_eula.toStdString();
    ASSERT_FALSE (utf8.empty());

    for (char c : utf8)
        ASSERT_TRUE (c == '\n' || (c >= 32 && c < 127)) << "byte " << (int) c;

    EXPECT_EQ (std::count (utf8.begin(), utf8.end(), '\n'), 17);
    EXPECT_NE (utf8.front(), '\n');
    EXPECT_NE (utf8.back(), '\n');
    EXPECT_EQ (utf8.find ("\n\n\n"), std::string::npos); // paragraphs part by one or two line feeds
}
