#include "WholeFileWrite.h"

#include "KeptAttributes.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// A descriptor that is closed when it goes.
struct Descriptor
{
    explicit Descriptor (int descriptor)
        : fd (descriptor)
    {
    }

    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }

    const int fd;

    JUCE_DECLARE_NON_COPYABLE (Descriptor)
};

// The folder that holds the target, opened once so that every step below works
// in that same folder even if its path changes meanwhile.
Descriptor folderOf (const juce::File& target)
{
    return Descriptor (::open (target.getParentDirectory().getFullPathName().toRawUTF8(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A temporary file in the folder that is deleted again unless it was renamed.
class TemporaryInFolder
{
public:
    TemporaryInFolder (const Descriptor& f, const juce::File& target, mode_t mode)
        : folder (f)
    {
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
        {
            name = target.getFileNameWithoutExtension() + "_temp"
                   + juce::String::toHexString (juce::Random::getSystemRandom().nextInt())
                   + target.getFileExtension();
            fd = ::openat (folder.fd, name.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           mode);

            if (fd < 0 && errno != EEXIST)
                break;
        }
    }

    ~TemporaryInFolder()
    {
        closeFile();

        if (!renamed && name.isNotEmpty())
            ::unlinkat (folder.fd, name.toRawUTF8(), 0);
    }

    bool opened() const noexcept { return fd >= 0; }
    int descriptor() const noexcept { return fd; }
    const char* fileName() const { return name.toRawUTF8(); }
    void markRenamed() noexcept { renamed = true; }

    // Writes everything and flushes it to disk, then closes the file.
    bool writeAndClose (const juce::MemoryBlock& bytes)
    {
        auto* data = static_cast<const char*> (bytes.getData());
        size_t left = bytes.getSize();

        while (left > 0)
        {
            const auto written = ::write (fd, data, left);

            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;

            data += written;
            left -= (size_t) written;
        }

        return ::fsync (fd) == 0 && closeFile();
    }

private:
    bool closeFile()
    {
        if (fd < 0)
            return true;

        const bool closed = ::close (fd) == 0;
        fd = -1;
        return closed;
    }

    const Descriptor& folder;
    juce::String name;
    int fd = -1;
    bool renamed = false;

    JUCE_DECLARE_NON_COPYABLE (TemporaryInFolder)
};

// The rename is on disk only once the folder is.
void syncFolder (const Descriptor& folder)
{
    (void) ::fsync (folder.fd);
}
} // namespace

bool WholeFileWrite::replace (const juce::File& target, const juce::MemoryBlock& bytes)
{
    const auto folder = folderOf (target);

    if (folder.fd < 0)
        return false;

    // The file being replaced, whose access the new one takes over.
    const Descriptor oldFile (::openat (folder.fd, target.getFileName().toRawUTF8(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat old = {};

    if (oldFile.fd < 0 || ::fstat (oldFile.fd, &old) != 0 || !S_ISREG (old.st_mode))
        return false;

    // Readable by nobody else until it carries the old file's access.
    TemporaryInFolder temporary (folder, target, 0600);

    if (!temporary.opened() || !KeptAttributes::carryOver (oldFile.fd, temporary.descriptor(), old)
        || !temporary.writeAndClose (bytes))
        return false;

    if (::renameat (folder.fd, temporary.fileName(), folder.fd, target.getFileName().toRawUTF8()) != 0)
        return false;

    temporary.markRenamed();
    syncFolder (folder);
    return true;
}

WholeFileWrite::Creation WholeFileWrite::createNew (const juce::File& target, const juce::MemoryBlock& bytes)
{
    const auto folder = folderOf (target);

    if (folder.fd < 0)
        return Creation::failed;

    // The permissions a new file gets from the framework: 0644 less the umask.
    TemporaryInFolder temporary (folder, target, 0644);

    if (!temporary.opened() || !temporary.writeAndClose (bytes))
        return Creation::failed;

    const auto name = target.getFileName();

    if (::renameat2 (folder.fd, temporary.fileName(), folder.fd, name.toRawUTF8(), RENAME_NOREPLACE) == 0)
    {
        temporary.markRenamed();
        syncFolder (folder);
        return Creation::created;
    }

    if (errno == EEXIST)
        return Creation::alreadyThere;

    // File systems without an exclusive rename: a second name for the
    // temporary file, which fails where the name is taken.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
    {
        if (::linkat (folder.fd, temporary.fileName(), folder.fd, name.toRawUTF8(), 0) == 0)
        {
            syncFolder (folder);
            return Creation::created;
        }

        if (errno == EEXIST)
            return Creation::alreadyThere;

        // Nor hard links (FAT): a plain rename where the name is free just now.
        struct stat standing = {};
        if (::fstatat (folder.fd, name.toRawUTF8(), &standing, AT_SYMLINK_NOFOLLOW) == 0)
            return Creation::alreadyThere;

        if (errno == ENOENT && ::renameat (folder.fd, temporary.fileName(), folder.fd, name.toRawUTF8()) == 0)
        {
            temporary.markRenamed();
            syncFolder (folder);
            return Creation::created;
        }
    }

    return Creation::failed;
}
