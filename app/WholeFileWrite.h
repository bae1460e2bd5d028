#pragma once

#include <juce_core/juce_core.h>

// Puts a whole new file at a name in one step: the bytes go into a temporary
// file beside it (named from the target: a dot, its name, ".kestrix-new-" and
// 16 random hexadecimal digits), are flushed to disk, and that file is then
// renamed into place. A reader sees the old file or the new one, never a part;
// a failure leaves the old one as it was and no temporary file, but a process
// that is killed leaves its temporary file behind.
struct WholeFileWrite
{
    // Replaces the regular file target; the new file keeps its access (see
    // KeptAttributes).
    static bool replace (const juce::File& target, const juce::MemoryBlock& bytes);

    enum class Creation
    {
        created,
        alreadyThere, // something took the name meanwhile, and was kept
        failed
    };

    // Makes target only if nothing stands at its name at the moment the file
    // would appear, so that a file another program has just made is kept.
    static Creation createNew (const juce::File& target, const juce::MemoryBlock& bytes);

    // Removes the temporary files that writes to target left when they were
    // killed: regular files of this user with the names above, nothing else.
    // Only under a lock that every one of our writers to that folder holds:
    // it would take a write in progress for a leftover.
    static void removeLeftovers (const juce::File& target);
};
