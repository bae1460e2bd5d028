/*
 * Runs body in a forked child that waits to start, attaches strace to it with posix_spawnp, reads
 * strace's stderr until the attach is reported, and only then lets the child start. Any failure
 * along the way is kept in whyNot and reported by finish in place of a result. finish reaps the
 * child and then strace, and tells a clean end, a SIGKILL and any other status apart.
 */
#include "TracedChild.h"

#include "FileTree.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// Searches from the last line back, because strace ends a call that never returned (the process
// died inside it) with "= ?".
std::string lastKilledCall (const juce::File& log)
{
    juce::StringArray lines;
    log.readLines (lines);
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].trimEnd().endsWith ("= ?"))
            return lines[i].trimEnd().toStdString();
    return "(not logged)";
}
} // namespace

TracedChild::TracedChild (const std::vector<std::string>& straceOptions, const juce::File& logFile,
                          const std::function<std::string()>& body)
    : child (body, true)
    , log (logFile)
{
    // The fork failed, and finishing the child yields the reason as its text.
    if (!child.forked())
    {
        whyNot = child.finish().text;
        return;
    }

    // Made after the fork, so that only strace holds its writing end.
    int pipeEnds[2];
    if (pipe2 (pipeEnds, O_CLOEXEC) != 0)
    {
        whyNot = "no pipes";
        return;
    }
    // Only the reading end is kept; strace inherits the writing end as its stderr.
    straceErrors = pipeEnds[0];

    const auto pid = std::to_string (child.processId());
    // With -o, the trace goes to the log file, so the pipe carries only strace's own messages.
    std::vector<std::string> arguments{ "strace", "-o", path (log), "-y", "-s", "16", "-e", "signal=none" };
    arguments.insert (arguments.end(), straceOptions.begin(), straceOptions.end());
    arguments.insert (arguments.end(), { "-p", pid });
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // strace gets /dev/null for stdin and stdout; its stderr is the pipe.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 2);
    const int spawned = posix_spawnp (&tracer, "strace", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // Once the parent drops its copy, a read returns end of file as soon as strace exits instead
    // of blocking.
    close (pipeEnds[1]);
    if (spawned != 0)
    {
        tracer = -1;
        whyNot = "cannot start strace: " + std::string (std::strerror (spawned));
        return;
    }

    // strace reports the attach once the child is held: from then on it sees every call.
    char buffer[256];
    // Reads are retried after EINTR; end of file or any other error stops the wait.
    while (errors.find (" attached") == std::string::npos)
    {
        const auto got = read (straceErrors, buffer, sizeof (buffer));
        if (got > 0)
            errors.append (buffer, (size_t) got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    // Without an attach the child is never started, so finish ends it without body having run.
    if (errors.find (" attached") == std::string::npos)
        whyNot = "strace cannot attach here: " + errors;
    else
        child.start();
}

TracedChild::~TracedChild()
{
    // Reaps the child and strace even when a test never calls finish.
    if (!finished)
        finish();
}

TracedChild::Ending TracedChild::finish()
{
    finished = true;

    // Not started, the child ends without running body.
    const auto ending = child.finish();
    const int status = ending.status;
    // tracer is positive only after a successful spawn, and strace exits once its traced child has
    // ended.
    if (tracer > 0)
    {
        int tracerStatus = 0;
        waitpid (tracer, &tracerStatus, 0);
        tracer = -1;
    }
    if (straceErrors >= 0)
    {
        errors += readAll (straceErrors);
        close (straceErrors);
        straceErrors = -1;
    }

    Ending result;
    // Setup problems come first; a SIGKILL counts as a kill from injection; only exit status 0
    // returns body's text, and any other status is reported along with strace's messages.
    if (!whyNot.empty())
        result.problem = whyNot;
    else if (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL)
        result = { true, {}, lastKilledCall (log), {} };
    else if (WIFEXITED (status) && WEXITSTATUS (status) == 0)
        result.text = ending.text;
    else
        result.problem = "the run ended with status " + std::to_string (status) + "; strace: " + errors;
    return result;
}

// For example, with unlinkat, 2 and no exchange, this returns -e trace=?unlinkat,?renameat2, then
// -e inject=?unlinkat:signal=SIGKILL:when=2, then -e inject=?renameat2:error=EINVAL; with an empty
// killAt and the exchange, it returns only -e trace=none.
std::vector<std::string> TracedChild::killOptions (const std::string& killAt, int n, bool exchange)
{
    std::string traced = "trace=";
    std::vector<std::string> options;
    if (!killAt.empty())
    {
        traced += "?" + killAt;
        options = { "-e", "inject=?" + killAt + ":signal=SIGKILL:when=" + std::to_string (n) };
    }
    if (!exchange)
    {
        traced += traced == "trace=" ? "?renameat2" : ",?renameat2";
        options.insert (options.end(), { "-e", "inject=?renameat2:error=EINVAL" });
    }
    // The trace filter goes ahead of the inject options.
    options.insert (options.begin(), { "-e", traced == "trace=" ? "trace=none" : traced });
    return options;
}
