#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "TemporaryHome.h"

// Every test process runs with HOME pointing at a fresh folder of its own, so
// nothing a test does can reach the real home folder. Fixtures that need a
// particular home make a TemporaryHome of their own on top of this one.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    TemporaryHome processHome;
    juce::ScopedJuceInitialiser_GUI juce;

    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
