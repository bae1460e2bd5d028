#pragma once

#include "KeptEnvironmentVariable.h"

#include <juce_core/juce_core.h>

// Points HOME at an existing folder while it lives. The previous HOME, or its
// absence, comes back on destruction.
class HomeAt
{
public:
    explicit HomeAt (const juce::File& folder);

private:
    KeptEnvironmentVariable previousHome{ "HOME" };

    JUCE_DECLARE_NON_COPYABLE (HomeAt)
};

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
    const juce::File home;
    const HomeAt atHome;

    JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
};

// Where the settings file that all of the maker's installers share lies below a
// home folder, written out here so that a test notices when the program moves it.
juce::File settingsFolderOf (const juce::File& home);
juce::File settingsFileOf (const juce::File& home);
