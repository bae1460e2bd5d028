#include "FolderTurn.h"

#include "BoundedLock.h"
#include "CopyNames.h"

#include <cerrno>
#include <fcntl.h>

namespace InstallEngine
{
namespace
{
    bool onlyWeMayChange (const struct stat& st)
    {
        // With an access control list, the group bits are its mask: they show
        // whether any named user or group may write.
        return S_ISDIR (st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
    }
} // namespace

FolderTurn::~FolderTurn()
{
    if (work)
    {
        work.reset();
        unlinkat (folder.get(), workFolderName, AT_REMOVEDIR);
    }
}

int FolderTurn::take (const std::string& path)
{
    return open (path, BoundedLock::usualWaitMs);
}

int FolderTurn::tryTake (const std::string& path)
{
    return open (path, 0);
}

void FolderTurn::clearLeftovers (const ItemPaths& paths)
{
    std::vector<std::string> beside, inWork, names;
    listFolder (folder.get(), names);
    for (const auto& name : names)
    {
        std::string itemName, kind;
        if (parseCopyName (name, itemName, kind) && itemName == paths.itemName)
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
        removeCopy (folder.get(), name);
    for (const auto& name : inWork)
        removeCopy (work.get(), name);
}

Outcome FolderTurn::makeWorkFolder (const std::function<Outcome (int error)>& cannot)
{
    const char* refused = nullptr;
    const int error = work ? 0 : openWork (true, refused);
    if (error == 0)
        return Outcome::ok();
    if (refused == nullptr)
        return cannot (error);
    return failedWith (error,
                       "could not use the work folder " + toText (workFolderPath()) + ", which " + refused);
}

std::string FolderTurn::workFolderPath() const
{
    return join (folderPath, workFolderName);
}

int FolderTurn::open (const std::string& path, int maxWaitMs)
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

// Opens what stands at the work folder's name into work when it is ours alone
// to change (see makeWorkFolder), making the folder first when asked to.
// Returns 0 or the errno met; refused then says what is wrong with a folder
// that stays there.
int FolderTurn::openWork (bool create, const char*& refused)
{
    // The folder is judged by what was opened, never by its name, which
    // may change meanwhile; one that cannot be opened, by what its name shows.
    Descriptor found (openFolderAt (folder.get(), workFolderName));
    const int openError = found ? 0 : errno;
    struct stat st;
    if (found ? fstat (found.get(), &st) != 0
              : openError != EACCES || fstatat (folder.get(), workFolderName, &st, AT_SYMLINK_NOFOLLOW) != 0)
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
// folder shared with the sticky bit (mode 1777) only the entry's owner, the
// folder's owner and root may.
bool FolderTurn::mayTakeOut (const struct stat& entry) const
{
    struct stat st;
    return fstat (folder.get(), &st) != 0 || (st.st_mode & S_ISVTX) == 0 || entry.st_uid == geteuid()
           || st.st_uid == geteuid() || geteuid() == 0;
}

// Moves each set-aside copy whose item is missing back into the item's place,
// and drops it from names.
void FolderTurn::putBackSetAside (int from, std::vector<std::string>& names)
{
    for (auto it = names.begin(); it != names.end();)
    {
        std::string itemName, kind;
        struct stat st;
        if (parseCopyName (*it, itemName, kind) && kind == "old"
            && fstatat (folder.get(), itemName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT
            && renameat (from, it->c_str(), folder.get(), itemName.c_str()) == 0)
            it = names.erase (it);
        else
            ++it;
    }
}

// Moves a manifest that an uninstall set aside back into its item when the
// item is there without one, and drops it from names; otherwise it goes with
// the other copies.
void FolderTurn::putBackManifest (const ItemPaths& paths, std::vector<std::string>& names)
{
    const Descriptor item (openFolderAt (folder.get(), paths.itemName));
    struct stat st;
    if (!item || fstatat (item.get(), lv2Manifest, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return;

    for (auto it = names.begin(); it != names.end(); ++it)
    {
        std::string itemName, kind;
        if (parseCopyName (*it, itemName, kind) && kind == "manifest"
            && renameat (folder.get(), it->c_str(), item.get(), lv2Manifest) == 0)
        {
            names.erase (it);
            return;
        }
    }
}
} // namespace InstallEngine
