#pragma once

#include "XmlNode.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

// The install folders shared by all of the maker's installers, kept as the
// attributes of one XML element in "Music/Tovrane/KestrixSettings.txt" below
// the home folder. Other programs read and rewrite the same file, so names,
// attribute order and byte form stay exactly as they are.
struct SettingsFile
{
    static constexpr const char* fileName = "KestrixSettings.txt";
    static constexpr const char* rootName = "Kestrix_Settings";
    static constexpr const char* noteKey = "Important_Note:";
    static const juce::String noteText;

    // Format index order: VST3, CLAP, LV2.
    static constexpr std::array<const char*, 3> pathKeys{ "VST3_Path", "CLAP_Path", "LV2_Path" };

    // The format index a path key stands for, or -1 for any other key.
    static int formatOfKey (const juce::String& key)
    {
        for (size_t i = 0; i < pathKeys.size(); ++i)
            if (key == pathKeys[i])
                return (int) i;
        return -1;
    }

    static juce::File settingsFolderIn (const juce::File& home)
    {
        return home.getChildFile ("Music/Tovrane");
    }
    static juce::File fileIn (const juce::File& settingsFolder)
    {
        return settingsFolder.getChildFile (fileName);
    }

    // What start-up found beyond the folders themselves.
    struct Startup
    {
        // The value of each format's key (VST3, CLAP, LV2) that names no folder
        // this program will use (see folderFromValue); empty where the value
        // was taken. Such a format's install folder is left empty.
        std::array<juce::String, 3> refusedValues;
    };

    // Start-up: takes the install folders from the file, or writes a new file
    // holding the current (default) folders when there is none. The folder
    // itself is never created here, and nothing is written over whatever else
    // stands at the file's place (a folder, a pipe, a broken link, or a file
    // another installer has made meanwhile, which is then read).
    static Startup applyAtStartup (const juce::File& settingsFolder, std::array<juce::File, 3>& installDir);

    // Sets one attribute of the file on disk and writes the whole element
    // back, under the settings folder's lock. True when the file now holds the
    // value; false, with the file left as it was, when there is no readable
    // file, another of our processes kept the lock, or the write failed. A
    // symbolic link keeps pointing at the file it names, which is the one
    // updated.
    static bool writeSetting (const juce::File& settingsFile, const juce::String& key,
                              const juce::String& value);

    // The file's root element as a conforming XML reader reads it (see
    // WellFormedXml), or nothing when no regular file of a plausible size is
    // there or it is not one whole well-formed document. Reads that file and
    // no other (no DTD is followed).
    static std::optional<XmlNode> readRoot (const juce::File& settingsFile);

    // The install folder that a value names: "~" and "~name" are expanded
    // first, then "." and ".." are resolved by name. The empty folder for an
    // empty value; nothing for a value that is relative, names an unknown
    // user, climbs above "/" or is longer than the system takes, since a
    // folder worked out from such a value would depend on where the program
    // happens to be started.
    static std::optional<juce::File> folderFromValue (const juce::String& value);
};
