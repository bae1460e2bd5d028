#pragma once

#include "BoundedLock.h"

#include <juce_core/juce_core.h>

// An advisory lock (flock) on the settings folder itself, held while one of our
// processes reads, changes and replaces the settings file, so that two of them
// never drop each other's changes. The folder is locked rather than a lock file
// made beside the settings file, which the maker's other installers would see.
// The wait for another process is bounded, as every lock of ours is.
class SettingsFolderLock
{
public:
    enum class State
    {
        held,
        busy,       // another process kept it for the whole wait
        unavailable // no such folder, or its file system offers no locks
    };

    explicit SettingsFolderLock (const juce::File& folder, int maxWaitMs = BoundedLock::usualWaitMs);
    ~SettingsFolderLock();

    State state() const noexcept { return lockState; }

private:
    int fd = -1;
    State lockState = State::unavailable;

    JUCE_DECLARE_NON_COPYABLE (SettingsFolderLock)
};
