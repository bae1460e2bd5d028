// Runs the payload tests with HOME pointing at a fresh scratch folder, so neither
// JUCE nor a loaded plug-in can read or write the real home folder, and with
// JUCE's message manager set up on this thread for plug-in hosting.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    std::string home = (std::getenv ("TMPDIR") != nullptr ? std::getenv ("TMPDIR") : "/tmp");
    home += "/morvelle2-payload-home-XXXXXX";

    if (mkdtemp (home.data()) == nullptr || setenv ("HOME", home.c_str(), 1) != 0)
    {
        std::perror ("cannot set up a scratch home folder");
        return 1;
    }

    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        testing::InitGoogleTest (&argc, argv);
        status = RUN_ALL_TESTS();
    }

    juce::File (home).deleteRecursively();
    return status;
}
