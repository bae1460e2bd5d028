/*
 * Folder-relative file operations: listing a folder, opening a sub-folder without following links,
 * fsync with retries, removing a whole tree depth first, and creating a path's folders from the
 * top down. Each returns 0 or an errno, and a removal goes on after an error, so that as much as
 * possible is removed, reporting only the first error.
 */
#include "Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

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

namespace InstallEngine
{
int openFolderAt (int folder, const std::string& name)
{
    return openat (folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int flush (int fd)
{
    // Retried while a signal interrupts it.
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

int removeTreeAt (int folder, const std::string& name)
{
    struct stat st;
    // A name already gone counts as removed.
    if (fstatat (folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;

    if (!S_ISDIR (st.st_mode))
        return unlinkat (folder, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;

    int firstError = 0;
    {
        const Descriptor inside (openFolderAt (folder, name));
        std::vector<std::string> children;
        // When the folder can't be opened or listed, no children are removed, but the folder
        // itself is still tried below.
        firstError = inside ? listFolder (inside.get(), children) : errno;
        // A manifest goes first, so that a removal cut short or stopped by
        // something that resists never leaves a half bundle that hosts load.
        std::stable_partition (children.begin(), children.end(),
                               [] (const std::string& child) { return child == lv2Manifest; });
        for (const auto& child : children)
            if (const int error = removeTreeAt (inside.get(), child); error != 0 && firstError == 0)
                firstError = error;
    }

    // Fails if anything inside remained; that error is kept only when nothing failed earlier.
    if (unlinkat (folder, name.c_str(), AT_REMOVEDIR) != 0 && firstError == 0)
        firstError = errno;
    return firstError;
}

int makeFolders (const std::string& path)
{
    struct stat st;
    if (stat (path.c_str(), &st) == 0)
        return S_ISDIR (st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;

    const auto slash = path.find_last_of ('/');
    // For "/a/b" the parent is "/a"; for "/a" the slash is at 0, the parent is "/" and no
    // recursion is needed; a name without a slash has no parent to create or flush.
    const auto parent = slash == 0 ? std::string ("/") : path.substr (0, slash);
    if (slash != std::string::npos && slash > 0)
        if (const int error = makeFolders (parent))
            return error;

    if (mkdir (path.c_str(), 0777) != 0)
    {
        const int error = errno;
        // Another process may have created it between the stat and mkdir.
        if (error == EEXIST && stat (path.c_str(), &st) == 0)
            return S_ISDIR (st.st_mode) ? 0 : ENOTDIR;
        return error;
    }
    if (slash == std::string::npos)
        return 0;
    // Flushing the parent makes the new folder's name durable.
    const Descriptor parentFolder (::open (parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return parentFolder ? flush (parentFolder.get()) : errno;
}
} // namespace InstallEngine
