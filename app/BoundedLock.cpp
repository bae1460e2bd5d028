/*
 * Takes an exclusive flock by trying without blocking once a millisecond until it is held,
 * refused, or past its deadline.
 */
#include "BoundedLock.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <chrono>
#include <sys/file.h>

int BoundedLock::take (int fd, int maxWaitMs)
{
    // Polled: flock itself would wait without limit.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (0, maxWaitMs));

    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            return 0;

        const int error = errno;
        if (error == EINTR)
            continue;
        // Any other error ends the wait at once.
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            return error;

        juce::Thread::sleep (1);
    }
}
