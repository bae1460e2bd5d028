#pragma once

#include <juce_core/juce_core.h>

// An advisory lock (flock) on the settings folder itself, held while one of our
// processes reads, changes and replaces the settings file, so that two of them
// never drop each other's changes. The folder is locked rather than a lock file
// made beside the settings file, which the maker's other installers would see.
//
// The wait is bounded: everything runs on the message thread, and a peer that
// hangs while it holds the lock must not hang this program too.
class SettingsFolderLock
{
public:
    enum class State
    {
        held,
        busy,       // another process kept it for the whole wait
        unavailable // no such folder, or its file system offers no locks
    };

    explicit SettingsFolderLock (const juce::File& folder, int maxWaitMs = defaultMaxWaitMs);
    ~SettingsFolderLock();

    State state() const noexcept { return lockState; }

    // A few seconds: far longer than any update takes, short enough to leave
    // the window responsive soon after.
    static constexpr int defaultMaxWaitMs = 3000;

private:
    int fd = -1;
    State lockState = State::unavailable;

    JUCE_DECLARE_NON_COPYABLE (SettingsFolderLock)
};
