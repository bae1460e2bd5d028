/*
 * Makes uniquely named folders with mkdtemp and ties one such folder's lifetime to a ScratchFolder
 * object.
 */
#include "ScratchFolder.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

juce::File makeTemporaryFolder (const char* name, const juce::File& base)
{
    // Built on TMPDIR (not on HOME), so a nested home never lands inside the outer one.
    const char* tmp = std::getenv ("TMPDIR");
    // A default File means no base was given; a TMPDIR that is unset or empty falls back to /tmp.
    const juce::File parent =
        base != juce::File()
            ? base
            : juce::File (juce::String::fromUTF8 (tmp != nullptr && *tmp != 0 ? tmp : "/tmp"));
    std::string pattern =
        parent.getChildFile (juce::String (name) + "-XXXXXX").getFullPathName().toStdString();
    // mkdtemp replaces the six trailing X characters in place, so pattern must be mutable and
    // afterwards holds the path that was created.
    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a temporary folder " + pattern);
    return juce::File (juce::String::fromUTF8 (pattern.c_str()));
}

ScratchFolder::ScratchFolder (const juce::File& base)
    : root (makeTemporaryFolder ("kestrix-scratch", base))
{
}

ScratchFolder::~ScratchFolder()
{
    root.deleteRecursively (false);
}
