// The framework's font list at start-up: built empty without opening the
// system's fonts, while the environment that started programs inherit stays
// as the user gave it. Each case runs in a process of its own, since the list
// is built once per process.

#include <gtest/gtest.h>

#include "ChildTest.h"
#include "ScratchFolder.h"
#include "StartupFontList.h"

#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>

#include <iostream>

TEST (DISABLED_StartupFontListChild, BuildsTheList)
{
    StartupFontList::buildEmpty();

    const char* value = std::getenv ("JUCE_FONT_PATH");
    std::cout << "kestrix: variable " << (value != nullptr ? value : "(unset)") << std::endl;
    std::cout << "kestrix: families [" << juce::Font::findAllTypefaceNames().joinIntoString ("|") << "]"
              << std::endl;
}

namespace
{
ChildResult buildTheListWith (const juce::StringArray& environment)
{
    return runChild (
        withEnvironment (environment, childTestCommand ("DISABLED_StartupFontListChild.BuildsTheList")));
}
} // namespace

TEST (StartupFontList, WithoutTheUsersFontPathTheListIsEmptyAndTheVariableStaysUnset)
{
    const auto result = buildTheListWith ({ "-u", "JUCE_FONT_PATH" });

    ASSERT_TRUE (result.passed()) << result.output;
    EXPECT_EQ (result.report ("variable"), "(unset)");
    EXPECT_EQ (result.report ("families"), "[]");
}

TEST (StartupFontList, TheUsersOwnFontPathStandsAndIsRead)
{
    ScratchFolder scratch;
    const auto fonts = scratch / "my fonts";
    ASSERT_TRUE (fonts.createDirectory());
    ASSERT_TRUE (fonts.getChildFile ("Face.otf")
                     .replaceWithData (BinaryData::SFProRoundedRegular_otf,
                                       (size_t) BinaryData::SFProRoundedRegular_otfSize));

    const auto result = buildTheListWith ({ "JUCE_FONT_PATH=" + fonts.getFullPathName() });

    ASSERT_TRUE (result.passed()) << result.output;
    EXPECT_EQ (result.report ("variable"), fonts.getFullPathName());
    const auto family =
        juce::Typeface::createSystemTypefaceFor (BinaryData::SFProRoundedRegular_otf,
                                                 (size_t) BinaryData::SFProRoundedRegular_otfSize)
            ->getName();
    EXPECT_EQ (result.report ("families"), "[" + family + "]");
}
