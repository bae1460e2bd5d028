/*
 * Fork-based helpers that run test code in a process of its own. ForkedChild makes close-on-exec
 * pipes: text carries body's result back, and for a held child go lets the parent release it while
 * ready lets the parent wait until the child has closed its unused ends. The parent drains text
 * and reaps the child in finish, which the destructor calls while any end is open; the child
 * leaves only through _exit, with 0 on success, 2 when never released, 3 when the text cannot be
 * written and 4 on an exception. inChildProcess, takeOwnMounts and becomeUser build namespaces and
 * user switches on this.
 */
#include "ForkedChild.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// writev, so that a test that kills the child at its N-th write never counts the text.
bool writeAll (int fd, const std::string& text)
{
    // A partial write resumes from the offset already done.
    for (size_t done = 0; done < text.size();)
    {
        iovec part{ const_cast<char*> (text.data() + done), text.size() - done };
        const auto written = writev (fd, &part, 1);
        // An interrupted call is retried; zero or any other error gives false, so the child exits
        // with 3.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += (size_t) written;
    }
    return true;
}

[[noreturn]] void runInChild (int goEnd, int textEnd, const std::function<std::string()>& body)
{
    if (goEnd >= 0)
    {
        // Allows a tracer to attach even where only ancestors may trace.
        prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        char byte = 0;
        // Blocks until the parent writes a byte; when the parent closes go without writing, read
        // returns 0 and body never runs.
        if (read (goEnd, &byte, 1) != 1)
            _exit (2);
    }

    std::string text;
    try
    {
        text = body();
    }
    catch (const std::exception& e)
    {
        // The exception's message travels over the text pipe so the parent sees why; an exception
        // of any other type exits 4 with no text.
        writeAll (textEnd, std::string ("exception in the child process: ") + e.what());
        _exit (4);
    }
    catch (...)
    {
        _exit (4);
    }
    // _exit skips destructors and exit handlers copied from the parent, such as the test
    // framework's.
    _exit (writeAll (textEnd, text) ? 0 : 3);
}
} // namespace

std::string readAll (int fd)
{
    std::string text;
    char buffer[4096];
    for (;;)
    {
        // Reads until end of file, retries on EINTR, and on any other error returns what it has so
        // far.
        const auto got = read (fd, buffer, sizeof (buffer));
        if (got > 0)
            text.append (buffer, (size_t) got);
        else if (got == 0 || errno != EINTR)
            return text;
    }
}

ForkedChild::ForkedChild (const std::function<std::string()>& body, bool held)
{
    int go[2] = { -1, -1 }, ready[2] = { -1, -1 }, text[2] = { -1, -1 };
    // go and ready are made only for a held child; short-circuiting stops at the first failure,
    // leaving later ends at -1.
    if ((held && (pipe2 (go, O_CLOEXEC) != 0 || pipe2 (ready, O_CLOEXEC) != 0))
        || pipe2 (text, O_CLOEXEC) != 0)
    {
        problem = "no pipes: " + std::string (std::strerror (errno));
        // Any prefix of the six ends may exist, and unmade ones are still -1.
        for (const int fd : { go[0], go[1], ready[0], ready[1], text[0], text[1] })
            if (fd >= 0)
                close (fd);
        return;
    }

    pid = fork();
    // errno is saved at once because the closes that follow may overwrite it.
    const int forkError = errno;
    if (pid == 0)
    {
        // Keeps only the ends it uses, so that it sees the parent close the other
        // end of go. Its last close tells the parent it is done closing, so that a
        // tracer attached after that counts none of these calls.
        close (text[0]);
        if (held)
        {
            close (go[1]);
            close (ready[0]);
            close (ready[1]);
        }
        // For a child that is not held go[0] is -1, so runInChild runs body without waiting.
        runInChild (go[0], text[1], body);
    }

    // The parent must drop its write end, else readAll would never see end of file.
    close (text[1]);
    textEnd = text[0];
    if (held)
    {
        close (go[0]);
        close (ready[1]);
        // Nothing is ever written to ready; readAll returns once the child's last copy of ready[1]
        // is closed, which needs the parent's own copy closed first.
        readAll (ready[0]);
        close (ready[0]);
        goEnd = go[1];
    }
    if (pid < 0)
        problem = "cannot fork: " + std::string (std::strerror (forkError));
}

ForkedChild::~ForkedChild()
{
    if (goEnd >= 0 || textEnd >= 0)
        finish();
}

void ForkedChild::start()
{
    if (goEnd >= 0)
    {
        (void) !write (goEnd, "g", 1);
        close (goEnd);
        goEnd = -1;
    }
}

ForkedChild::Ending ForkedChild::finish()
{
    // Closing go unwritten lets a held child that was never started exit 2, so waiting below
    // cannot hang on it.
    if (goEnd >= 0)
        close (goEnd);
    goEnd = -1;

    Ending ending;
    if (textEnd >= 0)
    {
        ending.text = readAll (textEnd);
        close (textEnd);
        textEnd = -1;
    }
    if (pid > 0)
    {
        // waitpid is retried on EINTR; status stays -1 when there was no child.
        while (waitpid (pid, &ending.status, 0) < 0 && errno == EINTR)
        {
        }
        pid = -1;
    }
    if (!problem.empty())
        ending.text = problem;
    return ending;
}

std::string inChildProcess (bool ownMounts, const std::function<std::string()>& body)
{
    ForkedChild child (
        [&]() -> std::string
        {
            if (ownMounts)
                if (auto problem = takeOwnMounts(); !problem.empty())
                    return problem;
            return body();
        },
        false);

    const auto ending = child.finish();
    // A signal or any non-zero exit discards the text and reports failure.
    if (!WIFEXITED (ending.status) || WEXITSTATUS (ending.status) != 0)
        return "the child process failed";
    return ending.text;
}

std::string takeOwnMounts()
{
    if (unshare (CLONE_NEWNS) != 0)
        return "skip: unshare -m is not permitted here (" + std::string (std::strerror (errno)) + ")";
    // unshare copies the mount table, but shared propagation could still pass new mounts back;
    // making "/" private recursively stops that.
    if (mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "cannot make the mounts private: " + std::string (std::strerror (errno));
    return {};
}

bool isSkip (const std::string& report)
{
    return report.rfind ("skip: ", 0) == 0;
}

std::string becomeUser (uid_t user)
{
    // Groups, then gid, then uid: once the uid is no longer root the process may no longer change
    // its groups.
    if (setgroups (0, nullptr) != 0 || setresgid (user, user, user) != 0 || setresuid (user, user, user) != 0)
        return "skip: cannot run as user " + std::to_string (user) + ": " + std::strerror (errno);
    return {};
}
