#include "WholeFileWrite.h"

#include "Descriptor.h"
#include "KeptAttributes.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace
{
// The folder that holds the target, opened once so that every step below works
// in that same folder even if its path changes meanwhile.
Descriptor folderOf (const juce::File& target)
{
    return Descriptor (::open (target.getParentDirectory().getFullPathName().toRawUTF8(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Our temporary files' names: hidden, saying whose they are, and unlike the
// framework's ("KestrixSettings_temp1a2b3c4d.txt"), which the maker's other
// installers write through, so that clearing ours never takes one of theirs.
//   .KestrixSettings.txt.kestrix-new-0123456789abcdef
constexpr size_t suffixLength = 16;

std::string temporaryPrefixOf (const juce::File& target)
{
    return "." + target.getFileName().toStdString() + ".kestrix-new-";
}

std::string randomSuffix()
{
    uint64_t bits = 0;

    if (::getrandom (&bits, sizeof (bits), GRND_NONBLOCK) != (ssize_t) sizeof (bits))
        bits = (uint64_t) juce::Random::getSystemRandom().nextInt64();

    char suffix[suffixLength + 1];
    std::snprintf (suffix, sizeof (suffix), "%016" PRIx64, bits);
    return suffix;
}

bool isTemporaryNameOf (const juce::File& target, const std::string& name)
{
    const auto prefix = temporaryPrefixOf (target);

    return name.size() == prefix.size() + suffixLength && name.compare (0, prefix.size(), prefix) == 0
           && name.find_first_not_of ("0123456789abcdef", prefix.size()) == std::string::npos;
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
            name = temporaryPrefixOf (target) + randomSuffix();
            fd = ::openat (folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           mode);

            if (fd < 0 && errno != EEXIST)
                break;
        }
    }

    ~TemporaryInFolder()
    {
        closeFile();

        if (!renamed && !name.empty())
            ::unlinkat (folder.get(), name.c_str(), 0);
    }

    bool opened() const noexcept { return fd >= 0; }
    int descriptor() const noexcept { return fd; }
    const char* fileName() const { return name.c_str(); }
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
    std::string name;
    int fd = -1;
    bool renamed = false;

    JUCE_DECLARE_NON_COPYABLE (TemporaryInFolder)
};

// The rename is on disk only once the folder is.
void syncFolder (const Descriptor& folder)
{
    (void) ::fsync (folder.get());
}
} // namespace

bool WholeFileWrite::replace (const juce::File& target, const juce::MemoryBlock& bytes)
{
    const auto folder = folderOf (target);

    if (!folder)
        return false;

    // The file being replaced, whose access the new one takes over.
    const Descriptor oldFile (::openat (folder.get(), target.getFileName().toRawUTF8(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat old = {};

    if (!oldFile || ::fstat (oldFile.get(), &old) != 0 || !S_ISREG (old.st_mode))
        return false;

    // Readable by nobody else until it carries the old file's access.
    TemporaryInFolder temporary (folder, target, 0600);

    if (!temporary.opened() || !KeptAttributes::carryOver (oldFile.get(), temporary.descriptor(), old)
        || !temporary.writeAndClose (bytes))
        return false;

    if (::renameat (folder.get(), temporary.fileName(), folder.get(), target.getFileName().toRawUTF8()) != 0)
        return false;

    temporary.markRenamed();
    syncFolder (folder);
    return true;
}

WholeFileWrite::Creation WholeFileWrite::createNew (const juce::File& target, const juce::MemoryBlock& bytes)
{
    const auto folder = folderOf (target);

    if (!folder)
        return Creation::failed;

    // The permissions a new file gets from the framework: 0644 less the umask.
    TemporaryInFolder temporary (folder, target, 0644);

    if (!temporary.opened() || !temporary.writeAndClose (bytes))
        return Creation::failed;

    const auto name = target.getFileName();

    if (::renameat2 (folder.get(), temporary.fileName(), folder.get(), name.toRawUTF8(), RENAME_NOREPLACE)
        == 0)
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
        if (::linkat (folder.get(), temporary.fileName(), folder.get(), name.toRawUTF8(), 0) == 0)
        {
            syncFolder (folder);
            return Creation::created;
        }

        if (errno == EEXIST)
            return Creation::alreadyThere;

        // Nor hard links (FAT): a plain rename where the name is free just now.
        struct stat standing = {};
        if (::fstatat (folder.get(), name.toRawUTF8(), &standing, AT_SYMLINK_NOFOLLOW) == 0)
            return Creation::alreadyThere;

        if (errno == ENOENT
            && ::renameat (folder.get(), temporary.fileName(), folder.get(), name.toRawUTF8()) == 0)
        {
            temporary.markRenamed();
            syncFolder (folder);
            return Creation::created;
        }
    }

    return Creation::failed;
}

void WholeFileWrite::removeLeftovers (const juce::File& target)
{
    const auto folder = folderOf (target);
    std::vector<std::string> names;

    if (!folder || listFolder (folder.get(), names) != 0)
        return;

    // Only what this program makes there: a regular file of this user.
    for (const auto& name : names)
    {
        struct stat info = {};

        if (isTemporaryNameOf (target, name)
            && ::fstatat (folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG (info.st_mode) && info.st_uid == ::geteuid())
            ::unlinkat (folder.get(), name.c_str(), 0);
    }
}
