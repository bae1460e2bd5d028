#include "SettingsFolderLock.h"

#include "BoundedLock.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

SettingsFolderLock::SettingsFolderLock (const juce::File& folder, int maxWaitMs)
{
    // Not inherited: the folder chooser and the browser are started from this process.
    fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return;

    switch (BoundedLock::take (fd, maxWaitMs))
    {
        case 0:
            lockState = State::held;
            return;
        case EWOULDBLOCK:
            lockState = State::busy;
            break;
        default:
            break;
    }

    ::close (fd);
    fd = -1;
}

SettingsFolderLock::~SettingsFolderLock()
{
    // Closing the folder releases the lock.
    if (fd >= 0)
        ::close (fd);
}
