#include "StartupFontList.h"

#include "KeptEnvironmentVariable.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdlib>

void StartupFontList::buildEmpty()
{
    static constexpr const char* variable = "JUCE_FONT_PATH";

    if (std::getenv (variable) != nullptr)
        return;

    // A path that holds no folder yields an empty list, built right here.
    const KeptEnvironmentVariable leftUnset (variable);
    setenv (variable, "/dev/null", 1);
    juce::Font::findAllTypefaceNames();
}
