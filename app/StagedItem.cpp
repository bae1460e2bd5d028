#include "StagedItem.h"

#include "CopyNames.h"
#include "ZipArchive.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <utility>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace InstallEngine
{
namespace
{
    using Bytes = const uint8_t*;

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
} // namespace

StagedItem::StagedItem (int workFolder, const ItemPaths& itemPaths)
    : work (workFolder)
    , paths (itemPaths)
{
}

StagedItem::~StagedItem()
{
    if (!name.empty())
        removeTreeAt (work, name);
}

Outcome StagedItem::create (bool isFolder)
{
    for (;;)
    {
        auto candidate = copyName (paths.itemName, "new");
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

Outcome StagedItem::unpack (const ZipArchive& archive)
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

Outcome StagedItem::swapIn (int folder, std::string& replaced)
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

Outcome StagedItem::cannotReplace (int error) const
{
    return failedWith (error, "could not replace " + toText (paths.item));
}

Outcome StagedItem::place (int folder)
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
    auto aside = unusedCopyName (work, paths.itemName, "old");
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
void StagedItem::putBack (int folder)
{
    const auto item = paths.itemName.c_str();
    if (placed == Placed::byExchange)
    {
        if (syscall (SYS_renameat2, work, replacedName.c_str(), folder, item, RENAME_EXCHANGE) == 0)
            name = std::exchange (replacedName, {});
        return;
    }

    auto taken = unusedCopyName (work, paths.itemName, "new");
    if (renameat (folder, item, work, taken.c_str()) != 0)
        return;
    name = std::move (taken);
    if (placed == Placed::besideSetAside && renameat (work, replacedName.c_str(), folder, item) == 0)
        replacedName.clear();
}

// Creates the folders of a path relative to the staged item, which exists.
int StagedItem::makeFoldersBelow (const std::string& relative)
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
} // namespace InstallEngine
