#pragma once

// An exclusive advisory lock (flock) on an open file or folder whose wait is
// bounded: everything runs on the message thread, and a process that hangs, or
// is stopped, while it holds the lock must not hang this program too. Any
// account that can open the folder can take that lock.
namespace BoundedLock
{
// How long we wait for another process: far longer than any of our own
// holds the lock, short enough to leave the window responsive soon after.
constexpr int usualWaitMs = 3000;

// Returns 0 once the lock is held, EWOULDBLOCK when another process kept it
// for the whole wait (at once for a wait of 0), or the errno with which the
// file system refused the lock.
int take (int fd, int maxWaitMs);
} // namespace BoundedLock
