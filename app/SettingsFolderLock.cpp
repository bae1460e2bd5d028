#include "SettingsFolderLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SettingsFolderLock::SettingsFolderLock (const juce::File& folder, int maxWaitMs)
{
    // Not inherited: the folder chooser and the browser are started from this process.
    fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, maxWaitMs);

    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            lockState = State::held;
            return;
        }

        if (errno == EINTR)
            continue;

        if (errno != EWOULDBLOCK)
            break;

        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            lockState = State::busy;
            break;
        }

        juce::Thread::sleep (1);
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
