/*
 * Makes a forked child open the folder, take flock LOCK_EX on it, report 0 or the errno over the
 * ready pipe, and then block on the release pipe. The constructor waits for that report, so the
 * lock is held once it returns. The destructor closes the release end, which ends the child's
 * read, and reaps it; the lock goes with the child's descriptor.
 */
#include "LockHolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

LockHolder::LockHolder (const juce::File& folder)
{
    const std::string path = folder.getFullPathName().toStdString();
    int ready[2], release[2];
    if (pipe2 (ready, O_CLOEXEC) != 0)
    {
        whyNot = "no pipes";
        return;
    }
    if (pipe2 (release, O_CLOEXEC) != 0)
    {
        close (ready[0]);
        close (ready[1]);
        whyNot = "no pipes";
        return;
    }

    pid = fork();
    if (pid == 0)
    {
        // Only calls that are safe in the child of a process with threads.
        close (ready[0]);
        close (release[1]);
        const int fd = open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int error = fd >= 0 && flock (fd, LOCK_EX) == 0 ? 0 : errno;
        (void) !write (ready[1], &error, sizeof (error));
        close (ready[1]);
        char byte;
        while (read (release[0], &byte, 1) < 0 && errno == EINTR)
        {
        }
        _exit (0);
    }

    close (ready[1]);
    close (release[0]);
    releaseEnd = release[1];
    // ECHILD remains when the child ends before writing its report, giving a short read.
    int error = ECHILD;
    if (pid < 0)
        error = errno;
    else if (read (ready[0], &error, sizeof (error)) != (ssize_t) sizeof (error))
        error = ECHILD;
    close (ready[0]);
    if (error != 0)
        whyNot = "the other process could not lock " + path + ": " + std::strerror (error);
}

LockHolder::~LockHolder()
{
    // Closing the write end is the only release signal: the child's read then returns 0.
    close (releaseEnd);
    if (pid > 0)
        while (waitpid (pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
}
