#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "TemporaryHome.h"

#include <cstdlib>

// Every test process runs with HOME pointing at a fresh folder of its own, so
// nothing a test does can reach the real home folder. Fixtures that need a
// particular home make a TemporaryHome of their own on top of this one.
//
// The unit tests run headless. Without a DISPLAY the framework falls back to
// ":0", where an end-to-end test's own Xvfb may be running, and a test would
// die with that server; a display name that no server answers keeps every
// test process, and the children it starts, off all X servers.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    setenv ("DISPLAY", KESTRIX_NO_DISPLAY, 1);

    TemporaryHome processHome;
    juce::ScopedJuceInitialiser_GUI juce;

    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
