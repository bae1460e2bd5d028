/*
 * Points HOME at test folders and names where the shared settings lie below a home folder.
 */
#include "TemporaryHome.h"

#include "ScratchFolder.h"

#include <cstdlib>

HomeAt::HomeAt (const juce::File& folder)
{
    // The previousHome member is built before this body runs, so the old value is saved before it
    // is overwritten.
    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
}

TemporaryHome::TemporaryHome()
    : home (makeTemporaryFolder ("kestrix-home"))
    , atHome (home)
{
}

TemporaryHome::~TemporaryHome()
{
    // Runs before atHome is destroyed, so the folder goes first and HOME is restored afterwards.
    home.deleteRecursively (false);
}

juce::File TemporaryHome::makeSettingsFolder() const
{
    auto folder = settingsFolderOf (home);
    folder.createDirectory();
    return folder;
}

juce::File settingsFolderOf (const juce::File& home)
{
    return home.getChildFile ("Music/Tovrane");
}

juce::File settingsFileOf (const juce::File& home)
{
    return settingsFolderOf (home).getChildFile ("KestrixSettings.txt");
}
