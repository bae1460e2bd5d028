/*
 * Checks a whole zip archive held in memory against one expected item before anything is unpacked,
 * then inflates its file entries one at a time. read finds the end record by scanning backward,
 * walks the central directory header by header, and hands each header to readEntry, which checks
 * the name, its place under the item, encryption, links and method, and matches the local header
 * before pointing the entry at its data. Entries are kept only when every header passes, and read
 * records the largest deflated size so that an Inflater made afterwards can size its one buffer
 * for every entry.
 */
#include "ZipArchive.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace
{
using Bytes = const uint8_t*;
using Entry = ZipArchive::Entry;

// The archive, read in place: end record, central directory and local headers.
uint16_t read16 (Bytes p)
{
    return (uint16_t) (p[0] | (p[1] << 8));
}

uint32_t read32 (Bytes p)
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

constexpr uint32_t localHeaderSignature = 0x04034b50;
constexpr uint32_t centralHeaderSignature = 0x02014b50;
constexpr uint32_t endRecordSignature = 0x06054b50;
constexpr uint32_t zip64LocatorSignature = 0x07064b50;
constexpr size_t localHeaderSize = 30;
constexpr size_t centralHeaderSize = 46;
constexpr size_t endRecordSize = 22;
constexpr size_t zip64LocatorSize = 20;
constexpr uint16_t methodStored = 0;
constexpr uint16_t methodDeflated = 8;
constexpr uint16_t zip64ExtraId = 0x0001;
constexpr uint16_t flagsEncrypted = 0x0001 | 0x0040;
// The host code sits in the high byte of the version-made-by field; only for these two hosts are
// the external attributes read as a Unix mode.
constexpr uint16_t hostUnix = 3;
constexpr uint16_t hostMacOS = 19;

juce::Result damaged (const juce::String& what)
{
    return juce::Result::fail ("archive is damaged: " + what);
}

juce::Result refused (const std::string& entryName, const juce::String& why)
{
    return juce::Result::fail ("archive entry " + ZipArchive::readable (entryName) + " " + why);
}

// No absolute names, no empty, "." or ".." parts: nothing may land outside the item.
bool isSafeName (const std::string& name)
{
    // A NUL inside the name would cut it short wherever it is used as a C string.
    if (name.empty() || name.front() == '/' || name.find ('\0') != std::string::npos)
        return false;

    // One trailing slash marks a folder and is dropped before splitting, so "a/b/" is checked as
    // "a/b", while "a//b", "./a" and "a/.." each hold a rejected part.
    const auto body = name.back() == '/' ? name.substr (0, name.size() - 1) : name;
    for (size_t start = 0;;)
    {
        const auto end = body.find ('/', start);
        const auto part = body.substr (start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

bool hasExtraField (Bytes extra, size_t length, uint16_t id)
{
    // Each extra field is a two-byte id and a two-byte data length followed by the data, and the
    // step skips all three; a field whose four-byte head would not fit ends the walk.
    for (size_t pos = 0; pos + 4 <= length; pos += 4u + read16 (extra + pos + 2))
        if (read16 (extra + pos) == id)
            return true;
    return false;
}

juce::Result readEntry (Bytes archive, Bytes header, size_t directoryOffset, const std::string& itemName,
                        Entry& entry)
{
    const uint16_t madeBy = read16 (header + 4);
    const uint16_t flags = read16 (header + 8);
    const uint32_t externalAttributes = read32 (header + 38);
    const uint32_t localOffset = read32 (header + 42);
    const uint16_t nameLength = read16 (header + 28);
    const uint16_t extraLength = read16 (header + 30);

    entry.method = read16 (header + 10);
    entry.dosTime = read16 (header + 12);
    entry.dosDate = read16 (header + 14);
    entry.crc = read32 (header + 16);
    entry.compressedSize = read32 (header + 20);
    entry.size = read32 (header + 24);
    entry.name.assign (reinterpret_cast<const char*> (header + centralHeaderSize), nameLength);

    // An all-ones 32-bit field or a ZIP64 extra field means the true value is kept elsewhere, so
    // the archive is refused rather than misread.
    if (entry.compressedSize == 0xffffffff || entry.size == 0xffffffff || localOffset == 0xffffffff
        || hasExtraField (header + centralHeaderSize + nameLength, extraLength, zip64ExtraId))
        return juce::Result::fail ("archive uses ZIP64, which is not supported");

    if (!isSafeName (entry.name))
        return refused (entry.name, "has an unsafe name");

    entry.isFolder = entry.name.back() == '/';
    // For item "Kit", both "Kit" and "Kit/" give an empty relative path and "Kit/sub/" gives the
    // folder "sub". "Kitten/x" is refused, because the slash in the prefix keeps out names that
    // only start with the item's name.
    const auto folderPrefix = itemName + "/";
    if (entry.name == itemName || entry.name == folderPrefix)
        entry.relative.clear();
    else if (entry.name.compare (0, folderPrefix.size(), folderPrefix) == 0)
        entry.relative = entry.name.substr (folderPrefix.size(), entry.name.size() - folderPrefix.size()
                                                                     - (entry.isFolder ? 1 : 0));
    else
        return refused (entry.name, "lies outside " + ZipArchive::readable (itemName));

    if ((flags & flagsEncrypted) != 0)
        return refused (entry.name, "is encrypted");

    const auto host = madeBy >> 8;
    if ((host == hostUnix || host == hostMacOS) && ((externalAttributes >> 16) & S_IFMT) == S_IFLNK)
        return refused (entry.name, "is a symbolic link");

    if (entry.method != methodStored && entry.method != methodDeflated)
        return refused (entry.name, "uses unsupported compression method " + juce::String (entry.method));

    // The data must lie between its local header and the central directory.
    if ((uint64_t) localOffset + localHeaderSize > directoryOffset
        || read32 (archive + localOffset) != localHeaderSignature)
        return damaged (ZipArchive::readable (entry.name) + " has no local header");

    const Bytes local = archive + localOffset;
    const uint16_t localNameLength = read16 (local + 26);
    const uint64_t dataOffset =
        (uint64_t) localOffset + localHeaderSize + localNameLength + read16 (local + 28);
    // This bound also covers the name compared below: dataOffset is at least the local header plus
    // its name, so memcmp reads only bytes that lie before the directory.
    if (dataOffset + entry.compressedSize > directoryOffset)
        return damaged (ZipArchive::readable (entry.name) + " is cut short");
    if (localNameLength != nameLength
        || std::memcmp (local + localHeaderSize, entry.name.data(), nameLength) != 0)
        return damaged ("the local header of " + ZipArchive::readable (entry.name)
                        + " does not match the central directory");

    entry.data = archive + dataOffset;
    return juce::Result::ok();
}
} // namespace

//==============================================================================
juce::String ZipArchive::readable (const std::string& name)
{
    // Valid UTF-8 is converted whole; otherwise each byte at or above 0x80 becomes '?', so a
    // Latin-1 'é' shows as '?' while ASCII stays readable.
    if (juce::CharPointer_UTF8::isValidString (name.data(), (int) name.size()))
        return juce::String::fromUTF8 (name.data(), (int) name.size());

    juce::String text;
    for (const char c : name)
        text += (c & 0x80) == 0 ? c : '?';
    return text;
}

timespec ZipArchive::Entry::modificationTime() const
{
    // The date holds the years since 1980 in its top seven bits, then a four-bit month counted
    // from 1 and a five-bit day. The time holds hours, minutes and halved seconds, so a seconds
    // field of 29 gives 58. juce::Time counts months from 0, hence the minus one.
    const juce::Time time (1980 + (dosDate >> 9), ((dosDate >> 5) & 15) - 1, dosDate & 31, dosTime >> 11,
                           (dosTime >> 5) & 63, (dosTime & 31) * 2, 0, true);
    return { (time_t) (time.toMilliseconds() / 1000), 0 };
}

juce::Result ZipArchive::read (const void* data, size_t size, const std::string& itemName)
{
    // Cleared first, so after any failure the object holds no entries and reports no folder.
    entries.clear();
    isFolder = false;
    largestInflated = 0;
    const auto archive = static_cast<Bytes> (data);

    // The end record closes the archive, followed only by its comment.
    if (archive == nullptr || size < endRecordSize)
        return damaged ("it has no end of central directory");

    // The comment after the end record is at most 0xffff bytes, so the record cannot start lower
    // than this; for a 100-byte archive the scan runs from offset 78 down to 0.
    const size_t lowest = size > endRecordSize + 0xffff ? size - endRecordSize - 0xffff : 0;
    size_t end = size - endRecordSize;
    // A signature counts only when the record's comment length makes the record end exactly at the
    // archive's end, so matching bytes inside a comment are passed over.
    while (!(read32 (archive + end) == endRecordSignature
             && end + endRecordSize + read16 (archive + end + 20) == size))
    {
        if (end == lowest)
            return damaged ("it has no end of central directory");
        --end;
    }

    const Bytes record = archive + end;
    const uint16_t entryCount = read16 (record + 10);
    const uint32_t directorySize = read32 (record + 12);
    const uint32_t directoryOffset = read32 (record + 16);

    // A ZIP64 locator sits right before the end record. Either that locator or a field at its
    // all-ones limit means the real values are in ZIP64 records.
    if ((end >= zip64LocatorSize && read32 (archive + end - zip64LocatorSize) == zip64LocatorSignature)
        || entryCount == 0xffff || directorySize == 0xffffffff || directoryOffset == 0xffffffff)
        return juce::Result::fail ("archive uses ZIP64, which is not supported");

    // Only a single-disk archive has zero disk numbers and as many entries on this disk as in
    // total.
    if (read16 (record + 4) != 0 || read16 (record + 6) != 0 || read16 (record + 8) != entryCount)
        return damaged ("it spans several disks");

    const uint64_t directoryEnd = (uint64_t) directoryOffset + directorySize;
    if (directoryEnd > end)
        return damaged ("its central directory lies outside it");

    std::vector<Entry> found;
    std::set<std::string> fileNames;
    bool holdsFile = false, holdsFolder = false;
    size_t largest = 0;
    uint64_t pos = directoryOffset;

    for (uint16_t i = 0; i < entryCount; ++i)
    {
        if (pos + centralHeaderSize > directoryEnd || read32 (archive + pos) != centralHeaderSignature)
            return damaged ("its central directory is cut short");

        const Bytes header = archive + pos;
        // Steps past the fixed header, the name, the extra field and the comment, whose lengths
        // sit at offsets 28, 30 and 32.
        pos += centralHeaderSize + read16 (header + 28) + read16 (header + 30) + read16 (header + 32);
        if (pos > directoryEnd)
            return damaged ("its central directory is cut short");

        Entry entry;
        if (auto result = readEntry (archive, header, directoryOffset, itemName, entry); result.failed())
            return result;

        // Only file entries must be unique; the same folder name may appear more than once.
        if (!entry.isFolder && !fileNames.insert (entry.name).second)
            return damaged (readable (entry.name) + " appears twice");

        (entry.relative.empty() && !entry.isFolder ? holdsFile : holdsFolder) = true;
        // Stored entries are read in place, so only deflated sizes decide the Inflater's buffer.
        if (entry.method == methodDeflated)
            largest = std::max (largest, (size_t) entry.size);
        found.push_back (std::move (entry));
    }

    // Only an entry that is the item itself and not a folder sets holdsFile, and every other entry
    // sets holdsFolder, so an archive holding both "Kit" and "Kit/a" is refused here.
    if (holdsFile && holdsFolder)
        return juce::Result::fail ("archive holds " + readable (itemName)
                                   + " both as a file and as a folder");
    if (!holdsFile && !holdsFolder)
        return juce::Result::fail ("archive does not hold " + readable (itemName));

    entries = std::move (found);
    isFolder = holdsFolder;
    largestInflated = largest;
    return juce::Result::ok();
}

//==============================================================================
ZipArchive::Inflater::Inflater (const ZipArchive& archive)
    : decompressor (libdeflate_alloc_decompressor())
    , capacity (std::max<size_t> (archive.getLargestInflatedSize(), 1))
    , buffer (new (std::nothrow) uint8_t[capacity])
{
}

ZipArchive::Inflater::~Inflater()
{
    if (decompressor != nullptr)
        libdeflate_free_decompressor (decompressor);
}

juce::Result ZipArchive::Inflater::contentOf (const Entry& entry, const uint8_t*& content)
{
    // Asserted in debug builds and still checked below, so a release build reports a memory
    // shortage as a failure.
    jassert (isReady() && !entry.isFolder);
    content = entry.data;
    if (!isReady())
        return juce::Result::fail ("not enough memory to unpack " + readable (entry.name));

    // For a stored entry the data is used as it stands, so its two sizes must be equal.
    bool sizeMatches = entry.compressedSize == entry.size;
    if (entry.method == methodDeflated)
    {
        // Only an entry of another archive could be larger than the buffer.
        if (entry.size > capacity)
            return damaged (readable (entry.name) + " does not have its stated size");

        // Output is capped at the stated size. Because a size pointer is passed, libdeflate
        // succeeds on shorter output and reports insufficient space on longer output. Comparing
        // inflated with the stated size catches both cases.
        size_t inflated = 0;
        const auto result = libdeflate_deflate_decompress (decompressor, entry.data, entry.compressedSize,
                                                           buffer.get(), entry.size, &inflated);
        if (result == LIBDEFLATE_BAD_DATA)
            return damaged (readable (entry.name) + " cannot be inflated");
        // Anything else means more or fewer bytes than the directory states.
        sizeMatches = result == LIBDEFLATE_SUCCESS && inflated == entry.size;
        content = buffer.get();
    }

    if (!sizeMatches)
        return damaged (readable (entry.name) + " does not have its stated size");
    // The CRC is taken over the content as handed out, whether in place or inflated, and covers
    // exactly the stated size.
    if (libdeflate_crc32 (0, content, entry.size) != entry.crc)
        return damaged (readable (entry.name) + " fails its CRC check");
    return juce::Result::ok();
}
