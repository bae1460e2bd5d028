// The settings file that all of the maker's installers share, on real files in
// a temporary home folder: what the start-up step reads, creates and leaves
// alone, the exact bytes it writes, and the one-key update, including updates
// from other processes and writes that fail part-way.

#include <gtest/gtest.h>

#include "ChildTest.h"
#include "FileTree.h"
#include "ForkedChild.h"
#include "SettingsFile.h"
#include "TemporaryHome.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
// The writer puts this exact note into the first attribute, and the byte comparisons below depend
// on it word for word.
const char* const note =
    "These are the paths that all Tovrane installers will use for their respective formats. Edit them to "
    "personal taste, but keep in mind that some formats have specific homes. Use this feature at your own "
    "risk; follow the naming and separator conventions exactly as you see them, or you could end up with "
    "unintended consequences. If you delete this file, the next time you run the Kestrix for any TQ product, "
    "a new one with the default locations will be written.";

// The writer starts every file with this declaration, followed by an empty line, with CR LF line
// ends.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The writer's form, from its rules: declaration and an empty line, one
// empty-element tag whose attributes wrap once more than 60 bytes stand on
// the line, continuation lines indented to the first attribute, CR LF.
// Values are given already escaped.
std::string expectedBytes (const std::string& root, const Attributes& escapedAttributes)
{
    // The root's opening bytes are not counted toward the wrap, because `count` starts at zero.
    std::string bytes = declaration + "<" + root;
    // `count` holds the bytes of attribute text on the current line since the last wrap.
    size_t count = 0;

    for (const auto& [name, value] : escapedAttributes)
    {
        if (count > 60)
        {
            // For a 16-byte root, 17 spaces plus the attribute's own leading blank put each name
            // under the first attribute's name.
            bytes += "\r\n" + std::string (root.size() + 1, ' ');
            count = 0;
        }

        // Values go in exactly as given, because the callers pass them already escaped.
        const auto attribute = " " + name + "=\"" + value + "\"";
        bytes += attribute;
        count += attribute.size();
    }

    // The root is always closed as an empty element.
    return bytes + "/>\r\n";
}

// The helper writes exactly the given bytes over whatever the file held before.
void writeBytes (const juce::File& file, const std::string& bytes)
{
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    // JUCE's `FileOutputStream` opens at the end of an existing file, so it seeks to the start and
    // truncates to replace the contents instead of appending.
    out.setPosition (0);
    out.truncate();
    out.write (bytes.data(), bytes.size());
    out.flush();
    // A failed write or flush shows up in the stream's status.
    ASSERT_TRUE (out.getStatus().wasOk());
}

juce::File homeFolder()
{
    // JUCE resolves this from the environment, so it follows whichever TemporaryHome or HomeAt is
    // active.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

// The main screen's default install folders, in format order (VST3, CLAP, LV2).
std::array<juce::File, 3> defaultsFor (const juce::File& home)
{
    // The order is VST3, CLAP, LV2, the same order as the indices of `installDir` in the tests.
    return { home.getChildFile (".vst3"), home.getChildFile (".clap"), home.getChildFile (".lv2") };
}

// The start-up step as the main screen runs it: defaults from HOME first.
std::array<juce::File, 3> startUp (std::array<juce::String, 3>* refusedValues = nullptr)
{
    // The defaults come from the current home, and the start-up step may replace some of them with
    // values from the file.
    auto installDir = defaultsFor (homeFolder());
    const auto startup = SettingsFile::applyAtStartup (settingsFolderOf (homeFolder()), installDir);
    // Values the step refused are handed back only when the caller asks for them.
    if (refusedValues != nullptr)
        *refusedValues = startup.refusedValues;
    return installDir;
}

// The root's attributes in their order, names and values as the program reads them.
Attributes attributesOf (const XmlNode& root)
{
    // The attributes are copied in document order, so the comparisons also check that order is
    // kept.
    Attributes attributes;
    for (const auto& attribute : root.attributes)
        attributes.emplace_back (attribute.name.toStdString(), attribute.value.toStdString());
    return attributes;
}

// Every file and folder below a folder, sorted, one blank between names.
juce::String everythingBelow (const juce::File& folder)
{
    // The search is recursive and the names are relative, so nested folders show as paths such as
    // "a/b".
    juce::StringArray names;
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
        names.add (entry.getRelativePathFrom (folder));
    // The sort is case-sensitive, so capitalised names come before lowercase ones.
    names.sort (false);
    // An empty tree gives an empty string, which the tests use to mean that nothing was created.
    return names.joinIntoString (" ");
}

// UTF-8 text as UTF-16 with a byte-order mark.
std::string utf16 (const std::string& text, bool bigEndian)
{
    // The byte-order mark is chosen by endianness, and each unit is then written in that same
    // order.
    std::string bytes = bigEndian ? "\xfe\xff" : "\xff\xfe";
    // Each unit is 16 bits, split into high and low bytes and swapped for little-endian.
    const auto add = [&] (uint32_t unit)
    {
        const char high = (char) (unit >> 8), low = (char) (unit & 0xff);
        bytes += bigEndian ? std::string{ high, low } : std::string{ low, high };
    };

    // The text is decoded from UTF-8 into code points, so characters beyond the basic plane arrive
    // as single values.
    const auto characters = juce::String::fromUTF8 (text.data(), (int) text.size());
    for (auto c = characters.getCharPointer(); !c.isEmpty();)
    {
        const auto code = (uint32_t) c.getAndAdvance();
        // A basic-plane character is written as one unit.
        if (code < 0x10000)
        {
            add (code);
            continue;
        }
        // Larger characters are split into a surrogate pair. For U+1D11E, subtracting 0x10000
        // gives 0xD11E; its top ten bits give 0xD834 and its low ten bits give 0xDD1E.
        add (0xd800 + ((code - 0x10000) >> 10));
        add (0xdc00 + ((code - 0x10000) & 0x3ff));
    }
    return bytes;
}

// The inode is what shows whether a rewrite replaced the file or wrote into it.
ino_t inodeOf (const juce::File& file)
{
    struct stat info = {};
    // A file that cannot be stat'ed gives 0.
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

// A fresh home folder whose path has an exact length in bytes, made below
// /tmp: the temporary home's own path is longer than the shortest lengths
// that the wrapping needs.
class HomeOfLength
{
public:
    // The folder is declared before `atFolder`, so the folder exists before HomeAt points the home
    // at it.
    explicit HomeOfLength (int length)
        : folder (makeFolder (length))
        , atFolder (folder)
    {
    }

    // The destructor body runs before the members are destroyed, so the folder is deleted while it
    // is still the home, and the home is restored afterwards.
    ~HomeOfLength() { folder.deleteRecursively (false); }

    const juce::File folder;

private:
    static juce::File makeFolder (int length)
    {
        // "/tmp/" is 5 bytes, the six X's are 6, and the k's fill the rest. A length of 11 gives
        // no k's at all, so the length must be at least 11.
        std::string pattern = "/tmp/" + std::string ((size_t) length - 11, 'k') + "XXXXXX";
        // `mkdtemp` replaces the X's in place, so the path keeps its exact length.
        if (mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot create a home folder");
        return juce::File (juce::String::fromUTF8 (pattern.c_str()));
    }

    const HomeAt atFolder;
};

// How long a child test may take to end once its output has ended.
const int childExitWaitMs = 60000;
} // namespace

// Each test gets its own temporary home, restored when the test ends.
class SettingsFileTest : public ::testing::Test
{
protected:
    TemporaryHome home;
};

TEST_F (SettingsFileTest, HomeFolderFollowsTheEnvironment)
{
    // Inside the fixture, the home is the temporary one.
    EXPECT_EQ (homeFolder(), home.folder());

    {
        // A nested temporary home takes over for the length of its scope.
        TemporaryHome nested;
        EXPECT_EQ (homeFolder(), nested.folder());
        // The start-up step takes its defaults from the nested home, not from the outer one.
        EXPECT_EQ (startUp(), defaultsFor (nested.folder()));
    }

    // The outer home is back once the nested one ends.
    EXPECT_EQ (homeFolder(), home.folder());
}

TEST_F (SettingsFileTest, WithoutSettingsFolderDefaultsAreUsedAndNothingIsCreated)
{
    // This runs twice, to show that the first start creates nothing that would change the second.
    for (int run = 1; run <= 2; ++run)
    {
        SCOPED_TRACE ("start " + std::to_string (run));
        EXPECT_EQ (startUp(), defaultsFor (home.folder()));
        // With no settings folder, not even the install folders are made.
        EXPECT_EQ (everythingBelow (home.folder()), "");
    }

    // An update with no settings folder writes nothing either; its result is not checked here,
    // only that the tree stays empty.
    SettingsFile::writeSetting (settingsFileOf (home.folder()), "CLAP_Path", path (home.child ("chosen")));
    EXPECT_EQ (everythingBelow (home.folder()), "");
}

TEST_F (SettingsFileTest, FirstStartWritesTheDefaultsInTheSharedByteForm)
{
    // A home of 11 bytes, like /home/annie: all three paths fit on line 4.
    HomeOfLength shortHome (11);
    // Here the settings folder exists, so the start-up step writes the file inside it.
    settingsFolderOf (shortHome.folder).createDirectory();
    const auto h = path (shortHome.folder);

    // A newly written file gives the same folders as the defaults.
    EXPECT_EQ (startUp(), defaultsFor (shortHome.folder));

    const auto expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                          "\r\n"
                          "<Kestrix_Settings Important_Note:=\""
                          + std::string (note) + "\"\r\n" + "                  CLAP_Path=\"" + h
                          + "/.clap\" VST3_Path=\"" + h + "/.vst3\" LV2_Path=\"" + h + "/.lv2\"/>\r\n";
    // The comparison is byte for byte, so the declaration, the indent and the CR LF line ends are
    // all checked.
    EXPECT_EQ (readBytes (settingsFileOf (shortHome.folder)), expected);

    // Only the file was made: the install folders wait for an install.
    EXPECT_EQ (everythingBelow (shortHome.folder), "Music Music/Tovrane Music/Tovrane/KestrixSettings.txt");
}

// The wrapping rule is checked at the home lengths where a path crosses onto a new line.
TEST_F (SettingsFileTest, PathAttributesWrapByTheLengthOfTheHomePath)
{
    struct Case
    {
        int length;
        int clapLine, vst3Line, lv2Line;
    };

    const Case cases[] = { { 11, 4, 4, 4 }, { 12, 4, 4, 5 }, { 41, 4, 4, 5 }, { 42, 4, 5, 6 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("home path of " + std::to_string (c.length) + " bytes");
        // Each case gets a home of its own, so every file is the first one written.
        HomeOfLength testHome (c.length);
        settingsFolderOf (testHome.folder).createDirectory();
        const auto h = path (testHome.folder);
        // The home path must really have the length the case is about.
        ASSERT_EQ ((int) h.size(), c.length);

        startUp();
        const auto bytes = readBytes (settingsFileOf (testHome.folder));

        // The bytes must match the form rebuilt from the writer's rules.
        EXPECT_EQ (bytes, expectedBytes ("Kestrix_Settings", { { "Important_Note:", note },
                                                               { "CLAP_Path", h + "/.clap" },
                                                               { "VST3_Path", h + "/.vst3" },
                                                               { "LV2_Path", h + "/.lv2" } }));

        // The split is on LF only, so each line still ends in its CR; the line numbers count from
        // 1.
        const auto lines = juce::StringArray::fromTokens (juce::String (bytes), "\n", "");
        // Searching for a blank before the name avoids matching inside other text; 0 means the
        // attribute was not found.
        const auto lineOf = [&lines] (const juce::String& attribute)
        {
            for (int i = 0; i < lines.size(); ++i)
                if (lines[i].contains (" " + attribute + "=\""))
                    return i + 1;
            return 0;
        };

        EXPECT_EQ (lineOf ("Important_Note:"), 3);
        EXPECT_EQ (lineOf ("CLAP_Path"), c.clapLine);
        EXPECT_EQ (lineOf ("VST3_Path"), c.vst3Line);
        EXPECT_EQ (lineOf ("LV2_Path"), c.lv2Line);
    }
}

TEST_F (SettingsFileTest, SpecialCharactersAreEscapedAndReadBackUnchanged)
{
    const auto root = path (home.folder());
    // The temporary path must need no escapes, so that only the odd folder name below is escaped.
    ASSERT_TRUE (juce::String (root).containsOnly (
        "/abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"))
        << "the temporary folder's own path must need no escapes: " << root;

    // The odd name holds each character the writer escapes, along with a blank and a non-ASCII
    // letter.
    const auto oddHome = home.folder().getChildFile (juce::String::fromUTF8 ("a&b\"c<d>e^f`g zo\xc3\xab"));
    settingsFolderOf (oddHome).createDirectory();
    // The odd folder becomes the home, so all three default paths carry its name.
    const HomeAt atOddHome (oddHome);

    startUp();
    const auto bytes = readBytes (settingsFileOf (oddHome));

    // Ampersand, quote and the angle brackets are written as named entities; the caret, the
    // backtick and the non-ASCII letter become decimal character references.
    const auto h = root + "/a&amp;b&quot;c&lt;d&gt;e&#94;f&#96;g zo&#235;";
    EXPECT_EQ (bytes, expectedBytes ("Kestrix_Settings", { { "Important_Note:", note },
                                                           { "CLAP_Path", h + "/.clap" },
                                                           { "VST3_Path", h + "/.vst3" },
                                                           { "LV2_Path", h + "/.lv2" } }));

    // Every byte is below 128, because non-ASCII characters leave only as references.
    for (const auto byte : bytes)
        ASSERT_LT ((unsigned char) byte, 128) << "the file is plain ASCII";

    // The next start reads the same folders back and makes them.
    const auto readBack = startUp();
    // Reading the file back gives the same folders again, with every escape undone.
    EXPECT_EQ (readBack, defaultsFor (oddHome));
    // The start-up step creates the configured folders that are missing.
    for (const auto& folder : readBack)
        EXPECT_TRUE (folder.isDirectory()) << folder.getFullPathName();

    // Control characters that only an update can bring in come back as well.
    const auto withControls = oddHome.getChildFile ("tab\there\nnew line");
    // A tab and a line feed can only come in through an update, since a home path holds neither
    // here.
    SettingsFile::writeSetting (settingsFileOf (oddHome), "LV2_Path", withControls.getFullPathName());
    // The tab and the line feed are written as numeric references, so XML readers do not treat
    // them as blanks.
    EXPECT_TRUE (
        juce::String (readBytes (settingsFileOf (oddHome))).contains ("tab&#9;here&#10;new line\"/>\r\n"));
    // The start-up step reads the update back as the same path, control characters included.
    EXPECT_EQ (startUp()[2], withControls);
}

TEST_F (SettingsFileTest, AValueNoXmlDocumentCanHoldIsNeverWritten)
{
    // XML holds no control character but tab, line feed and carriage return,
    // and no U+FFFE or U+FFFF, not even as a character reference. A file that
    // held one would be refused by every reader from then on, ours included:
    // every folder and key in it would be lost to all installers.
    settingsFolderOf (home.folder()).createDirectory();
    // The start-up step writes the first file, and the refusals below are compared against it.
    const auto file = settingsFileOf (home.folder());
    startUp();
    const auto before = readBytes (file);

    // The names hold two control characters and a noncharacter, none of which XML can carry in any
    // form.
    for (const auto* name : { "odd\x01name", "escape\x1b", "not a character \xef\xbf\xbe" })
    {
        SCOPED_TRACE (name);
        const auto value = home.child (juce::String::fromUTF8 (name)).getFullPathName();
        // The update reports failure instead of writing a file that no reader could take.
        EXPECT_FALSE (SettingsFile::writeSetting (file, "CLAP_Path", value));
        // The old file is kept byte for byte.
        EXPECT_EQ (readBytes (file), before);
        // No temporary file or lock file is left behind by the refused update.
        EXPECT_EQ (everythingBelow (settingsFolderOf (home.folder())), "KestrixSettings.txt");
    }

    // Nor is a first file made from a home folder whose path it cannot hold:
    // it would stand in the way of a readable one.
    const auto oddHome = home.folder().getChildFile ("odd\x01home");
    settingsFolderOf (oddHome).createDirectory();
    const HomeAt atOddHome (oddHome);
    // The defaults are still used, even though no file could record them.
    EXPECT_EQ (startUp(), defaultsFor (oddHome));
    // No file is made, so a later start can still write a readable one.
    EXPECT_EQ (everythingBelow (settingsFolderOf (oddHome)), "");
}

TEST_F (SettingsFileTest, UnparseableFileIsLeftUntouchedAndDefaultsAreUsed)
{
    const auto h = path (home.folder());
    // The contents cover an empty file, text that is not XML, a declaration alone, a comment
    // alone, a bare ampersand, an unclosed value and an unclosed element.
    const std::string contents[] = {
        "",
        "not xml at all\n",
        declaration,
        "<!-- Kestrix_Settings -->\n",
        // A path edited by hand with a bare "&".
        "<Kestrix_Settings CLAP_Path=\"" + h + "/R&D/clap\"/>\r\n",
        "<Kestrix_Settings VST3_Path=\"" + h + "/v/>\r\n",
        "<Kestrix_Settings><Extra></Kestrix_Settings>\r\n",
    };

    settingsFolderOf (home.folder()).createDirectory();
    const auto file = settingsFileOf (home.folder());

    for (const auto& content : contents)
    {
        SCOPED_TRACE (testing::PrintToString (content));
        // Each case starts from exactly these bytes.
        writeBytes (file, content);

        // A file that cannot be parsed gives the defaults.
        EXPECT_EQ (startUp(), defaultsFor (home.folder()));
        // The start-up step leaves the damaged file untouched.
        EXPECT_EQ (readBytes (file), content);

        // An update does not write over a damaged file either; its result is not checked here.
        SettingsFile::writeSetting (file, "CLAP_Path", path (home.child ("chosen")));
        // The damaged bytes remain after the update.
        EXPECT_EQ (readBytes (file), content);

        // Nothing else appears beside the file, and no install folders are made for the defaults.
        EXPECT_EQ (everythingBelow (home.folder()), "Music Music/Tovrane Music/Tovrane/KestrixSettings.txt");
    }
}

TEST_F (SettingsFileTest, FolderInThePlaceOfTheFileIsNoSettingsFile)
{
    // A folder sits where the settings file should be, with a file inside it.
    settingsFileOf (home.folder()).createDirectory();
    settingsFileOf (home.folder()).getChildFile ("inside").replaceWithText ("kept");

    // A folder in the file's place counts as no file at all, so the defaults are used.
    EXPECT_EQ (startUp(), defaultsFor (home.folder()));
    // The start-up step neither removes the folder nor writes beside it.
    EXPECT_EQ (
        everythingBelow (home.folder()),
        "Music Music/Tovrane Music/Tovrane/KestrixSettings.txt Music/Tovrane/KestrixSettings.txt/inside");
    // What was inside the folder is kept as it was.
    EXPECT_EQ (settingsFileOf (home.folder()).getChildFile ("inside").loadFileAsString(), "kept");
}

TEST_F (SettingsFileTest, ConfiguredFoldersAreTakenAsWrittenAndMadeWhenMissing)
{
    const auto h = path (home.folder());
    // A plain file named blocker stands where one case wants a parent folder.
    home.child ("blocker").replaceWithText ("a file where a folder should be");
    settingsFolderOf (home.folder()).createDirectory();

    // "{h}" stands for the home folder, "{f}" for the format's key, so that
    // no format finds a folder that another one made.
    struct Case
    {
        // `what` names the case in the trace.
        const char* what;
        // `value` is the raw attribute value, with the placeholders still in it.
        const char* value;
        // `expectedBelowHome` is the expected folder relative to the home, with "{f}" filled in.
        const char* expectedBelowHome;
        // `madeAsFolder` says whether the start-up step manages to create the folder; under the
        // blocker it cannot.
        bool madeAsFolder;
    };

    // The cases cover deep missing parents, an existing folder, a tilde, a trailing separator and
    // a file in a parent's place.
    const Case cases[] = {
        { "missing folder with missing parents", "{h}/deep/er/{f}", "deep/er/{f}", true },
        { "existing folder", "{h}", "", true },
        { "home-relative", "~/from tilde/{f}", "from tilde/{f}", true },
        { "trailing separator", "{h}/trailing/{f}/", "trailing/{f}", true },
        { "a file standing as its parent", "{h}/blocker/{f}", "blocker/{f}", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // Each format takes the case value in turn, while the other two keep plain folders of
        // their own.
        for (size_t format = 0; format < 3; ++format)
        {
            Attributes attributes{ { "VST3_Path", h + "/v" },
                                   { "CLAP_Path", h + "/c" },
                                   { "LV2_Path", h + "/l" } };
            // The key fills "{f}", so each format's folder is distinct.
            const juce::String key (attributes[format].first);
            attributes[format].second =
                juce::String (c.value).replace ("{h}", h).replace ("{f}", key).toStdString();
            // The file is written in the writer's own form, so any rewrite would show as a change
            // in its bytes.
            const auto content = expectedBytes ("Kestrix_Settings", attributes);
            writeBytes (settingsFileOf (home.folder()), content);

            // The start-up step reads the file and creates the folders it names.
            const auto installDir = startUp();

            // The expected folder is the case's relative path below the home, with the key filled
            // in.
            const auto expected = home.child (juce::String (c.expectedBelowHome).replace ("{f}", key));
            EXPECT_EQ (installDir[format], expected) << key;
            // Under the blocker the path is still returned, but no folder can exist there.
            EXPECT_EQ (installDir[format].isDirectory(), c.madeAsFolder) << key;
            // Even when the file names folders, the start-up step reads and never writes.
            EXPECT_EQ (readBytes (settingsFileOf (home.folder())), content)
                << "the start-up step never rewrites";
        }
    }

    // The blocker is still a file, so a failed folder creation did not replace it.
    EXPECT_TRUE (home.child ("blocker").existsAsFile());
}

TEST_F (SettingsFileTest, MissingKeyGivesTheEmptyFolderAndCreatesNothing)
{
    const auto h = path (home.folder());
    settingsFolderOf (home.folder()).createDirectory();

    // Keys match exactly, so a differently cased one counts as missing.
    const auto content = expectedBytes (
        "Kestrix_Settings",
        { { "VST3_Path", h + "/v" }, { "CLAP_Path", h + "/c" }, { "lv2_path", h + "/lower" } });
    // The file is written in the writer's form, so any rewrite would change its bytes.
    writeBytes (settingsFileOf (home.folder()), content);

    const auto installDir = startUp();

    EXPECT_EQ (installDir[0], home.child ("v"));
    EXPECT_EQ (installDir[1], home.child ("c"));
    // A missing key gives an empty File, not the default folder.
    EXPECT_EQ (installDir[2], juce::File());
    EXPECT_EQ (readBytes (settingsFileOf (home.folder())), content);
    // Only the two configured folders are made; the names sort with uppercase first.
    EXPECT_EQ (everythingBelow (home.folder()), "Music Music/Tovrane Music/Tovrane/KestrixSettings.txt c v");
}

TEST_F (SettingsFileTest, UpdateKeepsRootNameOtherAttributesAndChildrenInOrder)
{
    const auto h = path (home.folder());
    settingsFolderOf (home.folder()).createDirectory();
    const auto file = settingsFileOf (home.folder());

    // The file is written by another program, with a different root name, extra attributes, a
    // child element, LF line ends and a shorter declaration.
    writeBytes (file, "<?xml version=\"1.0\"?>\n<Other_Installer_Settings First=\"1\" VST3_Path=\"" + h
                          + "/v\" Middle=\"m\" CLAP_Path=\"" + h
                          + "/c\" Last=\"z\">\n  <Extra kind=\"kept\"/>\n</Other_Installer_Settings>\n");

    // Only the three known keys are read, whatever the root is called.
    const auto installDir = startUp();
    EXPECT_EQ (installDir[0], home.child ("v"));
    EXPECT_EQ (installDir[1], home.child ("c"));
    // With no LV2 key, the LV2 entry is empty.
    EXPECT_EQ (installDir[2], juce::File());

    // An existing key is replaced in place, in its original position.
    SettingsFile::writeSetting (file, "CLAP_Path", path (home.child ("new clap")));
    // A key that is missing is added after the last attribute.
    SettingsFile::writeSetting (file, "LV2_Path", path (home.child ("lv2")));

    // A separate reader, JUCE's own, checks the rewritten document.
    const auto root = juce::XmlDocument::parse (file);
    ASSERT_NE (root, nullptr);
    // The rewrite keeps the root name as it was.
    EXPECT_EQ (root->getTagName(), "Other_Installer_Settings");

    // This is the original order, with the new value in CLAP's place and LV2 added at the end.
    const std::pair<const char*, juce::String> expected[] = {
        { "First", "1" }, { "VST3_Path", h + "/v" },  { "Middle", "m" }, { "CLAP_Path", h + "/new clap" },
        { "Last", "z" },  { "LV2_Path", h + "/lv2" },
    };
    ASSERT_EQ (root->getNumAttributes(), (int) std::size (expected));
    for (int i = 0; i < root->getNumAttributes(); ++i)
    {
        EXPECT_EQ (root->getAttributeName (i), expected[i].first) << "attribute " << i;
        EXPECT_EQ (root->getAttributeValue (i), expected[i].second) << "attribute " << i;
    }

    // The child element survives the rewrite.
    ASSERT_EQ (root->getNumChildElements(), 1);
    EXPECT_EQ (root->getChildElement (0)->getTagName(), "Extra");
    EXPECT_EQ (root->getChildElement (0)->getStringAttribute ("kind"), "kept");
    // The rewrite gives the file the writer's own declaration in place of the shorter one.
    EXPECT_TRUE (juce::String (readBytes (file)).startsWith (declaration));
}

TEST_F (SettingsFileTest, UpdateReplacesInPlaceOrAppendsAndReplacesTheWholeFile)
{
    const auto h = path (home.folder());
    settingsFolderOf (home.folder()).createDirectory();
    const auto file = settingsFileOf (home.folder());
    // The starting file has no LV2 key, so the second update below appends it.
    writeBytes (file, expectedBytes ("Kestrix_Settings", { { "Important_Note:", note },
                                                           { "CLAP_Path", h + "/.clap" },
                                                           { "VST3_Path", h + "/.vst3" } }));
    // A second name for the old file shows whether it was rewritten in place.
    const auto oldFile = home.child ("old settings");
    const auto oldBytes = readBytes (file);
    // The link has to be made, or the inode check below would prove nothing.
    ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), oldFile.getFullPathName().toRawUTF8()), 0);

    // The ampersand in the value comes out escaped in the file.
    SettingsFile::writeSetting (file, "VST3_Path", path (home.child ("my vst3 & more")));
    // LV2 is appended after VST3, in the writer's form and with its wrapping.
    SettingsFile::writeSetting (file, "LV2_Path", path (home.child ("lv2")));

    EXPECT_EQ (readBytes (file),
               expectedBytes ("Kestrix_Settings", { { "Important_Note:", note },
                                                    { "CLAP_Path", h + "/.clap" },
                                                    { "VST3_Path", h + "/my vst3 &amp; more" },
                                                    { "LV2_Path", h + "/lv2" } }));

    // A new file took the old one's place, and no temporary file is left.
    EXPECT_EQ (readBytes (oldFile), oldBytes);
    // The settings path now names a different inode from the link.
    EXPECT_NE (inodeOf (file), inodeOf (oldFile));
    // Only the settings file remains in the folder.
    EXPECT_EQ (everythingBelow (settingsFolderOf (home.folder())), "KestrixSettings.txt");
}

TEST_F (SettingsFileTest, UpdatesFromTwoProcessesKeepEachOthersKeys)
{
    settingsFolderOf (home.folder()).createDirectory();
    const auto file = settingsFileOf (home.folder());
    // The start-up step writes the default file, and the two processes then update it.
    startUp();

    const auto h = path (home.folder());
    const std::pair<const char*, std::string> updates[] = { { "VST3_Path", h + "/first & only" },
                                                            { "CLAP_Path", h + "/second" } };

    for (const auto& [key, value] : updates)
    {
        // Each update runs in a separate process that receives its file, key and value through
        // environment variables.
        const auto result = runChild (
            withEnvironment ({ "KESTRIX_SETTINGS_FILE=" + file.getFullPathName(),
                               juce::String ("KESTRIX_SETTINGS_KEY=") + key,
                               juce::String::fromUTF8 (("KESTRIX_SETTINGS_VALUE=" + value).c_str()) },
                             childTestCommand ("DISABLED_SettingsFileChild.UpdateOneKey")),
            childExitWaitMs);
        // The child's output is shown when it fails.
        ASSERT_TRUE (result.passed()) << result.output;
    }

    // Both keys are present, so the second process read the file as the first one left it.
    EXPECT_EQ (readBytes (file),
               expectedBytes ("Kestrix_Settings", { { "Important_Note:", note },
                                                    { "CLAP_Path", h + "/second" },
                                                    { "VST3_Path", h + "/first &amp; only" },
                                                    { "LV2_Path", h + "/.lv2" } }));
    // A later start reads both updated folders, with the ampersand unescaped.
    EXPECT_EQ (startUp(), (std::array<juce::File, 3>{ home.child ("first & only"), home.child ("second"),
                                                      home.child (".lv2") }));
}

TEST_F (SettingsFileTest, FailedWriteLeavesTheOldFileIntact)
{
    // The tests run as root, so permission bits stop nothing: the folder is
    // made unwritable in a mount namespace of a child process instead.
    struct Case
    {
        const char* what;
        const char* mount;
    };

    // The full-disk case mounts a 64 KiB tmpfs over the folder, copies the file in and fills the
    // rest with zeros. The read-only case bind-mounts the folder onto itself and remounts it
    // read-only. Exit code 77 signals that mounting is not possible here.
    const Case cases[] = {
        { "full disk", "mount -t tmpfs -o size=64k kestrix-full \"$1\" || exit 77\n"
                       "cp \"$2\" \"$1/KestrixSettings.txt\"\n"
                       "cat /dev/zero > \"$1/filler\" 2>/dev/null\n" },
        { "read-only folder", "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 77\n" },
    };

    // The start-up step writes the file that both cases try to update.
    settingsFolderOf (home.folder()).createDirectory();
    const auto file = settingsFileOf (home.folder());
    startUp();
    const auto before = readBytes (file);
    const auto staged = home.child ("staged.txt");
    // A tmpfs mounted over the folder hides the real file, so a copy is made to be placed inside
    // the tmpfs.
    ASSERT_TRUE (file.copyFileTo (staged));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // After the mount, the script points the child at the file inside the mounted folder and
        // replaces itself with the child test.
        const auto script = juce::String (c.mount)
                            + "KESTRIX_SETTINGS_FILE=\"$1/KestrixSettings.txt\" exec \"$3\" \"$4\" \"$5\"\n";
        const auto child = childTestCommand ("DISABLED_SettingsFileChild.UpdateWhereWritesFail");
        // `unshare -m` gives the script its own mount namespace, and its mounts end with it. "sh"
        // fills $0, then the folder, the staged copy and the child's command fill $1 to $5.
        const auto result = runChild ({ "unshare", "-m", "sh", "-c", script, "sh",
                                        settingsFolderOf (home.folder()).getFullPathName(),
                                        staged.getFullPathName(), child[0], child[1], child[2] },
                                      childExitWaitMs);

        // When mount namespaces or mounts are not allowed, the test is skipped rather than failed.
        if (result.exitCode == 77 || (result.exitCode != 0 && result.output.contains ("unshare failed")))
            GTEST_SKIP() << "mount namespaces are not permitted here: " << result.output;

        // The child checks, within the namespace, that the write was refused and that no temporary
        // file was left.
        EXPECT_TRUE (result.passed()) << result.output;
        // The file seen outside the namespace is unchanged.
        EXPECT_EQ (readBytes (file), before);
    }
}

TEST_F (SettingsFileTest, OnlyAWholeWellFormedDocumentIsReadAndRewritten)
{
    // "{h}" stands for the home folder. A damaged document is left byte for
    // byte and its folders are not used; a whole one is read as any conforming
    // XML reader reads it and keeps every attribute, in its order and with its
    // value, when one key is rewritten.
    struct Case
    {
        // `what` names the case in the trace.
        const char* what;
        // `content` holds "{h}" placeholders that are filled in byte by byte.
        std::string content;                  // UTF-8 unless encoded below
        // `attributes` lists the attributes expected after the rewrite; no value means the
        // document must be refused.
        std::optional<Attributes> attributes; // none: unreadable
        // `writerForm` marks cases whose rewrite must match expectedBytes() exactly.
        bool writerForm = false;              // rewritten exactly in the writer's form (no escapes needed)
        // `children` counts the child nodes the program reads under the root.
        size_t children = 0;
        // `encoded`, when set, turns the filled-in UTF-8 text into the bytes that are written.
        std::string (*encoded) (const std::string&) = nullptr;
    };

    // This entity is not one of XML's predefined entities and no declaration defines it.
    const std::string nbsp = "a&nbsp;b";
    // The three usual attributes, each led by a blank, are ready to follow the root name.
    const std::string line = " VST3_Path=\"{h}/v\" CLAP_Path=\"{h}/c\" LV2_Path=\"{h}/l\"";
    const Attributes usual{ { "VST3_Path", "{h}/v" }, { "CLAP_Path", "{h}/c" }, { "LV2_Path", "{h}/l" } };
    // usualAnd() copies the usual attributes and adds one more at the end.
    const auto usualAnd = [&usual] (const std::string& name, const std::string& value)
    {
        auto attributes = usual;
        attributes.emplace_back (name, value);
        return attributes;
    };
    // This character needs a surrogate pair in UTF-16.
    const std::string clef = "\xf0\x9d\x84\x9e"; // U+1D11E, beyond UTF-16's basic plane

    // The first twelve cases must be refused; the rest must be read and kept intact through a
    // rewrite.
    const Case cases[] = {
        { "an unquoted value",
          declaration + "<Kestrix_Settings VST3_Path=\"{h}/v\" CLAP_Path={h}/c LV2_Path=\"{h}/l\"/>\r\n",
          std::nullopt },
        { "cut after a complete attribute",
          declaration + "<Kestrix_Settings VST3_Path=\"{h}/v\" CLAP_Path=\"{h}/c\"", std::nullopt },
        { "text after the root", declaration + "<Kestrix_Settings" + line + "/>\r\nLV2_Path=\"{h}/x\"\r\n",
          std::nullopt },
        { "a second root",
          declaration
              + "<Kestrix_Settings VST3_Path=\"{h}/v\"/>\r\n<Kestrix_Settings LV2_Path=\"{h}/l\"/>\r\n",
          std::nullopt },
        { "a duplicated attribute",
          declaration + "<Kestrix_Settings VST3_Path=\"{h}/v\" CLAP_Path=\"{h}/c\" VST3_Path=\"{h}/w\"/>\r\n",
          std::nullopt },
        { "an unknown entity", declaration + "<Kestrix_Settings" + line + " Other=\"" + nbsp + "\"/>\r\n",
          std::nullopt },
        { "a NUL byte",
          declaration + "<Kestrix_Settings VST3_Path=\"{h}/v\"" + std::string (1, '\0')
              + " CLAP_Path=\"{h}/c\"/>\r\n",
          std::nullopt },
        // Entities declared in the document: other installers' readers expand
        // them their own way, so they are never taken, whether few or a billion.
        { "entities declared in the document",
          "<?xml version=\"1.0\"?>\n<!DOCTYPE Kestrix_Settings [<!ENTITY a \"{h}\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n"
          "<Kestrix_Settings"
              + line + " Other=\"&b;\"/>\n",
          std::nullopt },
        { "bytes that are not UTF-8, and no declaration that says so",
          "<Kestrix_Settings" + line + " Name=\"Zo\xeb\"/>\n", std::nullopt },
        { "an encoding no reader here knows",
          "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<Kestrix_Settings" + line + "/>\n",
          std::nullopt },
        { "a reference to each half of a surrogate pair",
          declaration + "<Kestrix_Settings" + line + " Name=\"&#xD834;&#xDD1E;\"/>\r\n", std::nullopt },
        { "a reference to a character XML does not hold",
          declaration + "<Kestrix_Settings" + line + " Name=\"&#1;\"/>\r\n", std::nullopt },

        { "a byte-order mark", "\xef\xbb\xbf" + declaration + "<Kestrix_Settings" + line + "/>\r\n", usual,
          true },
        { "LF line ends and single quotes",
          "<?xml version='1.0'?>\n<Kestrix_Settings VST3_Path='{h}/v'\n    CLAP_Path='{h}/c' LV2_Path='{h}/l'/>\n",
          usual, true },
        { "comments around the root",
          "<!-- written by hand -->\n<Kestrix_Settings" + line + "/>\n<!-- VST3_Path=\"{h}/x\" -->\n", usual,
          true },
        { "a child element",
          declaration + "<Kestrix_Settings" + line
              + ">\r\n  <Child kind=\"kept\"/>\r\n</Kestrix_Settings>\r\n",
          usual, false, 1 },
        { "a comment and a CDATA section inside the root",
          declaration + "<Kestrix_Settings" + line
              + "><!-- CLAP_Path=\"{h}/x\" --><![CDATA[<kept> & \"text\"]]></Kestrix_Settings>\r\n",
          usual, false, 1 },
        // JUCE's reader never returns from this one.
        { "a processing instruction before text inside the root",
          declaration + "<Kestrix_Settings" + line + "><?note kept?>text</Kestrix_Settings>\r\n", usual,
          false, 1 },
        { "unknown extra attributes",
          declaration + "<Kestrix_Settings First=\"1\"" + line
              + " Other_Installer=\"x &amp; &#233;\" Last=\"\"/>\r\n",
          Attributes{ { "First", "1" },
                      { "VST3_Path", "{h}/v" },
                      { "CLAP_Path", "{h}/c" },
                      { "LV2_Path", "{h}/l" },
                      { "Other_Installer", "x & \xc3\xa9" },
                      { "Last", "" } } },
        { "namespaces",
          declaration + "<Kestrix_Settings xmlns=\"urn:x\" xmlns:k=\"urn:k\"" + line + " k:Other=\"1\"/>\r\n",
          Attributes{ { "xmlns", "urn:x" },
                      { "xmlns:k", "urn:k" },
                      { "VST3_Path", "{h}/v" },
                      { "CLAP_Path", "{h}/c" },
                      { "LV2_Path", "{h}/l" },
                      { "k:Other", "1" } } },
        // Well-formed, and read by other readers as "/", "l", "A" and "A";
        // JUCE's reader stops after 8 hexadecimal or 12 decimal digits.
        { "references with leading zeros",
          declaration + "<Kestrix_Settings VST3_Path=\"{h}&#x000000002F;v\" CLAP_Path=\"{h}/c\""
              + " LV2_Path=\"{h}/&#0000000000108;\" Hex=\"&#x0000000041;\" Decimal=\"&#0000000000065;\"/>\r\n",
          Attributes{ { "VST3_Path", "{h}/v" },
                      { "CLAP_Path", "{h}/c" },
                      { "LV2_Path", "{h}/l" },
                      { "Hex", "A" },
                      { "Decimal", "A" } },
          true },
        { "a reference spelled out as text",
          declaration + "<Kestrix_Settings" + line + " Other=\"&amp;#10;\"/>\r\n",
          usualAnd ("Other", "&#10;") },
        // Written as such, a tab or line break inside a value is a blank to
        // XML, but JUCE's reader, and so every other installer, keeps it.
        { "tabs and line breaks written inside a value",
          declaration + "<Kestrix_Settings" + line + " Other=\"a\tb\r\nc\nd\re&#13;\nf\r&#10;g\"/>\r\n",
          usualAnd ("Other", "a\tb\r\nc\nd\re\r\nf\r\ng") },
        { "UTF-16, little-endian, with a byte-order mark",
          "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Kestrix_Settings" + line + " Name=\"Musik " + clef
              + "\"/>\r\n",
          usualAnd ("Name", "Musik " + clef), false, 0,
          [] (const std::string& text) { return utf16 (text, false); } },
        { "UTF-16, big-endian, with a byte-order mark",
          "<Kestrix_Settings" + line + " Name=\"Musik " + clef + "\"/>\r\n",
          usualAnd ("Name", "Musik " + clef), false, 0,
          [] (const std::string& text) { return utf16 (text, true); } },
        { "Latin-1 as its declaration says",
          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Kestrix_Settings" + line
              + " Name=\"Zo\xeb\"/>\n",
          usualAnd ("Name", "Zo\xc3\xab") },
        // The declaration decides, as for every reader: these are two characters.
        { "UTF-8 bytes under a Latin-1 declaration",
          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Kestrix_Settings" + line
              + " Name=\"Zo\xc3\xab\"/>\n",
          usualAnd ("Name", "Zo\xc3\x83\xc2\xab") },
    };

    // The placeholder is replaced by the real home path.
    const auto h = path (home.folder());
    // Byte by byte: some contents are not UTF-8 or hold a NUL.
    const auto withHome = [&h] (std::string text)
    {
        // The search resumes after the inserted path, so a path that itself contained "{h}" would
        // not be replaced again.
        for (auto at = text.find ("{h}"); at != std::string::npos; at = text.find ("{h}", at + h.size()))
            text.replace (at, 3, h);
        return text;
    };

    // The settings folder must exist for an update to write.
    settingsFolderOf (home.folder()).createDirectory();
    const auto file = settingsFileOf (home.folder());
    // The folders a readable document names already exist.
    for (const auto* name : { "v", "c", "l" })
        home.child (name).createDirectory();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Encoding happens after the home is filled in, so the path is carried in the target
        // encoding too.
        const auto content = c.encoded != nullptr ? c.encoded (withHome (c.content)) : withHome (c.content);
        // Each case starts from its exact bytes.
        writeBytes (file, content);

        // The start-up step reads the file but never rewrites it.
        const auto installDir = startUp();
        EXPECT_EQ (readBytes (file), content) << "start-up never rewrites";

        // An update succeeds only for a readable document.
        const bool saved = SettingsFile::writeSetting (file, "CLAP_Path", path (home.child ("chosen")));
        EXPECT_EQ (saved, c.attributes.has_value());
        // No temporary file is left, whether the update was saved or refused.
        EXPECT_EQ (everythingBelow (settingsFolderOf (home.folder())), "KestrixSettings.txt");

        if (!c.attributes.has_value())
        {
            // A refused document gives the default folders.
            EXPECT_EQ (installDir, defaultsFor (home.folder()));
            EXPECT_EQ (readBytes (file), content) << "nothing is written over a damaged file";
            // readRoot() refuses the same documents as the start-up step.
            EXPECT_FALSE (SettingsFile::readRoot (file).has_value());
            continue;
        }

        // A readable document gives the three folders it names.
        EXPECT_EQ (installDir,
                   (std::array<juce::File, 3>{ home.child ("v"), home.child ("c"), home.child ("l") }));

        // The expected attributes keep their order, with only CLAP's value changed.
        Attributes expected;
        for (const auto& [name, value] : *c.attributes)
            expected.emplace_back (name, name == "CLAP_Path" ? withHome ("{h}/chosen") : withHome (value));

        const auto root = SettingsFile::readRoot (file);
        ASSERT_TRUE (root.has_value());
        // Every attribute survives the rewrite with its name and decoded value.
        EXPECT_EQ (attributesOf (*root), expected);
        EXPECT_EQ (root->name, "Kestrix_Settings");
        // The number of children is checked; comments and the CDATA case count as one child.
        EXPECT_EQ (root->children.size(), c.children);

        if (c.writerForm)
        {
            // Where no escape is needed, the rewrite gives exactly the writer's bytes.
            EXPECT_EQ (readBytes (file), expectedBytes ("Kestrix_Settings", expected));
        }
    }
}

TEST_F (SettingsFileTest, AFileTheFrameworksWriterMadeReadsAndRewritesUnchanged)
{
    // The maker's other installers write the file with JUCE's own writer: a
    // value with every escape it writes, and children with text, read as they
    // were set, and a rewrite of one key gives the bytes that writer gives.
    juce::String everything;
    // Every printable ASCII character is covered, from blank through tilde.
    for (juce::juce_wchar c = 32; c < 127; ++c)
        everything += c;
    // Control characters, DEL and a few non-ASCII characters follow, including one beyond the
    // basic plane.
    everything += juce::String::fromUTF8 ("\t\n\r\x7f \xc3\xab \xef\xbf\xbd \xf0\x9d\x84\x9e \r\n end");

    const auto h = home.folder().getFullPathName();
    // The document is built with JUCE's own writer, the way other installers make the file.
    juce::XmlElement theirs ("Kestrix_Settings");
    theirs.setAttribute ("Important_Note:", note);
    theirs.setAttribute ("CLAP_Path", h + "/c");
    theirs.setAttribute ("VST3_Path", h + "/v");
    theirs.setAttribute ("LV2_Path", h + "/l");
    // This attribute holds every character the writer escapes.
    theirs.setAttribute ("Every_Escape", everything);
    // The child's attribute carries the same text.
    theirs.createNewChildElement ("First")->setAttribute ("kind", everything);
    // Text keeps its line feeds as they are; a carriage return in text does not
    // survive any reader, the framework's included.
    theirs.addTextElement (everything.removeCharacters ("\r"));
    // An empty child and a nested child with text complete the tree.
    theirs.createNewChildElement ("Second");
    theirs.createNewChildElement ("Third")->createNewChildElement ("Inner")->addTextElement ("x");

    settingsFolderOf (home.folder()).createDirectory();
    const auto file = settingsFileOf (home.folder());
    // JUCE writes the file in its own form.
    ASSERT_TRUE (theirs.writeTo (file));

    // The three paths are read from a file that JUCE wrote.
    EXPECT_EQ (startUp(),
               (std::array<juce::File, 3>{ home.child ("v"), home.child ("c"), home.child ("l") }));
    const auto root = SettingsFile::readRoot (file);
    ASSERT_TRUE (root.has_value());
    // The value is read back exactly as it was set.
    EXPECT_EQ (root->valueOf ("Every_Escape"), everything);
    ASSERT_EQ (root->children.size(), 4u);
    EXPECT_EQ (root->children[0].valueOf ("kind"), everything);
    // The text node comes second, after First, and lacks only its carriage returns.
    EXPECT_EQ (root->children[1].text, everything.removeCharacters ("\r"));

    // One key is rewritten by the program under test.
    ASSERT_TRUE (SettingsFile::writeSetting (file, "CLAP_Path", h + "/chosen"));
    // The same change is made to JUCE's copy of the tree.
    theirs.setAttribute ("CLAP_Path", h + "/chosen");
    juce::MemoryOutputStream expected;
    // JUCE's writer, with default options, gives the bytes the rewrite must match.
    theirs.writeTo (expected, {});
    EXPECT_EQ (readBytes (file), expected.toString().toStdString());
}

TEST_F (SettingsFileTest, ValuesNameFoldersAfterTheHomeFolderIsExpanded)
{
    const auto h = home.folder();
    // The root user's home is needed for the "~root" case.
    const auto* root = ::getpwnam ("root");
    ASSERT_NE (root, nullptr);

    // As many ".." as it takes to climb from the home folder to "/", and one more.
    juce::String toRoot;
    // Each directory level up to "/" adds one "../"; the later case adds one more to climb above
    // "/".
    for (auto f = h; !f.isRoot(); f = f.getParentDirectory())
        toRoot << "../";

    struct Case
    {
        // `value` is the raw setting value.
        juce::String value;
        // `folder` is the expected folder, or no value when the setting must be refused.
        std::optional<juce::File> folder; // none: refused
    };

    // An empty value gives an empty File. Absolute paths are normalised, climbing above "/" is
    // refused, a tilde expands to a home, and relative paths, a leading newline and overlong paths
    // are refused. The first overlong path is 4201 bytes long.
    const Case cases[] = {
        { "", juce::File() },
        { "/opt/plug-ins/vst3", juce::File ("/opt/plug-ins/vst3") },
        { "/opt//plug-ins/./vst3/", juce::File ("/opt/plug-ins/vst3") },
        { "/opt/a/../vst3", juce::File ("/opt/vst3") },
        { "/opt/a/b/..", juce::File ("/opt/a") },
        { "/..", std::nullopt },
        { "/opt/../../vst3", std::nullopt },
        { "~", h },
        { "~/", h },
        { "~/vst3", h.getChildFile ("vst3") },
        { "~/../shared/vst3", h.getSiblingFile ("shared/vst3") },
        { "~/../" + h.getFileName() + "/vst3", h.getChildFile ("vst3") },
        { "~/" + toRoot + "vst3", juce::File ("/vst3") },
        { "~/" + toRoot + "../vst3", std::nullopt },
        { "~/../../../../../../../../../../../../../x", std::nullopt },
        { "~root/vst3", juce::File (juce::String (root->pw_dir)).getChildFile ("vst3") },
        { "~kestrix-no-such-user/vst3", std::nullopt },
        { "plug-ins/vst3", std::nullopt },
        { ".", std::nullopt },
        { "./vst3", std::nullopt },
        { "\n/opt/vst3", std::nullopt },
        { "/" + juce::String::repeatedString ("x/", 2100), std::nullopt },
        { "~/" + juce::String::repeatedString ("x", PATH_MAX - 3), std::nullopt },
    };

    for (const auto& c : cases)
    {
        // The value is turned into a folder without touching the disk.
        const auto folder = SettingsFile::folderFromValue (c.value);
        // Long values are cut to 80 characters in the failure message.
        EXPECT_EQ (folder.has_value(), c.folder.has_value()) << c.value.substring (0, 80);
        if (folder.has_value() && c.folder.has_value())
        {
            // Paths are compared as text, after normalisation.
            EXPECT_EQ (folder->getFullPathName(), c.folder->getFullPathName()) << c.value;
        }
    }
}

TEST_F (SettingsFileTest, RefusedValuesAreHandedBackAndNothingIsMadeForThem)
{
    settingsFolderOf (home.folder()).createDirectory();
    const auto h = path (home.folder());
    // This climbs above "/" from any shallow home.
    const std::string climbing = "~/../../../../../../../../../../../../../../../../x";
    writeBytes (settingsFileOf (home.folder()),
                expectedBytes ("Kestrix_Settings", { { "VST3_Path", climbing },
                                                     { "CLAP_Path", "plug-ins/clap" },
                                                     { "LV2_Path", h + "/l" } }));

    std::array<juce::String, 3> refused;
    // The start-up step also reports which values it refused.
    const auto installDir = startUp (&refused);

    // A refused value gives an empty folder, not the default.
    EXPECT_EQ (installDir, (std::array<juce::File, 3>{ juce::File(), juce::File(), home.child ("l") }));
    // Refused values come back as written; an accepted one gives an empty string.
    EXPECT_EQ (refused, (std::array<juce::String, 3>{ juce::String (climbing), "plug-ins/clap", "" }));
    // Only the accepted LV2 folder is made.
    EXPECT_EQ (everythingBelow (home.folder()), "Music Music/Tovrane Music/Tovrane/KestrixSettings.txt l");
}

TEST_F (SettingsFileTest, UpdateGivesUpSoonWhenAnotherProcessKeepsTheLock)
{
    const auto folder = settingsFolderOf (home.folder());
    folder.createDirectory();
    const auto file = settingsFileOf (home.folder());
    startUp();
    // A first saved value lets the test tell whether a later update was written.
    ASSERT_TRUE (SettingsFile::writeSetting (file, "CLAP_Path", path (home.child ("first"))));
    const auto before = readBytes (file);

    // A peer of ours that hangs while it holds the lock, until its pipe closes.
    int ready[2], release[2];
    ASSERT_EQ (::pipe (ready), 0);
    ASSERT_EQ (::pipe (release), 0);
    ForkedChild peer (
        [&]
        {
            ::close (release[1]);
            // The lock is taken on the settings folder itself.
            const int fd = ::open (path (folder).c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || ::flock (fd, LOCK_EX) != 0)
                return std::string ("cannot lock");
            (void) !::write (ready[1], "x", 1);
            char byte = 0;
            // The read returns 0 once every write end is closed, and it is retried when a signal
            // interrupts it.
            while (::read (release[0], &byte, 1) < 0 && errno == EINTR)
                ;
            return std::string ("released");
        },
        false);
    // Without a fork there is no peer to hold the lock.
    ASSERT_TRUE (peer.forked());
    // Closed first when the test ends, so the peer never outlives it.
    struct ReleaseOnExit
    {
        int fd;
        // The destructor closes the release end on every exit, including a failed `ASSERT`, so the
        // peer ends.
        ~ReleaseOnExit() { ::close (fd); }
    } releaseEnd{ release[1] };
    ::close (release[0]);
    ::close (ready[1]);
    char byte = 0;
    // Reading one byte shows that the lock is held.
    ASSERT_EQ (::read (ready[0], &byte, 1), 1) << "the peer could not take the lock";
    ::close (ready[0]);

    // The update gives up, reporting failure, while the lock is held.
    EXPECT_FALSE (SettingsFile::writeSetting (file, "CLAP_Path", path (home.child ("chosen"))));
    // The file is unchanged.
    EXPECT_EQ (readBytes (file), before);

    // A whole file needs no lock to be read: start-up waits as long, then reads.
    EXPECT_EQ (startUp()[1], home.child ("first"));

    ::close (releaseEnd.fd);
    // Setting the descriptor to -1 makes the destructor's close do nothing.
    releaseEnd.fd = -1;
    // The peer saw its pipe close and released the lock.
    EXPECT_EQ (peer.finish().text, "released");
    // Once the lock is free, the update succeeds.
    EXPECT_TRUE (SettingsFile::writeSetting (file, "CLAP_Path", path (home.child ("chosen"))));
    // The start-up step reads the new value.
    EXPECT_EQ (startUp()[1], home.child ("chosen"));
}

// Child processes of the tests above; they run only when a parent starts them.

TEST (DISABLED_SettingsFileChild, UpdateOneKey)
{
    // The parent passes the file through the environment.
    const juce::File file (environment ("KESTRIX_SETTINGS_FILE"));
    // The file must already exist; the parent's start-up step wrote it.
    ASSERT_TRUE (file.existsAsFile());
    // This child does the update; the parent checks the result.
    SettingsFile::writeSetting (file, environment ("KESTRIX_SETTINGS_KEY"),
                                environment ("KESTRIX_SETTINGS_VALUE"));
}

TEST (DISABLED_SettingsFileChild, UpdateWhereWritesFail)
{
    // The file path points inside the tmpfs or the read-only mount.
    const juce::File file (environment ("KESTRIX_SETTINGS_FILE"));
    const auto before = readBytes (file);
    // The copied file must be there for the test to mean anything.
    ASSERT_FALSE (before.empty());

    {
        // The folder must really refuse new data, or this test proves nothing.
        const auto probe = file.getSiblingFile ("probe");
        // `written` becomes true only if the probe's whole write is accepted.
        bool written = false;
        {
            juce::FileOutputStream out (probe);
            if (out.openedOk())
            {
                // At 64 KiB, the probe is large enough to exceed what the full tmpfs has left.
                out.writeRepeatedByte ('x', 1 << 16);
                out.flush();
                // A full disk can show up only at the flush, so the status is read after it.
                written = out.getStatus().wasOk();
            }
        }
        probe.deleteFile();
        // The probe must fail, or the folder is still writable.
        ASSERT_FALSE (written);
    }

    // The update is attempted under the refusing mount.
    SettingsFile::writeSetting (file, "CLAP_Path", file.getSiblingFile ("chosen").getFullPathName());

    // The old file is left byte for byte.
    EXPECT_EQ (readBytes (file), before);
    // The file, and what filled the disk: no temporary file is left.
    for (const auto& entry :
         file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false))
        EXPECT_TRUE (entry == file || entry.getFileName() == "filler") << entry.getFullPathName();
}
