#include "InstallFixtures.h"

#include "FileTree.h"

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

void writeFile (const juce::File& file, const juce::String& text, mode_t mode)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
    chmod (path (file).c_str(), mode);
}

void makeNeighbours (const juce::File& folder)
{
    writeFile (folder.getChildFile ("Other.vst3/Contents/x86_64-linux/Other.so"), "another plug-in", 0755);
    writeFile (folder.getChildFile ("notes.txt"), "user's notes");
}

const char* const smallVst3Entries =
    "Morvelle2.vst3/ Morvelle2.vst3/Contents/ Morvelle2.vst3/Contents/Resources/ "
    "Morvelle2.vst3/Contents/Resources/moduleinfo.json "
    "Morvelle2.vst3/Contents/x86_64-linux/ "
    "Morvelle2.vst3/Contents/x86_64-linux/Morvelle2.so";

juce::MemoryBlock zipFolder (const juce::File& stage, const juce::String& options,
                             const juce::String& entries)
{
    const auto archive = stage.getSiblingFile (stage.getFileName() + ".zip");
    archive.deleteFile();
    const auto command = "cd '" + stage.getFullPathName() + "' && zip -q " + options + " '"
                         + archive.getFullPathName() + "' " + entries;
    if (std::system (command.toRawUTF8()) != 0)
        throw std::runtime_error ("zip failed: " + command.toStdString());
    juce::MemoryBlock bytes;
    archive.loadFileAsData (bytes);
    return bytes;
}

std::string errorOf (const Installer::Outcome& result)
{
    return result.wasOk() ? "ok" : result.getErrorMessage().toStdString();
}
