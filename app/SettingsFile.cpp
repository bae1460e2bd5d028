#include "SettingsFile.h"

#include "RegularFile.h"
#include "SettingsFolderLock.h"
#include "WellFormedXml.h"
#include "WholeFileWrite.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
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
// character escaped. A far larger one is not a settings file.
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

// The root element, only when the bytes are one whole well-formed document: a
// part of a damaged one would be written back as if it were the whole.
std::optional<XmlNode> parse (const juce::MemoryBlock& bytes)
{
    return WellFormedXml::read (bytes.getData(), bytes.getSize());
}

// Keeps what is written up to the largest file that is read, and notes
// anything beyond: such a document is not written at all, and one of elements
// nested deep, indented two blanks a level, comes out some 75 times larger than
// the file it was read from.
class UpToMaxFileSize final : public juce::MemoryOutputStream
{
public:
    bool write (const void* data, size_t length) override
    {
        return fits (length) && juce::MemoryOutputStream::write (data, length);
    }

    bool writeRepeatedByte (juce::uint8 byte, size_t count) override
    {
        return fits (count) && juce::MemoryOutputStream::writeRepeatedByte (byte, count);
    }

    bool tooLarge = false;

private:
    bool fits (size_t length)
    {
        tooLarge = tooLarge || (juce::int64) (getDataSize() + length) > maxFileSize;
        return !tooLarge;
    }
};

// The file's bytes in the form the maker's installers write it; nothing when
// they would not read back. Any character is written escaped, but XML holds no
// control character other than tab, line feed and carriage return, not even
// escaped: a file with one would be refused by every reader from then on, and
// every folder and key in it lost. So would a file too large to be read again.
std::optional<juce::MemoryBlock> bytesOf (const XmlNode& root)
{
    UpToMaxFileSize out;
    root.writeTo (out);
    auto bytes = out.getMemoryBlock();

    if (out.tooLarge || !parse (bytes).has_value())
        return std::nullopt;

    return bytes;
}

// The home folder that "~" or "~name" stands for; empty when there is none.
juce::String homeOf (const juce::String& user)
{
    if (user.isEmpty())
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();

    const auto* entry = ::getpwnam (user.toRawUTF8());
    return entry != nullptr && entry->pw_dir != nullptr ? juce::String::fromUTF8 (entry->pw_dir)
                                                        : juce::String();
}
} // namespace

std::optional<XmlNode> SettingsFile::readRoot (const juce::File& settingsFile)
{
    const auto contents = RegularFile::read (settingsFile, maxFileSize);
    return contents.has_value() ? parse (contents->bytes) : std::nullopt;
}

std::optional<juce::File> SettingsFile::folderFromValue (const juce::String& value)
{
    if (value.isEmpty())
        return juce::File();

    // Longer than the system takes names nothing, and resolving it would cost
    // time by its length.
    if (value.getNumBytesAsUTF8() >= PATH_MAX)
        return std::nullopt;

    juce::String absolute = value;

    if (value.startsWithChar ('~'))
    {
        const auto home = homeOf (value.substring (1).upToFirstOccurrenceOf ("/", false, false));

        if (!home.startsWithChar ('/'))
            return std::nullopt;

        absolute = home + value.fromFirstOccurrenceOf ("/", true, false);
    }
    else if (!value.startsWithChar ('/'))
    {
        return std::nullopt;
    }

    juce::StringArray parts;

    for (const auto& part : juce::StringArray::fromTokens (absolute, "/", ""))
    {
        if (part == "..")
        {
            if (parts.isEmpty())
                return std::nullopt;

            parts.remove (parts.size() - 1);
        }
        else if (part.isNotEmpty() && part != ".")
        {
            parts.add (part);
        }
    }

    const auto path = "/" + parts.joinIntoString ("/");

    if (path.getNumBytesAsUTF8() >= PATH_MAX)
        return std::nullopt;

    return juce::File (path);
}

SettingsFile::Startup SettingsFile::applyAtStartup (const juce::File& settingsFolder,
                                                    std::array<juce::File, 3>& installDir)
{
    Startup startup;
    const auto file = fileIn (settingsFolder);
    std::optional<XmlNode> root;

    {
        // Not needed for a whole read or for the exclusive creation, so a
        // peer that keeps the lock only delays the start.
        const SettingsFolderLock lock (settingsFolder);

        // What our writes left when they were killed; with the lock, none is in progress.
        if (lock.state() == SettingsFolderLock::State::held)
            WholeFileWrite::removeLeftovers (file);

        if (entryAt (file) == Entry::missing)
        {
            XmlNode created;
            created.name = rootName;
            created.setAttribute (noteKey, noteText);
            created.setAttribute (pathKeys[1], installDir[1].getFullPathName());
            created.setAttribute (pathKeys[0], installDir[0].getFullPathName());
            created.setAttribute (pathKeys[2], installDir[2].getFullPathName());

            // Fails harmlessly when the settings folder does not exist. A file
            // that another installer made meanwhile is kept, and read below.
            const auto bytes = bytesOf (created);

            if (!bytes.has_value()
                || WholeFileWrite::createNew (file, *bytes) != WholeFileWrite::Creation::alreadyThere)
                return startup;
        }

        // Anything there that is no readable settings file (a folder, a pipe, a
        // broken link, a damaged document) is left as it is, and the defaults stay.
        root = readRoot (file);
    }

    if (!root.has_value())
        return startup;

    for (size_t i = 0; i < pathKeys.size(); ++i)
    {
        const auto value = root->valueOf (pathKeys[i]);
        const auto folder = folderFromValue (value);

        if (!folder.has_value())
        {
            installDir[i] = juce::File();
            startup.refusedValues[i] = value;
            continue;
        }

        installDir[i] = *folder;

        if (*folder != juce::File() && !folder->exists())
            folder->createDirectory();
    }

    return startup;
}

bool SettingsFile::writeSetting (const juce::File& settingsFile, const juce::String& key,
                                 const juce::String& value)
{
    // Through a symbolic link the file it names is replaced, so the link stays
    // and still shows the current settings.
    const auto target = finalTarget (settingsFile);

    if (target == juce::File())
        return false;

    // Held from the read to the rename, so another of our processes never
    // writes back a copy read before this change. Where the file system has
    // no locks the update goes ahead as it always did; a peer that keeps the
    // lock means the change is not saved.
    const SettingsFolderLock lock (target.getParentDirectory());

    if (lock.state() == SettingsFolderLock::State::busy)
        return false;

    if (lock.state() == SettingsFolderLock::State::held)
        WholeFileWrite::removeLeftovers (target);

    // Read afresh, so keys that other installers changed since start-up survive.
    auto root = readRoot (target);

    if (!root.has_value())
        return false;

    root->setAttribute (key, value);
    const auto bytes = bytesOf (*root);
    return bytes.has_value() && WholeFileWrite::replace (target, *bytes);
}
