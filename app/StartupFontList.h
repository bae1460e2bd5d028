#pragma once

// The framework builds its list of the system's fonts on first use, opening
// every font file in the folders of JUCE_FONT_PATH, or in fontconfig's folders
// when the variable is unset. This program never picks a font from that list:
// every text is drawn in the embedded faces, and characters they lack are found
// through fontconfig when they are met (FallbackTypeface).
struct StartupFontList
{
    // Builds the list empty, sparing start-up the opening of every installed
    // font, unless the user set JUCE_FONT_PATH, whose folders are then read
    // later as before. The environment is left as the user gave it, so that
    // every program started later (browser, mail, folder chooser) inherits it.
    // Call before anything else of the framework.
    static void buildEmpty();
};
