/*
 * Helps reruns of a single gtest test in a child copy of this executable. childTestCommand builds
 * that command, withEnvironment prefixes it with env and variable assignments, and runChild starts
 * it and collects its output and exit code. ChildResult then decides whether it passed and
 * extracts named report lines.
 */
#include "ChildTest.h"

#include <cstdlib>

juce::StringArray childTestCommand (const juce::String& fullName)
{
    // Disabled tests are allowed to run, so a test kept disabled in normal runs can be launched on
    // its own in the child.
    return { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
             "--gtest_also_run_disabled_tests", "--gtest_filter=" + fullName };
}

juce::StringArray withEnvironment (const juce::StringArray& variables, const juce::StringArray& command)
{
    // Produces "env NAME=value ... command ...", which sets the variables for the child only.
    juce::StringArray arguments{ "env" };
    arguments.addArray (variables);
    arguments.addArray (command);
    return arguments;
}

juce::String environment (const char* name)
{
    const char* value = std::getenv (name);
    return juce::String::fromUTF8 (value != nullptr ? value : "");
}

bool ChildResult::passed() const
{
    // Both a zero exit code and gtest's one-test pass summary are required.
    return exitCode == 0 && output.contains ("[  PASSED  ] 1 test.");
}

juce::String ChildResult::report (const juce::String& name) const
{
    // Returns the text after the first line that starts with the tag prefix, the name and a space.
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("kestrix: " + name + " "))
            return line.fromFirstOccurrenceOf ("kestrix: " + name + " ", false, false);
    return "(no report " + name + ")";
}

ChildResult runChild (const juce::StringArray& command, int waitMs)
{
    juce::ChildProcess child;
    // If the process cannot start, a default-constructed ChildResult is returned.
    if (!child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};
    return finishChild (child, waitMs);
}

ChildResult finishChild (juce::ChildProcess& child, int waitMs)
{
    ChildResult result;
    // Output is read to the end before waiting on the process; the exit code is read after the
    // wait.
    result.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (waitMs);
    result.exitCode = (int) child.getExitCode();
    return result;
}
