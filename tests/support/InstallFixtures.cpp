/*
 * Fixtures for the install tests: the three carried archives as Format records, writers that lay
 * out older items, neighbours and staged items, and tools that make a run fail on disk through a
 * full inode table or an immutable flag. zipFolder builds archives from staged folders with the
 * zip tool, patched damages bytes in place, and leftoversIn and errorOf read back what a run left
 * and returned.
 */
#include "InstallFixtures.h"

#include "FileTree.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

const Format vst3{ "Vst3", "Morvelle2.vst3", "Morvelle2.vst3/Contents/x86_64-linux/Morvelle2.so",
                   BinaryData::vst3_zip, BinaryData::vst3_zipSize };
const Format clap{ "Clap", "Morvelle2.clap", "Morvelle2.clap", BinaryData::clap_zip,
                   BinaryData::clap_zipSize };
const Format lv2{ "Lv2", "Morvelle2.lv2", "Morvelle2.lv2/libMorvelle2.so", BinaryData::lv2_zip,
                  BinaryData::lv2_zipSize };

// GoogleTest uses this to print a Format pointer parameter by its name.
void PrintTo (const Format* format, std::ostream* out)
{
    *out << format->name;
}

juce::MemoryBlock archiveOf (const Format& format)
{
    // The block copies the carried bytes, so a test can change it without touching the archive
    // data.
    return { format.data, (size_t) format.size };
}

void writeFile (const juce::File& file, const juce::String& text, mode_t mode)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
    // The mode is set after writing, so it does not depend on the umask the file was created
    // under.
    chmod (path (file).c_str(), mode);
}

void makeOlderItem (const juce::File& folder, const Format& format)
{
    const auto item = folder.getChildFile (format.itemName);
    // The address is compared, so only the clap object itself takes the single-file branch.
    if (&format == &clap)
    {
        writeFile (item, "older CLAP build 2.2.0", 0755);
        return;
    }
    // Dropping the first path component places the file inside the item:
    // "A.vst3/Contents/x86_64-linux/A.so" becomes "Contents/x86_64-linux/A.so" below it.
    writeFile (
        item.getChildFile (juce::String (format.sharedObject).fromFirstOccurrenceOf ("/", false, false)),
        "older shared object 2.2.0", 0755);
    writeFile (item.getChildFile ("presets/Warm.preset"), "dropped in 2.3.0");
    writeFile (item.getChildFile (".hidden-cache"), "cache");
}

void writeLv2Descriptions (const juce::File& item)
{
    // The stream reads the carried bytes without a copy; the zip reader owns and deletes the
    // stream.
    juce::ZipFile zip (new juce::MemoryInputStream (lv2.data, (size_t) lv2.size, false), true);
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto name = zip.getEntry (i)->filename;
        if (!name.endsWith (".ttl"))
            continue;
        std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (i));
        writeFile (item.getChildFile (name.fromFirstOccurrenceOf ("/", false, false)),
                   stream->readEntireStreamAsString());
    }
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

void stageSmallVst3 (const juce::File& stage, const juce::String& topFolder)
{
    juce::String json ("{\n  \"Name\": \"Morvelle2\",\n  \"Version\": \"2.3.0\",\n  \"Classes\": [\n");
    // Twenty class entries, each with a trailing comma.
    for (int i = 0; i < 20; ++i)
        json << "    { \"Version\": \"2.3.0\", \"Index\": " << i << ", },\n";
    writeFile (stage.getChildFile (topFolder + "/Contents/Resources/moduleinfo.json"), json + "  ],\n}\n");

    juce::String library;
    for (int i = 0; i < 2000; ++i)
        library << "shared object line " << i << "\n" << (i == 1000 ? "FLIP-ME\n" : "");
    writeFile (stage.getChildFile (topFolder + "/Contents/x86_64-linux/Morvelle2.so"), library, 0755);
}

juce::MemoryBlock patched (juce::MemoryBlock bytes, const std::string& marker, const std::string& replacement)
{
    auto* data = static_cast<char*> (bytes.getData());
    const std::string_view view (data, bytes.getSize());
    int count = 0;
    // Searching again from at + 1 finds every occurrence; each is overwritten with
    // replacement.size() bytes, so "FLIP-ME" to "FLOP-ME" keeps the length.
    for (auto at = view.find (marker); at != std::string_view::npos; at = view.find (marker, at + 1), ++count)
        std::memcpy (data + at, replacement.data(), replacement.size());
    // EXPECT rather than ASSERT, so the test goes on with the bytes unchanged.
    EXPECT_GT (count, 0) << marker;
    return bytes;
}

juce::MemoryBlock zipFolder (const juce::File& stage, const juce::String& options,
                             const juce::String& entries)
{
    // The old archive is removed first because zip adds to an existing archive instead of
    // replacing it.
    const auto archive = stage.getSiblingFile (stage.getFileName() + ".zip");
    archive.deleteFile();
    // cd makes the stored names relative to stage; entries go unquoted, so the shell splits a list
    // such as smallVst3Entries.
    const auto command = "cd '" + stage.getFullPathName() + "' && zip -q " + options + " '"
                         + archive.getFullPathName() + "' " + entries;
    if (std::system (command.toRawUTF8()) != 0)
        throw std::runtime_error ("zip failed: " + command.toStdString());
    juce::MemoryBlock bytes;
    archive.loadFileAsData (bytes);
    return bytes;
}

std::string useAllInodes (const juce::File& folder)
{
    const auto filler = folder.getChildFile ("filler");
    if (mkdir (path (filler).c_str(), 0755) != 0)
        return "no room for the filler: " + std::string (std::strerror (errno));
    for (int i = 0;; ++i)
    {
        // Creates empty files until creation fails, whatever the error.
        const int fd = creat (path (filler.getChildFile (juce::String (i))).c_str(), 0644);
        if (fd < 0)
            break;
        close (fd);
    }
    const auto probe = folder.getChildFile ("probe");
    // A folder that can still be made, or a failure other than ENOSPC, means the disk is not full;
    // the probe is removed again.
    if (mkdir (path (probe).c_str(), 0777) == 0 || errno != ENOSPC)
    {
        rmdir (path (probe).c_str());
        return "the disk still has room for a folder";
    }
    return {};
}

bool setImmutable (const juce::File& file, bool immutable)
{
    const int fd = open (path (file).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int flags = 0;
    // The comma expression computes the new flags and then sets them; O_NOFOLLOW makes a link fail
    // to open instead of changing its target.
    const bool done = fd >= 0 && ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0
                      && (flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL,
                          ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0)
        close (fd);
    return done;
}

ImmutableFilesCleared::~ImmutableFilesCleared()
{
    // Only files, searched recursively; folders keep their flags.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
        setImmutable (file, false);
}

const char* const workFolderName = ".kestrix-work";

juce::File makeWorkFolderIn (const juce::File& folder)
{
    const auto work = folder.getChildFile (workFolderName);
    folder.createDirectory();
    // Mode 0700 leaves the folder to its owner alone; an existing folder is kept as it is.
    mkdir (path (work).c_str(), 0700);
    return work;
}

std::vector<std::string> leftoversIn (const juce::File& folder, const std::string& itemName)
{
    std::vector<std::string> names;
    forEachChild (path (folder),
                  [&] (const std::string& name)
                  {
                      // A copy counts only when its name begins with a dot, the item name and the
                      // fixed tag, so the item itself and neighbours never match.
                      if (name.rfind ("." + itemName + ".kestrix-", 0) == 0)
                          names.push_back (name);
                  });

    struct stat st;
    // lstat reports the work folder even when it is a link or a plain file; what lies directly in
    // it is then listed, without recursion.
    if (lstat (path (folder.getChildFile (workFolderName)).c_str(), &st) == 0)
    {
        names.push_back (workFolderName);
        forEachChild (path (folder.getChildFile (workFolderName)), [&] (const std::string& name)
                      { names.push_back (std::string (workFolderName) + "/" + name); });
    }
    return names;
}

std::string errorOf (const Installer::Outcome& result)
{
    return result.wasOk() ? "ok" : result.getErrorMessage().toStdString();
}
