#pragma once

#include <juce_core/juce_core.h>

// A new, empty folder below TMPDIR (or /tmp), or below base when one is given,
// whose name starts with name, as in "kestrix-home". mkdtemp, so that test
// processes running side by side never share a folder. Throws when none can be
// made.
juce::File makeTemporaryFolder (const char* name, const juce::File& base = {});

// A fresh folder for one test, below TMPDIR or base, removed with everything
// in it afterwards.
class ScratchFolder
{
public:
    explicit ScratchFolder (const juce::File& base = {});
    ~ScratchFolder();

    juce::File operator/ (const char* relative) const { return root.getChildFile (relative); }

    const juce::File root;

private:
    JUCE_DECLARE_NON_COPYABLE (ScratchFolder)
};
