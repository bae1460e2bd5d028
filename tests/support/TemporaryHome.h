#pragma once

#include <juce_core/juce_core.h>

// A fresh, empty folder that HOME points at while the object lives. The
// previous HOME comes back and the folder is deleted on destruction.
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();

    const juce::File& folder() const noexcept { return home; }
    juce::File child (const juce::String& relativePath) const { return home.getChildFile (relativePath); }

    // The shared settings folder, made on request: the program never makes it.
    juce::File makeSettingsFolder() const;

private:
    juce::File home;
    juce::String previousHome;
    bool hadHome = false;

    JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
};
