#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

struct libdeflate_decompressor;

// A zip archive held in memory whose entries make up one item: a single file,
// or one folder and everything in it. Reading checks the whole directory first
// (names that could land outside the item, links, encryption, ZIP64, damage),
// so that nothing is written for an archive that cannot be unpacked whole.
// Entries point into the caller's bytes, which must outlive the archive.
class ZipArchive
{
public:
    struct Entry
    {
        std::string name;     // as stored
        std::string relative; // below the item, without a trailing slash; empty for the item itself
        bool isFolder = false;
        uint16_t method = 0;
        uint16_t dosTime = 0, dosDate = 0;
        uint32_t crc = 0, compressedSize = 0, size = 0;
        const uint8_t* data = nullptr;

        // The stored time, read as local time as the framework's own zip reader does.
        timespec modificationTime() const;
    };

    // Reads and checks the directory of an archive that must hold itemName and
    // nothing else. The message of a failure is worded for the user.
    juce::Result read (const void* data, size_t size, const std::string& itemName);

    const std::vector<Entry>& getEntries() const noexcept { return entries; }
    bool itemIsFolder() const noexcept { return isFolder; }
    size_t getLargestInflatedSize() const noexcept { return largestInflated; }

    // Gives the bytes of one file entry after another, each checked against its
    // stated size and CRC-32. Holds one buffer as large as the largest
    // deflated entry of the archive it was made for.
    class Inflater
    {
    public:
        explicit Inflater (const ZipArchive& archive);
        ~Inflater();

        // False when there was not enough memory for the buffer.
        bool isReady() const noexcept { return decompressor != nullptr && buffer != nullptr; }

        // Points content at the entry's bytes: into the archive for a stored
        // entry, else into the buffer, valid until the next call.
        juce::Result contentOf (const Entry& entry, const uint8_t*& content);

    private:
        libdeflate_decompressor* decompressor = nullptr;
        const size_t capacity;
        std::unique_ptr<uint8_t[]> buffer;

        JUCE_DECLARE_NON_COPYABLE (Inflater)
    };

    // A stored name or a path made from one as readable text: names from a
    // damaged archive need not be UTF-8.
    static juce::String readable (const std::string& name);

private:
    std::vector<Entry> entries; // in stored order
    bool isFolder = false;
    size_t largestInflated = 0;
};
