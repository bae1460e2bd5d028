#include "Installer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace
{
using Bytes = const uint8_t*;
using Outcome = Installer::Outcome;
using Problem = Installer::Problem;

juce::String errnoText (int error)
{
    return juce::String::fromUTF8 (std::strerror (error));
}

// Names from a damaged archive need not be UTF-8; they still have to make a readable message.
juce::String toText (const std::string& s)
{
    if (juce::CharPointer_UTF8::isValidString (s.data(), (int) s.size()))
        return juce::String::fromUTF8 (s.data(), (int) s.size());

    juce::String text;
    for (const char c : s)
        text += (c & 0x80) == 0 ? c : '?';
    return text;
}

std::string join (const std::string& folder, const std::string& name)
{
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

//==============================================================================
// Where an item lives, and the hidden names a run uses beside it. The hidden
// names start with a dot and end in a random suffix, so no host takes them for
// a plug-in and the next run can recognise and clear them.
struct ItemPaths
{
    std::string folder;
    std::string itemName;
    std::string item;

    static constexpr size_t suffixLength = 6;

    // "new": an item being unpacked (after an exchange, the old item);
    // "old": the old item set aside while a new one is renamed in;
    // "gone": an item being uninstalled.
    std::string hiddenName (const char* kind, const std::string& suffix) const
    {
        return "." + itemName + ".kestrix-" + kind + "-" + suffix;
    }

    // The kind of a leftover hidden name of this item, or nullptr.
    const char* leftoverKind (const std::string& name) const
    {
        for (const char* kind : { "new", "old", "gone" })
        {
            const auto prefix = hiddenName (kind, {});
            if (name.size() == prefix.size() + suffixLength && name.compare (0, prefix.size(), prefix) == 0
                && std::all_of (name.begin() + (long) prefix.size(), name.end(),
                                [] (char c) { return std::isalnum ((unsigned char) c) != 0; }))
                return kind;
        }
        return nullptr;
    }
};

Outcome makeItemPaths (const juce::File& installFolder, const juce::String& itemName, ItemPaths& paths)
{
    paths.folder = installFolder.getFullPathName().toStdString();
    if (paths.folder.empty())
        return Outcome::fail (Problem::noFolderSet, "no install folder set");

    paths.itemName = itemName.toStdString();
    // An empty name would make the install folder itself the item.
    if (paths.itemName.empty() || paths.itemName == "." || paths.itemName == ".."
        || paths.itemName.find_first_of (std::string ("/\0", 2)) != std::string::npos)
        return Outcome::fail (Problem::other, "invalid item name \"" + itemName + "\"");

    paths.item = join (paths.folder, paths.itemName);
    return Outcome::ok();
}

std::string randomSuffix()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[ItemPaths::suffixLength];
    if (getrandom (bytes, sizeof (bytes), 0) != (ssize_t) sizeof (bytes))
        for (auto& b : bytes)
            b = (unsigned char) juce::Random::getSystemRandom().nextInt (256);

    std::string suffix;
    for (auto b : bytes)
        suffix += alphabet[b % (sizeof (alphabet) - 1)];
    return suffix;
}

// A hidden name of the given kind that nothing uses yet.
std::string unusedHiddenPath (const ItemPaths& paths, const char* kind)
{
    for (;;)
    {
        auto path = join (paths.folder, paths.hiddenName (kind, randomSuffix()));
        struct stat st;
        if (lstat (path.c_str(), &st) != 0)
            return path;
    }
}

//==============================================================================
// Removes a file, a symbolic link or a folder with everything in it. Links are
// removed as links and never followed. Returns 0 or the first errno met.
int removeTree (const std::string& path)
{
    struct stat st;
    if (lstat (path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : errno;

    if (!S_ISDIR (st.st_mode))
    {
        if (unlink (path.c_str()) == 0 || errno == ENOENT)
            return 0;
        return errno;
    }

    // Read the whole listing first: removing entries while reading a folder may skip some.
    std::vector<std::string> children;
    DIR* dir = opendir (path.c_str());
    if (dir == nullptr)
        return errno;
    while (const dirent* entry = readdir (dir))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            children.emplace_back (entry->d_name);
    closedir (dir);

    int firstError = 0;
    for (const auto& child : children)
        if (const int error = removeTree (join (path, child)); error != 0 && firstError == 0)
            firstError = error;

    if (rmdir (path.c_str()) != 0 && firstError == 0)
        firstError = errno;
    return firstError;
}

// Removes a hidden copy of the item. The next run puts a set-aside copy back
// when the item is missing, so that name only ever holds a whole copy: it is
// renamed first, since a kill may cut the removal short.
int removeHidden (const ItemPaths& paths, std::string hidden)
{
    const char* kind = paths.leftoverKind (hidden.substr (hidden.find_last_of ('/') + 1));
    if (kind != nullptr && std::strcmp (kind, "old") == 0)
    {
        auto gone = unusedHiddenPath (paths, "gone");
        if (rename (hidden.c_str(), gone.c_str()) != 0)
            return errno;
        hidden = std::move (gone);
    }
    return removeTree (hidden);
}

// Clears what a killed run of this item left behind. If the run died between
// setting the old item aside and renaming the new one in, the item is missing
// and the set-aside copy, which is complete, goes back into its place.
void clearLeftovers (const ItemPaths& paths)
{
    std::vector<std::pair<std::string, std::string>> leftovers; // name, kind
    if (DIR* dir = opendir (paths.folder.c_str()))
    {
        while (const dirent* entry = readdir (dir))
            if (const char* kind = paths.leftoverKind (entry->d_name))
                leftovers.emplace_back (entry->d_name, kind);
        closedir (dir);
    }

    struct stat st;
    if (lstat (paths.item.c_str(), &st) != 0 && errno == ENOENT)
    {
        for (auto it = leftovers.begin(); it != leftovers.end(); ++it)
        {
            if (it->second == "old"
                && rename (join (paths.folder, it->first).c_str(), paths.item.c_str()) == 0)
            {
                leftovers.erase (it);
                break;
            }
        }
    }

    // Best effort: whatever cannot go now is tried again by the next run.
    for (const auto& leftover : leftovers)
        removeHidden (paths, join (paths.folder, leftover.first));
}

// Creates a folder and its missing parents with mode 0777 less the umask.
int makeFolders (const std::string& path)
{
    struct stat st;
    if (stat (path.c_str(), &st) == 0)
        return S_ISDIR (st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;

    const auto slash = path.find_last_of ('/');
    if (slash != std::string::npos && slash > 0)
        if (const int error = makeFolders (path.substr (0, slash)))
            return error;

    if (mkdir (path.c_str(), 0777) == 0)
        return 0;
    const int error = errno;
    if (error == EEXIST && stat (path.c_str(), &st) == 0)
        return S_ISDIR (st.st_mode) ? 0 : ENOTDIR;
    return error;
}

// Creates the folders of a relative path below base, which exists.
int makeFoldersBelow (const std::string& base, const std::string& relative)
{
    for (size_t end = 0; end != std::string::npos;)
    {
        end = relative.find ('/', end + 1);
        const auto folder = join (base, relative.substr (0, end));
        if (mkdir (folder.c_str(), 0777) != 0)
        {
            const int error = errno;
            struct stat st;
            if (error != EEXIST || lstat (folder.c_str(), &st) != 0)
                return error;
            if (!S_ISDIR (st.st_mode))
                return ENOTDIR;
        }
    }
    return 0;
}

//==============================================================================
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
constexpr uint16_t hostUnix = 3;
constexpr uint16_t hostMacOS = 19;

struct ArchiveEntry
{
    std::string name;     // as stored
    std::string relative; // below the item, without a trailing slash; empty for the item itself
    bool isFolder = false;
    uint16_t method = methodStored;
    uint16_t dosTime = 0, dosDate = 0;
    uint32_t crc = 0, compressedSize = 0, size = 0;
    Bytes data = nullptr;
};

struct ArchiveItem
{
    std::vector<ArchiveEntry> entries; // in stored order
    bool isFolder = false;
    size_t largestInflated = 0;
};

juce::Result damaged (const juce::String& what)
{
    return juce::Result::fail ("archive is damaged: " + what);
}

juce::Result refused (const std::string& entryName, const juce::String& why)
{
    return juce::Result::fail ("archive entry " + toText (entryName) + " " + why);
}

// No absolute names, no empty, "." or ".." parts: nothing may land outside the item.
bool isSafeName (const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.find ('\0') != std::string::npos)
        return false;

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
    for (size_t pos = 0; pos + 4 <= length; pos += 4u + read16 (extra + pos + 2))
        if (read16 (extra + pos) == id)
            return true;
    return false;
}

juce::Result readEntry (Bytes archive, Bytes header, size_t directoryOffset, const std::string& itemName,
                        ArchiveEntry& entry)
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

    if (entry.compressedSize == 0xffffffff || entry.size == 0xffffffff || localOffset == 0xffffffff
        || hasExtraField (header + centralHeaderSize + nameLength, extraLength, zip64ExtraId))
        return juce::Result::fail ("archive uses ZIP64, which is not supported");

    if (!isSafeName (entry.name))
        return refused (entry.name, "has an unsafe name");

    entry.isFolder = entry.name.back() == '/';
    const auto folderPrefix = itemName + "/";
    if (entry.name == itemName || entry.name == folderPrefix)
        entry.relative.clear();
    else if (entry.name.compare (0, folderPrefix.size(), folderPrefix) == 0)
        entry.relative = entry.name.substr (folderPrefix.size(), entry.name.size() - folderPrefix.size()
                                                                     - (entry.isFolder ? 1 : 0));
    else
        return refused (entry.name, "lies outside " + toText (itemName));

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
        return damaged (toText (entry.name) + " has no local header");

    const Bytes local = archive + localOffset;
    const uint16_t localNameLength = read16 (local + 26);
    const uint64_t dataOffset =
        (uint64_t) localOffset + localHeaderSize + localNameLength + read16 (local + 28);
    if (dataOffset + entry.compressedSize > directoryOffset)
        return damaged (toText (entry.name) + " is cut short");
    if (localNameLength != nameLength
        || std::memcmp (local + localHeaderSize, entry.name.data(), nameLength) != 0)
        return damaged ("the local header of " + toText (entry.name)
                        + " does not match the central directory");

    entry.data = archive + dataOffset;
    return juce::Result::ok();
}

juce::Result readArchive (Bytes archive, size_t size, const std::string& itemName, ArchiveItem& item)
{
    // The end record closes the archive, followed only by its comment.
    if (archive == nullptr || size < endRecordSize)
        return damaged ("it has no end of central directory");

    const size_t lowest = size > endRecordSize + 0xffff ? size - endRecordSize - 0xffff : 0;
    size_t end = size - endRecordSize;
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

    if ((end >= zip64LocatorSize && read32 (archive + end - zip64LocatorSize) == zip64LocatorSignature)
        || entryCount == 0xffff || directorySize == 0xffffffff || directoryOffset == 0xffffffff)
        return juce::Result::fail ("archive uses ZIP64, which is not supported");

    if (read16 (record + 4) != 0 || read16 (record + 6) != 0 || read16 (record + 8) != entryCount)
        return damaged ("it spans several disks");

    const uint64_t directoryEnd = (uint64_t) directoryOffset + directorySize;
    if (directoryEnd > end)
        return damaged ("its central directory lies outside it");

    std::set<std::string> fileNames;
    bool holdsFile = false, holdsFolder = false;
    uint64_t pos = directoryOffset;

    for (uint16_t i = 0; i < entryCount; ++i)
    {
        if (pos + centralHeaderSize > directoryEnd || read32 (archive + pos) != centralHeaderSignature)
            return damaged ("its central directory is cut short");

        const Bytes header = archive + pos;
        pos += centralHeaderSize + read16 (header + 28) + read16 (header + 30) + read16 (header + 32);
        if (pos > directoryEnd)
            return damaged ("its central directory is cut short");

        ArchiveEntry entry;
        if (auto result = readEntry (archive, header, directoryOffset, itemName, entry); result.failed())
            return result;

        if (!entry.isFolder && !fileNames.insert (entry.name).second)
            return damaged (toText (entry.name) + " appears twice");

        (entry.relative.empty() && !entry.isFolder ? holdsFile : holdsFolder) = true;
        if (entry.method == methodDeflated)
            item.largestInflated = std::max (item.largestInflated, (size_t) entry.size);
        item.entries.push_back (std::move (entry));
    }

    if (holdsFile && holdsFolder)
        return juce::Result::fail ("archive holds " + toText (itemName) + " both as a file and as a folder");
    if (!holdsFile && !holdsFolder)
        return juce::Result::fail ("archive does not hold " + toText (itemName));

    item.isFolder = holdsFolder;
    return juce::Result::ok();
}

//==============================================================================
Outcome failedWith (int error, const juce::String& what)
{
    return Outcome::fail (Installer::problemOfError (error), what + ": " + errnoText (error));
}

Outcome cannotWrite (const std::string& visiblePath, int error)
{
    return failedWith (error, "could not write " + toText (visiblePath));
}

// Closes a descriptor on the way out of a failed write; the successful path
// closes it itself and checks the result.
struct OutputFile
{
    int fd = -1;

    ~OutputFile()
    {
        if (fd >= 0)
            ::close (fd);
    }

    int release() { return std::exchange (fd, -1); }
};

bool writeAll (int fd, Bytes data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, std::min<size_t> (size, 1 << 30));
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0)
        {
            errno = ENOSPC;
            return false;
        }
        data += written;
        size -= (size_t) written;
    }
    return true;
}

// The entry's stored time, read as local time as the framework's own zip reader does.
timespec entryTime (const ArchiveEntry& entry)
{
    const juce::Time time (1980 + (entry.dosDate >> 9), ((entry.dosDate >> 5) & 15) - 1, entry.dosDate & 31,
                           entry.dosTime >> 11, (entry.dosTime >> 5) & 63, (entry.dosTime & 31) * 2, 0, true);
    return { (time_t) (time.toMilliseconds() / 1000), 0 };
}

// The item unpacked under a hidden name beside the installed one. Unless it
// is released, it is removed again when it goes out of scope.
class StagedItem
{
public:
    ~StagedItem()
    {
        if (!path.empty())
            removeTree (path);
    }

    Outcome create (const ItemPaths& paths, bool isFolder)
    {
        for (;;)
        {
            auto candidate = join (paths.folder, paths.hiddenName ("new", randomSuffix()));
            // Created with 0777 or 0644 and the umask applied, like every other folder and file.
            if (isFolder
                    ? mkdir (candidate.c_str(), 0777) == 0
                    : (file.fd = ::open (candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644))
                          >= 0)
            {
                path = std::move (candidate);
                return Outcome::ok();
            }
            if (errno != EEXIST)
                return cannotWrite (paths.item, errno);
        }
    }

    Outcome unpack (const ArchiveItem& item, const ItemPaths& paths)
    {
        std::unique_ptr<libdeflate_decompressor, decltype (&libdeflate_free_decompressor)> inflater (
            libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
        std::unique_ptr<uint8_t[]> buffer (new (std::nothrow)
                                               uint8_t[std::max<size_t> (item.largestInflated, 1)]);
        if (inflater == nullptr || buffer == nullptr)
            return Outcome::fail (Problem::other, "not enough memory to unpack " + toText (paths.itemName));

        for (const auto& entry : item.entries)
        {
            const auto target = entry.relative.empty() ? path : join (path, entry.relative);
            const auto visible = entry.relative.empty() ? paths.item : join (paths.item, entry.relative);

            if (entry.isFolder)
            {
                if (!entry.relative.empty())
                    if (const int error = makeFoldersBelow (path, entry.relative))
                        return cannotWrite (visible, error);
                continue;
            }

            Bytes content = entry.data;
            if (auto result = inflate (entry, *inflater, buffer.get(), content); result.failed())
                return Outcome::fail (Problem::damagedArchive, result.getErrorMessage());

            OutputFile out;
            if (entry.relative.empty())
            {
                out.fd = file.release();
            }
            else
            {
                const auto slash = entry.relative.find_last_of ('/');
                if (slash != std::string::npos)
                    if (const int error = makeFoldersBelow (path, entry.relative.substr (0, slash)))
                        return cannotWrite (visible, error);

                // O_EXCL: a fresh file, never one that is already there.
                out.fd = ::open (target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            }
            if (out.fd < 0)
                return cannotWrite (visible, errno);

            const timespec time = entryTime (entry);
            const timespec times[2] = { time, time };
            if (!writeAll (out.fd, content, entry.size) || futimens (out.fd, times) != 0
                || ::close (out.release()) != 0)
                return cannotWrite (visible, errno);
        }
        return Outcome::ok();
    }

    // Moves the unpacked item into the item's place. Anything that stood
    // there is moved to a hidden name, given back in replaced.
    Outcome swapIn (const ItemPaths& paths, std::string& replaced)
    {
        const auto cannotReplace = [&] (int error)
        { return failedWith (error, "could not replace " + toText (paths.item)); };

        struct stat st;
        if (lstat (paths.item.c_str(), &st) != 0)
        {
            if (errno != ENOENT)
                return cannotReplace (errno);
            if (rename (path.c_str(), paths.item.c_str()) != 0)
                return cannotReplace (errno);
            path.clear();
            return Outcome::ok();
        }

        // One atomic step: hosts see either the old item or the new one.
        if (syscall (SYS_renameat2, AT_FDCWD, path.c_str(), AT_FDCWD, paths.item.c_str(), RENAME_EXCHANGE)
            == 0)
        {
            replaced = std::exchange (path, {});
            return Outcome::ok();
        }

        const int error = errno;
        if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
            return cannotReplace (error);

        // No exchange on this file system: set the old item aside, then rename the new one in.
        const auto aside = unusedHiddenPath (paths, "old");
        if (rename (paths.item.c_str(), aside.c_str()) != 0)
            return cannotReplace (errno);
        if (rename (path.c_str(), paths.item.c_str()) != 0)
        {
            const int renameError = errno;
            rename (aside.c_str(), paths.item.c_str());
            return cannotReplace (renameError);
        }
        path.clear();
        replaced = aside;
        return Outcome::ok();
    }

private:
    std::string path;
    OutputFile file; // the item itself while it is a single file not yet written

    // Leaves content pointing at the entry's bytes, checked against the stored size and CRC-32.
    static juce::Result inflate (const ArchiveEntry& entry, libdeflate_decompressor& inflater,
                                 uint8_t* buffer, Bytes& content)
    {
        bool sizeMatches = entry.compressedSize == entry.size;
        if (entry.method == methodDeflated)
        {
            size_t size = 0;
            const auto result = libdeflate_deflate_decompress (&inflater, entry.data, entry.compressedSize,
                                                               buffer, entry.size, &size);
            if (result == LIBDEFLATE_BAD_DATA)
                return damaged (toText (entry.name) + " cannot be inflated");
            // Anything else means more or fewer bytes than the directory states.
            sizeMatches = result == LIBDEFLATE_SUCCESS && size == entry.size;
            content = buffer;
        }

        if (!sizeMatches)
            return damaged (toText (entry.name) + " does not have its stated size");
        if (libdeflate_crc32 (0, content, entry.size) != entry.crc)
            return damaged (toText (entry.name) + " fails its CRC check");
        return juce::Result::ok();
    }
};
} // namespace

//==============================================================================
Installer::Problem Installer::problemOfError (int error)
{
    switch (error)
    {
        case ENOSPC:
        case EDQUOT:
            return Problem::noSpace;
        case EROFS:
            return Problem::readOnly;
        case ENOTDIR:
            return Problem::notAFolder;
        case EACCES:
        case EPERM:
            return Problem::noPermission;
        case EIO:
            return Problem::diskError;
        default:
            return Problem::other;
    }
}

Installer::Outcome Installer::install (const juce::File& installFolder, const juce::String& itemName,
                                       const void* archiveData, size_t archiveSize)
{
    ItemPaths paths;
    if (auto result = makeItemPaths (installFolder, itemName, paths); result.failed())
        return result;

    clearLeftovers (paths);

    ArchiveItem item;
    if (auto result = readArchive (static_cast<Bytes> (archiveData), archiveSize, paths.itemName, item);
        result.failed())
        return Outcome::fail (Problem::damagedArchive, result.getErrorMessage());

    if (const int error = makeFolders (paths.folder))
        return failedWith (error, "could not create install folder " + toText (paths.folder));

    std::string replaced;
    {
        StagedItem staged;
        if (auto result = staged.create (paths, item.isFolder); result.failed())
            return result;
        if (auto result = staged.unpack (item, paths); result.failed())
            return result;
        if (auto result = staged.swapIn (paths, replaced); result.failed())
            return result;
    }

    if (!replaced.empty())
        if (const int error = removeHidden (paths, replaced))
            return failedWith (error,
                               "installed, but could not remove the old copy of " + toText (paths.item));

    return Outcome::ok();
}

Installer::Outcome Installer::uninstall (const juce::File& installFolder, const juce::String& itemName)
{
    ItemPaths paths;
    if (auto result = makeItemPaths (installFolder, itemName, paths); result.failed())
        return result;

    clearLeftovers (paths);

    const auto cannotRemove = [&] (int error)
    { return failedWith (error, "could not remove " + toText (paths.item)); };

    struct stat st;
    if (lstat (paths.item.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Outcome::ok() : cannotRemove (errno);

    // Hosts see the item vanish at once, never half removed.
    const auto gone = unusedHiddenPath (paths, "gone");
    if (rename (paths.item.c_str(), gone.c_str()) != 0)
        return cannotRemove (errno);
    if (const int error = removeTree (gone))
        return cannotRemove (error);
    return Outcome::ok();
}
