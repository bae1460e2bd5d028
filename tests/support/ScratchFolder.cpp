#include "ScratchFolder.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

juce::File makeTemporaryFolder (const char* name)
{
    // Built on TMPDIR (not on HOME), so a nested home never lands inside the outer one.
    const char* tmp = std::getenv ("TMPDIR");
    const juce::File base (juce::String::fromUTF8 (tmp != nullptr && *tmp != 0 ? tmp : "/tmp"));
    std::string pattern = base.getChildFile (juce::String (name) + "-XXXXXX").getFullPathName().toStdString();
    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a temporary folder " + pattern);
    return juce::File (juce::String::fromUTF8 (pattern.c_str()));
}

ScratchFolder::ScratchFolder()
    : root (makeTemporaryFolder ("kestrix-scratch"))
{
}

ScratchFolder::~ScratchFolder()
{
    root.deleteRecursively (false);
}
