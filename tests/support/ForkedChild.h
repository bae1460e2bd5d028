#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

// A forked copy of this test process that runs one function and hands back its
// text: for what only a process of its own may do (a mount namespace, a
// seccomp filter) and for runs that are killed part-way.
class ForkedChild
{
public:
    // Forks at once. A held child waits until start(), so that a tracer can
    // attach to it first; any other child runs body straight away.
    ForkedChild (const std::function<std::string()>& body, bool held);
    ~ForkedChild();

    // False when no child could be made; finish() then says why.
    bool forked() const noexcept { return pid > 0; }
    pid_t processId() const noexcept { return pid; }

    // Lets a held child run body. Without it, the child ends without running it.
    void start();

    struct Ending
    {
        int status = -1;  // as waitpid gives it
        std::string text; // body's text, or why there is none
    };

    // Reads the text to its end and waits for the child.
    Ending finish();

private:
    pid_t pid = -1;
    int goEnd = -1, textEnd = -1;
    std::string problem;

    ForkedChild (const ForkedChild&) = delete;
    ForkedChild& operator= (const ForkedChild&) = delete;
};

// Everything read from fd until every writing end is closed.
std::string readAll (int fd);

// Runs body in a forked child process and returns its text. With ownMounts the
// child first gets a mount namespace of its own, so its mounts vanish with it;
// where that is not permitted the text starts with "skip: ".
std::string inChildProcess (bool ownMounts, const std::function<std::string()>& body);

// Gives this process a mount namespace of its own, so that its mounts are seen
// by it and its children alone and vanish with them. Empty when done, else why
// not (starting with "skip: " where that is not permitted).
std::string takeOwnMounts();

bool isSkip (const std::string& report);

// A user who is not root, and a second one, for tests that show what such a
// user meets (among another user's files). Neither needs an account.
constexpr uid_t nobody = 65534;
constexpr uid_t anotherUser = 65533;

// Makes this process, a child process of a test, the user, with a group of the
// same number and no supplementary groups. Empty when done, else a text
// starting with "skip: ".
std::string becomeUser (uid_t user);
