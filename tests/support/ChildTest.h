#pragma once

#include <juce_core/juce_core.h>

// One test of this very program run in a child process of its own: the parent
// test starts a disabled test by its full name ("DISABLED_Suite.Name"), hands
// it what it needs in the environment and reads back its output.

// The command that runs just that one test in this program.
juce::StringArray childTestCommand (const juce::String& fullName);

// The command run through env with extra variables ("NAME=value").
juce::StringArray withEnvironment (const juce::StringArray& variables, const juce::StringArray& command);

// A variable of this process's environment, empty when unset: how a child
// test reads what its parent handed it.
juce::String environment (const char* name);

struct ChildResult
{
    int exitCode = -1;
    juce::String output; // standard output and error together

    // The one test ran and passed.
    bool passed() const;

    // The value of the child's report line "kestrix: NAME VALUE".
    juce::String report (const juce::String& name) const;
};

// Starts a command and waits for it; exit code -1 when it cannot start.
// waitMs bounds the wait for its end once its output has ended (-1: none).
ChildResult runChild (const juce::StringArray& command, int waitMs = -1);

// Reads a started child's output to its end, then waits for it likewise.
ChildResult finishChild (juce::ChildProcess& child, int waitMs = -1);
