#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>

// Another process that holds a folder's exclusive lock (flock) until this
// object goes, as `flock -x folder sleep 60` does, or another window of the
// program stopped half-way through its run.
class LockHolder
{
public:
    explicit LockHolder (const juce::File& folder);
    ~LockHolder();

    // Empty once the other process holds the lock, else why it does not.
    const std::string& problem() const noexcept { return whyNot; }

private:
    pid_t pid = -1;
    int releaseEnd = -1;
    std::string whyNot;

    JUCE_DECLARE_NON_COPYABLE (LockHolder)
};
