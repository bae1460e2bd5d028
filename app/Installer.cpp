#include "Installer.h"

#include "ZipArchive.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

juce::String toText (const std::string& s)
{
    return ZipArchive::readable (s);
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

    Outcome unpack (const ZipArchive& archive, const ItemPaths& paths)
    {
        ZipArchive::Inflater inflater (archive);
        if (!inflater.isReady())
            return Outcome::fail (Problem::other, "not enough memory to unpack " + toText (paths.itemName));

        for (const auto& entry : archive.getEntries())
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

            Bytes content = nullptr;
            if (auto result = inflater.contentOf (entry, content); result.failed())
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

            const timespec time = entry.modificationTime();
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

    ZipArchive archive;
    if (auto result = archive.read (archiveData, archiveSize, paths.itemName); result.failed())
        return Outcome::fail (Problem::damagedArchive, result.getErrorMessage());

    if (const int error = makeFolders (paths.folder))
        return failedWith (error, "could not create install folder " + toText (paths.folder));

    std::string replaced;
    {
        StagedItem staged;
        if (auto result = staged.create (paths, archive.itemIsFolder()); result.failed())
            return result;
        if (auto result = staged.unpack (archive, paths); result.failed())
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
