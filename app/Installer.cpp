#include "Installer.h"

#include "BoundedLock.h"
#include "ZipArchive.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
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

Outcome failedWith (int error, const juce::String& what)
{
    return Outcome::fail (Installer::problemOfError (error), what + ": " + errnoText (error));
}

Outcome cannotWrite (const std::string& visiblePath, int error)
{
    return failedWith (error, "could not write " + toText (visiblePath));
}

// Another process kept the install folder's lock for the whole wait: another
// window of ours stopped half-way, or anything else that locks the folder.
Outcome inUse (const std::string& folder)
{
    return Outcome::fail (Problem::inUse,
                          "the install folder " + toText (folder) + " is in use by another installer");
}

//==============================================================================
// Where an item lives.
struct ItemPaths
{
    std::string folder;
    std::string itemName;
    std::string item;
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

//==============================================================================
// A run keeps its copies of an item in a work folder inside the install
// folder: on the same file system, so that an item is swapped in by a rename,
// and one level down, where no host looks for plug-ins. LV2 hosts load every
// folder of theirs that holds a manifest, hidden ones too; VST3 and CLAP hosts
// also search sub-folders by name, so neither the work folder nor a copy in it
// has a name that ends in a plug-in extension.
const char* const workFolderName = ".kestrix-work";

// What makes a folder an LV2 bundle: hosts load every folder of theirs that
// holds one, whatever its name.
const char* const lv2Manifest = "manifest.ttl";

// A copy's name: a dot, the item's name, its kind and a random suffix.
//   "new":      an item being unpacked (after an exchange, the old item);
//   "old":      the old item set aside while a new one is renamed in;
//   "gone":     an item being removed;
//   "manifest": the manifest of an LV2 item being removed without a work folder.
// The released version left these copies directly beside the item; they are
// still recognised there and cleared.
constexpr size_t suffixLength = 6;

std::string hiddenName (const std::string& itemName, const char* kind, const std::string& suffix)
{
    return "." + itemName + ".kestrix-" + kind + "-" + suffix;
}

// Splits a copy's name into its item's name and its kind; false for any other name.
bool parseHiddenName (const std::string& name, std::string& itemName, std::string& kind)
{
    static const std::string marker = ".kestrix-";
    const auto at = name.rfind (marker);
    if (name.size() < suffixLength + 1 || name.front() != '.' || at == std::string::npos || at < 2)
        return false;

    const auto dash = name.size() - suffixLength - 1;
    if (at + marker.size() >= dash || name[dash] != '-'
        || !std::all_of (name.begin() + (long) dash + 1, name.end(),
                         [] (char c) { return std::isalnum ((unsigned char) c) != 0; }))
        return false;

    kind = name.substr (at + marker.size(), dash - at - marker.size());
    itemName = name.substr (1, at - 1);
    return (kind == "new" || kind == "old" || kind == "gone" || kind == "manifest") && itemName != "."
           && itemName != "..";
}

std::string randomSuffix()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[suffixLength];
    if (getrandom (bytes, sizeof (bytes), 0) != (ssize_t) sizeof (bytes))
        for (auto& b : bytes)
            b = (unsigned char) juce::Random::getSystemRandom().nextInt (256);

    std::string suffix;
    for (auto b : bytes)
        suffix += alphabet[b % (sizeof (alphabet) - 1)];
    return suffix;
}

// A copy's name of the given kind that nothing in the folder uses yet.
std::string unusedHiddenName (int folder, const std::string& itemName, const char* kind)
{
    for (;;)
    {
        auto name = hiddenName (itemName, kind, randomSuffix());
        struct stat st;
        if (fstatat (folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return name;
    }
}

//==============================================================================
// A descriptor that closes itself; the successful path of a write closes it
// itself and checks the result.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor (int descriptor)
        : fd (descriptor)
    {
    }
    ~Descriptor() { reset(); }

    int get() const noexcept { return fd; }
    explicit operator bool() const noexcept { return fd >= 0; }
    int release() noexcept { return std::exchange (fd, -1); }

    void reset (int descriptor = -1)
    {
        if (fd >= 0)
            ::close (fd);
        fd = descriptor;
    }

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (Descriptor)
};

// A folder below another one, never through a symbolic link.
int openFolderAt (int folder, const std::string& name)
{
    return openat (folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Makes what was written to a file or folder durable: its data and, for a
// folder, its names. Returns 0 or the errno met. A file system that offers no
// flush at all (EINVAL) has nothing more to make durable.
int flush (int fd)
{
    while (fsync (fd) != 0)
    {
        if (errno == EINVAL)
            return 0;
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int flushFolderAt (int folder, const std::string& name)
{
    const Descriptor opened (openFolderAt (folder, name));
    return opened ? flush (opened.get()) : errno;
}

// The names in a folder but "." and "..". Read whole before anything is
// removed: removing entries while reading a folder may skip some. Returns 0
// or the errno met.
int listFolder (int folder, std::vector<std::string>& names)
{
    // A description of its own, so that the listing always starts at the beginning.
    const int fd = openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR* dir = fdopendir (fd);
    if (dir == nullptr)
    {
        const int error = errno;
        ::close (fd);
        return error;
    }
    while (const dirent* entry = readdir (dir))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);
    closedir (dir);
    return 0;
}

// Removes a file, a symbolic link or a folder with everything in it. Links are
// removed as links and never followed. Returns 0 or the first errno met.
int removeTreeAt (int folder, const std::string& name)
{
    struct stat st;
    if (fstatat (folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;

    if (!S_ISDIR (st.st_mode))
        return unlinkat (folder, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;

    int firstError = 0;
    {
        const Descriptor inside (openFolderAt (folder, name));
        std::vector<std::string> children;
        firstError = inside ? listFolder (inside.get(), children) : errno;
        // A manifest goes first, so that a removal cut short or stopped by
        // something that resists never leaves a half bundle that hosts load.
        std::stable_partition (children.begin(), children.end(),
                               [] (const std::string& child) { return child == lv2Manifest; });
        for (const auto& child : children)
            if (const int error = removeTreeAt (inside.get(), child); error != 0 && firstError == 0)
                firstError = error;
    }

    if (unlinkat (folder, name.c_str(), AT_REMOVEDIR) != 0 && firstError == 0)
        firstError = errno;
    return firstError;
}

// Removes a copy. A later run puts a set-aside copy back when its item is
// missing, so that name only ever holds a whole copy: it is renamed first,
// since a kill may cut the removal short.
int removeHidden (int folder, std::string name)
{
    std::string itemName, kind;
    if (parseHiddenName (name, itemName, kind) && kind == "old")
    {
        auto gone = unusedHiddenName (folder, itemName, "gone");
        if (renameat (folder, name.c_str(), folder, gone.c_str()) != 0)
            return errno;
        name = std::move (gone);
    }
    return removeTreeAt (folder, name);
}

// Creates a folder and its missing parents with mode 0777 less the umask, each
// made durable in its parent.
int makeFolders (const std::string& path)
{
    struct stat st;
    if (stat (path.c_str(), &st) == 0)
        return S_ISDIR (st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;

    const auto slash = path.find_last_of ('/');
    const auto parent = slash == 0 ? std::string ("/") : path.substr (0, slash);
    if (slash != std::string::npos && slash > 0)
        if (const int error = makeFolders (parent))
            return error;

    if (mkdir (path.c_str(), 0777) != 0)
    {
        const int error = errno;
        if (error == EEXIST && stat (path.c_str(), &st) == 0)
            return S_ISDIR (st.st_mode) ? 0 : ENOTDIR;
        return error;
    }
    if (slash == std::string::npos)
        return 0;
    const Descriptor parentFolder (::open (parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return parentFolder ? flush (parentFolder.get()) : errno;
}

//==============================================================================
// One run's hold on an install folder: the folder, opened and locked for the
// whole run, and the work folder inside it while the run needs one. Runs on
// one folder take turns, from the clearing of leftovers to the end of the
// run, so that none takes another's copies for leftovers. The lock is the
// folder's own flock, released with its descriptor however the run ends, so
// a killed run never leaves a stale lock or a lock file behind.
// When the turn ends the work folder goes again; should something in it
// resist removal, it stays for the next run to clear.
class FolderTurn
{
public:
    ~FolderTurn()
    {
        if (work)
        {
            work.reset();
            unlinkat (folder.get(), workFolderName, AT_REMOVEDIR);
        }
    }

    // Opens the install folder and waits for the run that has it, if any, a
    // few seconds at most. Returns 0, the errno of the open, or EWOULDBLOCK
    // when another process kept the folder for the whole wait.
    int take (const std::string& path) { return open (path, BoundedLock::usualWaitMs); }

    // Like take, but gives up at once while another run has the folder.
    int tryTake (const std::string& path) { return open (path, 0); }

    bool isTaken() const noexcept { return static_cast<bool> (folder); }
    int installFolder() const noexcept { return folder.get(); }

    // Clears what killed runs left behind: every copy in the work folder, and
    // the item's copies beside it (the released version left them there, and
    // so does an uninstall on a disk too full for a work folder). A run that
    // died between setting an old item aside and renaming the new one in left
    // no item; its set-aside copy, which is whole, goes back into its place.
    // Likewise an uninstall that died after setting the item's manifest aside.
    void clearLeftovers (const ItemPaths& paths)
    {
        std::vector<std::string> beside, inWork, names;
        listFolder (folder.get(), names);
        for (const auto& name : names)
        {
            std::string itemName, kind;
            if (parseHiddenName (name, itemName, kind) && itemName == paths.itemName)
                beside.push_back (name);
        }

        // Only a work folder that is ours alone to change is read; any other goes, where it may.
        if (const char* refused = nullptr; openWork (false, refused) == 0 && work)
            listFolder (work.get(), inWork);

        putBackSetAside (work.get(), inWork);
        putBackSetAside (folder.get(), beside);
        putBackManifest (paths, beside);

        // Best effort: whatever cannot go now is tried again by the next run.
        for (const auto& name : beside)
            removeHidden (folder.get(), name);
        for (const auto& name : inWork)
            removeHidden (work.get(), name);
    }

    // Makes the work folder, or takes the one that stands at its name when it
    // is a real folder of ours that nobody else may write to, as runs make it
    // (0700). Any other could hand the run copies that someone else put there
    // or changes, so it is removed where this user may remove it, and made
    // anew; anything else at its name is removed, never followed. cannot words
    // a failure to make it.
    Outcome makeWorkFolder (const std::function<Outcome (int error)>& cannot)
    {
        const char* refused = nullptr;
        const int error = work ? 0 : openWork (true, refused);
        if (error == 0)
            return Outcome::ok();
        if (refused == nullptr)
            return cannot (error);
        return failedWith (error, "could not use the work folder " + toText (workFolderPath()) + ", which "
                                      + refused);
    }

    int workFolder() const noexcept { return work.get(); }
    std::string workFolderPath() const { return join (folderPath, workFolderName); }

private:
    std::string folderPath;
    Descriptor folder, work;

    int open (const std::string& path, int maxWaitMs)
    {
        folderPath = path;
        folder.reset (::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder)
            return errno;

        // A file system without locks (ENOLCK, EOPNOTSUPP, NFS's EBADF for a
        // folder opened for reading) does not stop the run: it goes unlocked,
        // as runs always did.
        if (BoundedLock::take (folder.get(), maxWaitMs) == EWOULDBLOCK)
        {
            folder.reset();
            return EWOULDBLOCK;
        }
        return 0;
    }

    static bool onlyWeMayChange (const struct stat& st)
    {
        // With an access control list, the group bits are its mask: they show
        // whether any named user or group may write.
        return S_ISDIR (st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
    }

    // Opens what stands at the work folder's name into work when it is ours
    // alone to change (see makeWorkFolder), making the folder first when asked to.
    // Returns 0 or the errno met; refused then says what is wrong with a folder
    // that stays there.
    int openWork (bool create, const char*& refused)
    {
        // The folder is judged by what was opened, never by its name, which
        // may change meanwhile; one that cannot be opened, by what its name shows.
        Descriptor found (openFolderAt (folder.get(), workFolderName));
        const int openError = found ? 0 : errno;
        struct stat st;
        if (found ? fstat (found.get(), &st) != 0
                  : openError != EACCES
                        || fstatat (folder.get(), workFolderName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        {
            if (openError == ENOTDIR || openError == ELOOP)
                unlinkat (folder.get(), workFolderName, 0); // a file, a link, a pipe: never followed
            else if (openError != ENOENT)
                return errno;
        }
        else if (found && onlyWeMayChange (st))
        {
            work.reset (found.release());
            return 0;
        }
        else
        {
            found.reset();
            refused = st.st_uid != geteuid()    ? "belongs to another user and could not be removed"
                      : (st.st_mode & 022) != 0 ? "other users may write to and could not be removed"
                                                : "could not be opened or removed";
            if (const int error = mayTakeOut (st) ? removeTreeAt (folder.get(), workFolderName) : EPERM)
                return error;
            refused = nullptr;
        }

        if (!create)
            return 0;
        if (mkdirat (folder.get(), workFolderName, 0700) != 0)
            return errno;
        found.reset (openFolderAt (folder.get(), workFolderName));
        if (!found || fstat (found.get(), &st) != 0)
            return errno;
        // Replaced between the two calls, by someone who may change the install folder.
        if (!onlyWeMayChange (st))
        {
            refused = "someone else replaced";
            return EPERM;
        }
        work.reset (found.release());
        return 0;
    }

    // Whether this user may take the entry out of the install folder: in a
    // folder shared with the sticky bit (mode 1777) only the entry's owner,
    // the folder's owner and root may.
    bool mayTakeOut (const struct stat& entry) const
    {
        struct stat st;
        return fstat (folder.get(), &st) != 0 || (st.st_mode & S_ISVTX) == 0 || entry.st_uid == geteuid()
               || st.st_uid == geteuid() || geteuid() == 0;
    }

    // Moves each set-aside copy whose item is missing back into the item's
    // place, and drops it from names.
    void putBackSetAside (int from, std::vector<std::string>& names)
    {
        for (auto it = names.begin(); it != names.end();)
        {
            std::string itemName, kind;
            struct stat st;
            if (parseHiddenName (*it, itemName, kind) && kind == "old"
                && fstatat (folder.get(), itemName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT
                && renameat (from, it->c_str(), folder.get(), itemName.c_str()) == 0)
                it = names.erase (it);
            else
                ++it;
        }
    }

    // Moves a manifest that an uninstall set aside back into its item when the
    // item is there without one, and drops it from names; otherwise it goes
    // with the other copies.
    void putBackManifest (const ItemPaths& paths, std::vector<std::string>& names)
    {
        const Descriptor item (openFolderAt (folder.get(), paths.itemName));
        struct stat st;
        if (!item || fstatat (item.get(), lv2Manifest, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            return;

        for (auto it = names.begin(); it != names.end(); ++it)
        {
            std::string itemName, kind;
            if (parseHiddenName (*it, itemName, kind) && kind == "manifest"
                && renameat (folder.get(), it->c_str(), item.get(), lv2Manifest) == 0)
            {
                names.erase (it);
                return;
            }
        }
    }
};

//==============================================================================
// Writes in pieces and starts each piece on its way to the disk at once, so
// that the flush after the last one waits for little more than that one.
bool writeAll (int fd, Bytes data, size_t size)
{
    constexpr size_t piece = 8 << 20;
    off_t offset = 0;
    while (size > 0)
    {
        const auto written = ::write (fd, data, std::min (size, piece));
        if (written > 0)
        {
            sync_file_range (fd, offset, written, SYNC_FILE_RANGE_WRITE); // only a hint
            offset += written;
        }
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

// The item unpacked under a copy's name in the work folder. Unless it is
// swapped in, it is removed again when it goes out of scope.
class StagedItem
{
public:
    StagedItem (int workFolder, const ItemPaths& itemPaths)
        : work (workFolder)
        , paths (itemPaths)
    {
    }

    ~StagedItem()
    {
        if (!name.empty())
            removeTreeAt (work, name);
    }

    Outcome create (bool isFolder)
    {
        for (;;)
        {
            auto candidate = hiddenName (paths.itemName, "new", randomSuffix());
            // Created with 0777 or 0644 and the umask applied, like every other folder and file.
            if (isFolder ? mkdirat (work, candidate.c_str(), 0777) == 0
                         : (file.reset (openat (work, candidate.c_str(),
                                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644)),
                            static_cast<bool> (file)))
            {
                name = std::move (candidate);
                if (isFolder)
                    folders.push_back ({});
                return Outcome::ok();
            }
            if (errno != EEXIST)
                return cannotWrite (paths.item, errno);
        }
    }

    Outcome unpack (const ZipArchive& archive)
    {
        ZipArchive::Inflater inflater (archive);
        if (!inflater.isReady())
            return Outcome::fail (Problem::other, "not enough memory to unpack " + toText (paths.itemName));

        for (const auto& entry : archive.getEntries())
        {
            const auto visible = entry.relative.empty() ? paths.item : join (paths.item, entry.relative);

            if (entry.isFolder)
            {
                if (!entry.relative.empty())
                    if (const int error = makeFoldersBelow (entry.relative))
                        return cannotWrite (visible, error);
                continue;
            }

            Bytes content = nullptr;
            if (auto result = inflater.contentOf (entry, content); result.failed())
                return Outcome::fail (Problem::damagedArchive, result.getErrorMessage());

            Descriptor out;
            if (entry.relative.empty())
            {
                out.reset (file.release());
            }
            else
            {
                const auto slash = entry.relative.find_last_of ('/');
                if (slash != std::string::npos)
                    if (const int error = makeFoldersBelow (entry.relative.substr (0, slash)))
                        return cannotWrite (visible, error);

                // O_EXCL: a fresh file, never one that is already there.
                out.reset (openat (work, join (name, entry.relative).c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
            }
            if (!out)
                return cannotWrite (visible, errno);

            // Flushed before the item can go live: a power cut must never leave
            // an empty or cut-short file where a whole one stood.
            const timespec time = entry.modificationTime();
            const timespec times[2] = { time, time };
            if (!writeAll (out.get(), content, entry.size) || futimens (out.get(), times) != 0)
                return cannotWrite (visible, errno);
            if (const int error = flush (out.get()))
                return cannotWrite (visible, error);
            if (::close (out.release()) != 0)
                return cannotWrite (visible, errno);
        }

        // The names in each folder of the item, every folder after those inside it.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            if (const int error = flushFolderAt (work, it->empty() ? name : join (name, *it)))
                return cannotWrite (it->empty() ? paths.item : join (paths.item, *it), error);
        return Outcome::ok();
    }

    // Moves the unpacked item into the item's place in the install folder and
    // makes the move durable. Anything that stood there is moved into the work
    // folder, under the name given back in replaced. Should the flush fail, what
    // stood there goes back into its place.
    Outcome swapIn (int folder, std::string& replaced)
    {
        if (auto result = place (folder); result.failed())
            return result;

        // On disk before the old copy goes and before the run reports success.
        if (const int error = flush (folder))
        {
            putBack (folder);
            return cannotReplace (error);
        }
        replaced = std::exchange (replacedName, {});
        return Outcome::ok();
    }

private:
    const int work;
    const ItemPaths& paths;
    std::string name;                 // of the staged copy in the work folder
    Descriptor file;                  // the item itself while it is a single file not yet written
    std::vector<std::string> folders; // made in the staged copy, relative to it, in order
    std::string replacedName;         // where what stood in the item's place went

    // How the new item went into its place, so that it can be taken out again.
    enum class Placed
    {
        intoEmptyPlace,
        byExchange,
        besideSetAside
    } placed = Placed::intoEmptyPlace;

    Outcome cannotReplace (int error) const
    {
        return failedWith (error, "could not replace " + toText (paths.item));
    }

    Outcome place (int folder)
    {
        const auto item = paths.itemName.c_str();
        struct stat st;
        if (fstatat (folder, item, &st, AT_SYMLINK_NOFOLLOW) != 0)
        {
            if (errno != ENOENT)
                return cannotReplace (errno);
            if (renameat (work, name.c_str(), folder, item) != 0)
                return cannotReplace (errno);
            name.clear();
            placed = Placed::intoEmptyPlace;
            return Outcome::ok();
        }

        // One atomic step: hosts see either the old item or the new one.
        if (syscall (SYS_renameat2, work, name.c_str(), folder, item, RENAME_EXCHANGE) == 0)
        {
            replacedName = std::exchange (name, {});
            placed = Placed::byExchange;
            return Outcome::ok();
        }

        const int error = errno;
        if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
            return cannotReplace (error);

        // No exchange on this file system: set the old item aside, then rename the new one in.
        auto aside = unusedHiddenName (work, paths.itemName, "old");
        if (renameat (folder, item, work, aside.c_str()) != 0)
            return cannotReplace (errno);
        if (renameat (work, name.c_str(), folder, item) != 0)
        {
            const int renameError = errno;
            renameat (work, aside.c_str(), folder, item);
            return cannotReplace (renameError);
        }
        name.clear();
        replacedName = std::move (aside);
        placed = Placed::besideSetAside;
        return Outcome::ok();
    }

    // Takes the new item out of its place again, back under a copy's name to be
    // removed, and puts back what stood there. Should that fail too, the next
    // run's clearing finds a set-aside copy to put back, or an old one to remove.
    void putBack (int folder)
    {
        const auto item = paths.itemName.c_str();
        if (placed == Placed::byExchange)
        {
            if (syscall (SYS_renameat2, work, replacedName.c_str(), folder, item, RENAME_EXCHANGE) == 0)
                name = std::exchange (replacedName, {});
            return;
        }

        auto taken = unusedHiddenName (work, paths.itemName, "new");
        if (renameat (folder, item, work, taken.c_str()) != 0)
            return;
        name = std::move (taken);
        if (placed == Placed::besideSetAside && renameat (work, replacedName.c_str(), folder, item) == 0)
            replacedName.clear();
    }

    // Creates the folders of a path relative to the staged item, which exists.
    int makeFoldersBelow (const std::string& relative)
    {
        for (size_t end = 0; end != std::string::npos;)
        {
            end = relative.find ('/', end + 1);
            const auto folder = join (name, relative.substr (0, end));
            if (mkdirat (work, folder.c_str(), 0777) == 0)
            {
                folders.push_back (relative.substr (0, end));
                continue;
            }
            const int error = errno;
            struct stat st;
            if (error != EEXIST || fstatat (work, folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return error;
            if (!S_ISDIR (st.st_mode))
                return ENOTDIR;
        }
        return 0;
    }
};

//==============================================================================
// Takes the item out of its place under a copy's name in aside (the work
// folder, or the install folder itself), durably, and then removes the copy.
// Hosts see the item vanish at once, never half removed, and after a power cut
// it is either whole or gone. Once it has left its place the run has done its
// job: a copy that resists removal only earns a note, since no host sees it,
// and the next clearing tries again.
Outcome takeOut (int folder, int aside, const std::string& asidePath, const ItemPaths& paths)
{
    const auto cannotRemove = [&] (int error)
    { return failedWith (error, "could not remove " + toText (paths.item)); };

    // Beside the item its copy would lie where LV2 hosts look. A file, or a
    // link that hosts would follow, goes at once: that is as sudden as a
    // rename. A folder's manifest is set aside first, so that hosts never load
    // the copy as a second bundle, and goes back should the item stay.
    const Descriptor item (aside == folder ? openFolderAt (folder, paths.itemName) : -1);
    if (aside == folder && !item)
    {
        // A folder that cannot be opened cannot lose its manifest: it stays.
        if (errno != ENOTDIR && errno != ELOOP)
            return cannotRemove (errno);
        if (unlinkat (folder, paths.itemName.c_str(), 0) != 0)
            return cannotRemove (errno);
        if (const int error = flush (folder))
            return cannotRemove (error);
        return Outcome::ok();
    }
    std::string manifest;
    struct stat st;
    if (item && fstatat (item.get(), lv2Manifest, &st, AT_SYMLINK_NOFOLLOW) == 0)
    {
        manifest = unusedHiddenName (folder, paths.itemName, "manifest");
        if (renameat (item.get(), lv2Manifest, folder, manifest.c_str()) != 0)
            return cannotRemove (errno);
    }
    const auto putBackManifest = [&]
    {
        if (!manifest.empty())
            renameat (folder, manifest.c_str(), item.get(), lv2Manifest);
    };

    const auto gone = unusedHiddenName (aside, paths.itemName, "gone");
    if (renameat (folder, paths.itemName.c_str(), aside, gone.c_str()) != 0)
    {
        const int error = errno;
        putBackManifest();
        return cannotRemove (error);
    }
    if (const int error = flush (folder))
    {
        renameat (aside, gone.c_str(), folder, paths.itemName.c_str());
        putBackManifest();
        return cannotRemove (error);
    }

    const auto leftBehind = [] (const std::string& copy, int error)
    { return Outcome::ok ("its copy " + toText (copy) + " could not be removed yet: " + errnoText (error)); };
    const int manifestError = manifest.empty() ? 0 : removeTreeAt (folder, manifest);
    if (const int error = removeTreeAt (aside, gone))
        return leftBehind (join (asidePath, gone), error);
    if (manifestError != 0)
        return leftBehind (join (paths.folder, manifest), manifestError);
    return Outcome::ok();
}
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

    // A folder that is not there yet has nothing to clear; it is made once the archive has been read.
    FolderTurn turn;
    if (const int error = turn.take (paths.folder); error == 0)
        turn.clearLeftovers (paths);
    else if (error == EWOULDBLOCK)
        return inUse (paths.folder);

    ZipArchive archive;
    if (auto result = archive.read (archiveData, archiveSize, paths.itemName); result.failed())
        return Outcome::fail (Problem::damagedArchive, result.getErrorMessage());

    if (const int error = makeFolders (paths.folder))
        return failedWith (error, "could not create install folder " + toText (paths.folder));

    if (!turn.isTaken())
    {
        if (const int error = turn.take (paths.folder))
            return error == EWOULDBLOCK ? inUse (paths.folder) : cannotWrite (paths.item, error);
        turn.clearLeftovers (paths);
    }

    if (auto result = turn.makeWorkFolder ([&] (int error) { return cannotWrite (paths.item, error); });
        result.failed())
        return result;
    const int work = turn.workFolder();

    std::string replaced;
    {
        StagedItem staged (work, paths);
        if (auto result = staged.create (archive.itemIsFolder()); result.failed())
            return result;
        if (auto result = staged.unpack (archive); result.failed())
            return result;
        if (auto result = staged.swapIn (turn.installFolder(), replaced); result.failed())
            return result;
    }

    // The new item is in place and on the disk: the run has done its job. An
    // old copy that resists removal stays in the work folder, where no host
    // looks, and the next run tries again.
    if (!replaced.empty())
        if (const int error = removeHidden (work, replaced))
            return Outcome::ok ("could not remove the old copy of " + toText (paths.item) + ": "
                                + errnoText (error));

    return Outcome::ok();
}

Installer::Outcome Installer::uninstall (const juce::File& installFolder, const juce::String& itemName)
{
    ItemPaths paths;
    if (auto result = makeItemPaths (installFolder, itemName, paths); result.failed())
        return result;

    const auto cannotRemove = [&] (int error)
    { return failedWith (error, "could not remove " + toText (paths.item)); };

    FolderTurn turn;
    if (const int error = turn.take (paths.folder))
        return error == ENOENT || error == ENOTDIR ? Outcome::ok()
               : error == EWOULDBLOCK              ? inUse (paths.folder)
                                                   : cannotRemove (error);
    turn.clearLeftovers (paths);

    const int folder = turn.installFolder();
    struct stat st;
    if (fstatat (folder, paths.itemName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Outcome::ok() : cannotRemove (errno);

    // The item's copy goes into the work folder. On a disk too full to make
    // one it goes beside the item, where the clearing finds it as well: a full
    // disk is just when a user removes plug-ins to free some space.
    if (auto made = turn.makeWorkFolder (cannotRemove); made.failed())
        return made.problem == Problem::noSpace ? takeOut (folder, folder, paths.folder, paths) : made;
    return takeOut (folder, turn.workFolder(), turn.workFolderPath(), paths);
}

void Installer::clearLeftovers (const juce::File& installFolder, const juce::String& itemName)
{
    ItemPaths paths;
    if (makeItemPaths (installFolder, itemName, paths).failed())
        return;

    // A window starting while another one installs here never waits: the next run clears.
    FolderTurn turn;
    if (turn.tryTake (paths.folder) == 0)
        turn.clearLeftovers (paths);
}
