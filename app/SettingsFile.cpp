#include "SettingsFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

const juce::String SettingsFile::noteText (
    "These are the paths that all Tovrane installers will use for their respective formats. Edit them to "
    "personal taste, but keep in mind that some formats have specific homes. Use this feature at your own "
    "risk; follow the naming and separator conventions exactly as you see them, or you could end up with "
    "unintended consequences. If you delete this file, the next time you run the Kestrix for any TQ product, "
    "a new one with the default locations will be written.");

namespace
{
// The file holds a note and three paths: under a kilobyte as written, and
// about 120 kB with three of the longest paths the system takes, every
// character escaped. A far larger one is not a settings file, and the
// parser's time grows with the square of the number of escapes in a value.
constexpr juce::int64 maxFileSize = 1 << 20;

enum class Entry
{
    missing,
    regularFile,
    other
};

// What stands at the file's place, through symbolic links.
Entry entryAt (const juce::File& file)
{
    const char* path = file.getFullPathName().toRawUTF8();
    struct stat info = {};

    if (::lstat (path, &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Entry::missing : Entry::other;

    // A broken link counts as something there: a new file would replace the link.
    if (S_ISLNK (info.st_mode) && ::stat (path, &info) != 0)
        return Entry::other;

    return S_ISREG (info.st_mode) ? Entry::regularFile : Entry::other;
}

// The file that a symbolic link finally names (the empty file when there is
// none); any other file as it is.
juce::File finalTarget (const juce::File& file)
{
    if (!file.isSymbolicLink())
        return file;

    char* resolved = ::realpath (file.getFullPathName().toRawUTF8(), nullptr);
    if (resolved == nullptr)
        return {};

    const juce::File target (juce::String::fromUTF8 (resolved));
    std::free (resolved);
    return target;
}

// The parser reads the document from here and gets no other file: a DTD
// naming one (a device, a huge file) is not followed.
class BytesSource final : public juce::InputSource
{
public:
    explicit BytesSource (juce::MemoryBlock bytes)
        : data (std::move (bytes))
    {
    }

    juce::InputStream* createInputStream() override { return new juce::MemoryInputStream (data, false); }
    juce::InputStream* createInputStreamFor (const juce::String&) override { return nullptr; }
    juce::int64 hashCode() const override { return (juce::int64) data.getSize(); }

private:
    juce::MemoryBlock data;
};

// A value names an install folder only as an absolute path or one below a home
// folder ("~", "~/x", "~name/x"). A relative one would depend on the folder the
// program happens to be started from, and so would one whose ".." climb above
// its start (the framework resolves that against the working folder); one
// longer than the system takes names nothing, and making its parents one by
// one costs memory by the square of its length. These give the empty folder,
// as a missing key does.
juce::File folderFromValue (const juce::String& value)
{
    if (value.getNumBytesAsUTF8() >= PATH_MAX || !(value.startsWithChar ('/') || value.startsWithChar ('~')))
        return {};

    int depth = 0;
    for (const auto& part :
         juce::StringArray::fromTokens (value.fromFirstOccurrenceOf ("/", false, false), "/", ""))
    {
        if (part == "..")
        {
            if (--depth < 0)
                return {};
        }
        else if (part.isNotEmpty() && part != ".")
        {
            ++depth;
        }
    }

    // "~name" of a user that does not exist stays relative.
    const juce::File folder (value);
    const auto& path = folder.getFullPathName();
    return path.startsWithChar ('/') && path.getNumBytesAsUTF8() < PATH_MAX ? folder : juce::File();
}
} // namespace

std::unique_ptr<juce::XmlElement> SettingsFile::readRoot (const juce::File& settingsFile)
{
    if (entryAt (settingsFile) != Entry::regularFile)
        return nullptr;

    // Non-blocking, so that a pipe put there after the check cannot stall the program.
    const int fd = ::open (settingsFile.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;

    juce::MemoryOutputStream bytes;
    struct stat info = {};
    bool complete = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= maxFileSize;

    while (complete)
    {
        char buffer[8192];
        const auto count = ::read (fd, buffer, sizeof (buffer));

        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
        {
            complete = count == 0;
            break;
        }

        bytes.write (buffer, (size_t) count);
        complete = (juce::int64) bytes.getDataSize() <= maxFileSize;
    }

    ::close (fd);

    if (!complete)
        return nullptr;

    juce::XmlDocument document{ juce::String() };
    document.setInputSource (new BytesSource (bytes.getMemoryBlock()));
    return document.getDocumentElement();
}

void SettingsFile::applyAtStartup (const juce::File& settingsFolder, std::array<juce::File, 3>& installDir)
{
    const auto file = fileIn (settingsFolder);

    if (entryAt (file) == Entry::missing)
    {
        juce::XmlElement root (rootName);
        root.setAttribute (noteKey, noteText);
        root.setAttribute (pathKeys[1], installDir[1].getFullPathName());
        root.setAttribute (pathKeys[0], installDir[0].getFullPathName());
        root.setAttribute (pathKeys[2], installDir[2].getFullPathName());

        // Fails harmlessly when the settings folder does not exist.
        root.writeTo (file);
        return;
    }

    // Anything there that is no readable settings file (a folder, a pipe, a
    // broken link) is left as it is, and the defaults stay.
    const auto root = readRoot (file);

    if (root == nullptr)
        return;

    for (size_t i = 0; i < pathKeys.size(); ++i)
    {
        installDir[i] = folderFromValue (root->getStringAttribute (pathKeys[i]));

        if (!installDir[i].exists())
            installDir[i].createDirectory();
    }
}

void SettingsFile::writeSetting (const juce::File& settingsFile, const juce::String& key,
                                 const juce::String& value)
{
    // Through a symbolic link the file it names is replaced, so the link stays
    // and still shows the current settings.
    const auto target = finalTarget (settingsFile);

    // Read afresh, so keys that other installers changed since start-up survive.
    auto root = readRoot (target);

    if (root == nullptr)
        return;

    root->setAttribute (key, value);
    root->writeTo (target);
}
