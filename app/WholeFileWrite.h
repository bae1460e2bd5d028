#pragma once

#include <juce_core/juce_core.h>

// Puts a whole new file at a name in one step: the bytes go into a temporary
// file beside it (named from the target: its name without extension, "_temp",
// a random hexadecimal number, its extension), are flushed to disk, and that
// file is then renamed into place. A reader sees the old file or the new one,
// never a part; a failure leaves the old one as it was and no temporary file.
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
};
