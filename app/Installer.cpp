#include "Installer.h"

#include "CopyNames.h"
#include "Descriptor.h"
#include "FolderTurn.h"
#include "ItemPaths.h"
#include "StagedItem.h"
#include "ZipArchive.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

using namespace InstallEngine;

namespace
{
// Another process kept the install folder's lock for the whole wait: another
// window of ours stopped half-way, or anything else that locks the folder.
Outcome inUse (const std::string& folder)
{
    return Outcome::fail (Problem::inUse,
                          "the install folder " + toText (folder) + " is in use by another installer");
}

Outcome cannotRemove (const ItemPaths& paths, int error)
{
    return failedWith (error, "could not remove " + toText (paths.item));
}

// Takes the item out of its place under a copy's name in aside (the work
// folder, or the install folder itself), durably, and then removes the copy.
// Hosts see the item vanish at once, never half removed, and after a power cut
// it is either whole or gone. Once it has left its place the run has done its
// job: a copy that resists removal only earns a note, since no host sees it,
// and the next clearing tries again.
Outcome takeOut (int folder, int aside, const std::string& asidePath, const ItemPaths& paths)
{
    // Beside the item its copy would lie where LV2 hosts look. A file, or a
    // link that hosts would follow, goes at once: that is as sudden as a
    // rename. A folder's manifest is set aside first, so that hosts never load
    // the copy as a second bundle, and goes back should the item stay.
    const Descriptor item (aside == folder ? openFolderAt (folder, paths.itemName) : -1);
    if (aside == folder && !item)
    {
        // A folder that cannot be opened cannot lose its manifest: it stays.
        if (errno != ENOTDIR && errno != ELOOP)
            return cannotRemove (paths, errno);
        if (unlinkat (folder, paths.itemName.c_str(), 0) != 0)
            return cannotRemove (paths, errno);
        if (const int error = flush (folder))
            return cannotRemove (paths, error);
        return Outcome::ok();
    }
    std::string manifest;
    struct stat st;
    if (item && fstatat (item.get(), lv2Manifest, &st, AT_SYMLINK_NOFOLLOW) == 0)
    {
        manifest = unusedCopyName (folder, paths.itemName, "manifest");
        if (renameat (item.get(), lv2Manifest, folder, manifest.c_str()) != 0)
            return cannotRemove (paths, errno);
    }
    const auto putBackManifest = [&]
    {
        if (!manifest.empty())
            renameat (folder, manifest.c_str(), item.get(), lv2Manifest);
    };

    const auto gone = unusedCopyName (aside, paths.itemName, "gone");
    if (renameat (folder, paths.itemName.c_str(), aside, gone.c_str()) != 0)
    {
        const int error = errno;
        putBackManifest();
        return cannotRemove (paths, error);
    }
    if (const int error = flush (folder))
    {
        renameat (aside, gone.c_str(), folder, paths.itemName.c_str());
        putBackManifest();
        return cannotRemove (paths, error);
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
    if (auto result = ItemPaths::of (installFolder, itemName, paths); result.failed())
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
        if (const int error = removeCopy (work, replaced))
            return Outcome::ok ("could not remove the old copy of " + toText (paths.item) + ": "
                                + errnoText (error));

    return Outcome::ok();
}

Installer::Outcome Installer::uninstall (const juce::File& installFolder, const juce::String& itemName)
{
    ItemPaths paths;
    if (auto result = ItemPaths::of (installFolder, itemName, paths); result.failed())
        return result;

    const auto cannot = [&] (int error) { return cannotRemove (paths, error); };

    FolderTurn turn;
    if (const int error = turn.take (paths.folder))
        return error == ENOENT || error == ENOTDIR ? Outcome::ok()
               : error == EWOULDBLOCK              ? inUse (paths.folder)
                                                   : cannot (error);
    turn.clearLeftovers (paths);

    const int folder = turn.installFolder();
    struct stat st;
    if (fstatat (folder, paths.itemName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Outcome::ok() : cannot (errno);

    // The item's copy goes into the work folder. On a disk too full to make
    // one it goes beside the item, where the clearing finds it as well: a full
    // disk is just when a user removes plug-ins to free some space.
    if (auto made = turn.makeWorkFolder (cannot); made.failed())
        return made.problem == Problem::noSpace ? takeOut (folder, folder, paths.folder, paths) : made;
    return takeOut (folder, turn.workFolder(), turn.workFolderPath(), paths);
}

void Installer::clearLeftovers (const juce::File& installFolder, const juce::String& itemName)
{
    ItemPaths paths;
    if (ItemPaths::of (installFolder, itemName, paths).failed())
        return;

    // A window starting while another one installs here never waits: the next run clears.
    FolderTurn turn;
    if (turn.tryTake (paths.folder) == 0)
        turn.clearLeftovers (paths);
}
