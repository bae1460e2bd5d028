// The palette's ARGB values. colorHighlight1 and colorHighlight2 are built from
// lower-case hex strings, which must read as the upper-case values below;
// every value has alpha FF.

#include <gtest/gtest.h>

#include "Palette.h"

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
