#pragma once

#include <juce_core/juce_core.h>

#include <limits>
#include <optional>
#include <sys/stat.h>

// Reads files that other programs may have put anything in place of. Only a
// regular file is read: a pipe would stall the message thread waiting for a
// writer, and a device could be read without end.
struct RegularFile
{
    // The file's bytes and its state when it was read.
    struct Contents
    {
        juce::MemoryBlock bytes;
        struct stat info = {};
    };

    // The whole content of the regular file at the name (through symbolic
    // links), read through one descriptor; nothing when something else stands
    // there, it cannot be read, or it holds more than maxSize bytes, of which
    // it reads no more than one past maxSize.
    static std::optional<Contents> read (const juce::File& file,
                                         juce::int64 maxSize = std::numeric_limits<juce::int64>::max());
};
