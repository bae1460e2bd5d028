#include "RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

std::optional<RegularFile::Contents> RegularFile::read (const juce::File& file, juce::int64 maxSize)
{
    const auto* path = file.getFullPathName().toRawUTF8();

    // Asked before opening too, since opening some devices already acts on them.
    struct stat before = {};
    if (::stat (path, &before) != 0 || !S_ISREG (before.st_mode))
        return std::nullopt;

    // Non-blocking, so that a pipe put there after the check cannot stall the program.
    const int fd = ::open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;

    Contents contents;
    juce::MemoryOutputStream bytes;
    bool complete = ::fstat (fd, &contents.info) == 0 && S_ISREG (contents.info.st_mode)
                    && contents.info.st_size <= maxSize;

    while (complete)
    {
        // One byte past maxSize at the most, to see a file that grew meanwhile.
        char buffer[8192];
        const auto room = (juce::uint64) (maxSize - (juce::int64) bytes.getDataSize()) + 1;
        const auto count = ::read (fd, buffer, (size_t) std::min<juce::uint64> (sizeof (buffer), room));

        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
        {
            complete = count == 0;
            break;
        }

        bytes.write (buffer, (size_t) count);
        complete = (juce::int64) bytes.getDataSize() <= maxSize;
    }

    ::close (fd);

    if (!complete)
        return std::nullopt;

    contents.bytes = bytes.getMemoryBlock();
    return contents;
}
