#include "TemporaryHome.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

TemporaryHome::TemporaryHome()
{
    const char* existing = std::getenv ("HOME");
    hadHome = existing != nullptr;
    previousHome = juce::String::fromUTF8 (existing != nullptr ? existing : "");

    // Build on TMPDIR (not on HOME), so a nested home never lands inside the outer one.
    const char* tmp = std::getenv ("TMPDIR");
    const juce::File base (juce::String::fromUTF8 (tmp != nullptr && *tmp != 0 ? tmp : "/tmp"));
    // mkdtemp, so that test processes running side by side never share a folder.
    std::string pattern = base.getChildFile ("kestrix-home-XXXXXX").getFullPathName().toStdString();
    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a temporary home folder");
    home = juce::File (juce::String::fromUTF8 (pattern.c_str()));
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
}

TemporaryHome::~TemporaryHome()
{
    if (hadHome)
        setenv ("HOME", previousHome.toRawUTF8(), 1);
    else
        unsetenv ("HOME");

    home.deleteRecursively (false);
}

juce::File TemporaryHome::makeSettingsFolder() const
{
    auto folder = home.getChildFile ("Music/Tovrane");
    folder.createDirectory();
    return folder;
}
