#pragma once

#include "ForkedChild.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// A forked child that runs body with strace attached from its first step, so
// that a test can kill, stop or fail the calls body makes (strace's inject
// options) and read which calls it made, in order (the log). strace gets the
// options after its own defaults: "-y" (paths beside descriptors), "-s 16"
// and no signal lines; a later "-s" wins.
class TracedChild
{
public:
    TracedChild (const std::vector<std::string>& straceOptions, const juce::File& log,
                 const std::function<std::string()>& body);
    ~TracedChild();

    // Empty while body runs under strace, else why it does not.
    const std::string& problem() const noexcept { return whyNot; }
    pid_t processId() const noexcept { return child.processId(); }

    struct Ending
    {
        bool killed = false;
        std::string text;     // body's text, when it completed
        std::string killedAt; // the call it died on, as strace logged it
        std::string problem;  // body could not be run to its end under strace
    };

    // Waits for the child and for strace.
    Ending finish();

    // Options that kill the child on entering the n-th call named killAt,
    // before that call takes effect (none when killAt is empty), and, without
    // the exchange, make every renameat2 fail as on a file system that lacks
    // it. Calls are given with "?", so one this machine lacks kills nothing.
    static std::vector<std::string> killOptions (const std::string& killAt, int n, bool exchange);

private:
    ForkedChild child;
    juce::File log;
    pid_t tracer = -1;
    int straceErrors = -1;
    std::string errors, whyNot;
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE (TracedChild)
};
