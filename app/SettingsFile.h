#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>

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

    // Start-up: takes the install folders from the file, or writes a new file
    // holding the current (default) folders when there is none. The folder
    // itself is never created here, and nothing is written over whatever else
    // stands at the file's place (a folder, a pipe, a broken link).
    static void applyAtStartup (const juce::File& settingsFolder, std::array<juce::File, 3>& installDir);

    // Sets one attribute of the file on disk and writes the whole element
    // back; a file that does not parse is left alone. A symbolic link keeps
    // pointing at the file it names, which is the one updated.
    static void writeSetting (const juce::File& settingsFile, const juce::String& key,
                              const juce::String& value);

    // The file's root element, or nullptr when no regular file of a plausible
    // size is there or it does not parse. Reads that file and no other (an
    // external DTD is not followed).
    static std::unique_ptr<juce::XmlElement> readRoot (const juce::File& settingsFile);
};
