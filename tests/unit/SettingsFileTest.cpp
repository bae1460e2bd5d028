// The settings file that all of the maker's installers share, on real files in
// a temporary home folder: what the start-up step reads, creates and leaves
// alone, the exact bytes it writes, and the one-key update, including updates
// from other processes and writes that fail part-way.

#include <gtest/gtest.h>

#include "ChildTest.h"
#include "FileTree.h"
#include "SettingsFile.h"
#include "TemporaryHome.h"

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
const char* const note =
    "These are the paths that all Tovrane installers will use for their respective formats. Edit them to "
    "personal taste, but keep in mind that some formats have specific homes. Use this feature at your own "
    "risk; follow the naming and separator conventions exactly as you see them, or you could end up with "
    "unintended consequences. If you delete this file, the next time you run the Kestrix for any TQ product, "
    "a new one with the default locations will be written.";

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The writer's form, from its rules: declaration and an empty line, one
// empty-element tag whose attributes wrap once more than 60 bytes stand on
// the line, continuation lines indented to the first attribute, CR LF.
// Values are given already escaped.
std::string expectedBytes (const std::string& root, const Attributes& escapedAttributes)
{
    std::string bytes = declaration + "<" + root;
    size_t count = 0;

    for (const auto& [name, value] : escapedAttributes)
    {
        if (count > 60)
        {
            bytes += "\r\n" + std::string (root.size() + 1, ' ');
            count = 0;
        }

        const auto attribute = " " + name + "=\"" + value + "\"";
        bytes += attribute;
        count += attribute.size();
    }

    return bytes + "/>\r\n";
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    out.setPosition (0);
    out.truncate();
    out.write (bytes.data(), bytes.size());
    out.flush();
    ASSERT_TRUE (out.getStatus().wasOk());
}

juce::File homeFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

// The main screen's default install folders, in format order (VST3, CLAP, LV2).
std::array<juce::File, 3> defaultsFor (const juce::File& home)
{
    return { home.getChildFile (".vst3"), home.getChildFile (".clap"), home.getChildFile (".lv2") };
}

// The start-up step as the main screen runs it: defaults from HOME first.
std::array<juce::File, 3> startUp()
{
    auto installDir = defaultsFor (homeFolder());
    SettingsFile::applyAtStartup (settingsFolderOf (homeFolder()), installDir);
    return installDir;
}

// Every file and folder below a folder, sorted, one blank between names.
juce::String everythingBelow (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
        names.add (entry.getRelativePathFrom (folder));
    names.sort (false);
    return names.joinIntoString (" ");
}

ino_t inodeOf (const juce::File& file)
{
    struct stat info = {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

// A fresh home folder whose path has an exact length in bytes, made below
// /tmp: the temporary home's own path is longer than the shortest lengths
// that the wrapping needs.
class HomeOfLength
{
public:
    explicit HomeOfLength (int length)
        : folder (makeFolder (length))
        , atFolder (folder)
    {
    }

    ~HomeOfLength() { folder.deleteRecursively (false); }

    const juce::File folder;

private:
    static juce::File makeFolder (int length)
    {
        std::string pattern = "/tmp/" + std::string ((size_t) length - 11, 'k') + "XXXXXX";
        if (mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot create a home folder");
        return juce::File (juce::String::fromUTF8 (pattern.c_str()));
    }

    const HomeAt atFolder;
};

// How long a child test may take to end once its output has ended.
const int childExitWaitMs = 60000;
} // namespace

class SettingsFileTest : public ::testing::Test
{
protected:
    TemporaryHome home;
};

TEST_F (SettingsFileTest, HomeFolderFollowsTheEnvironment)
{
    EXPECT_EQ (homeFolder(), home.folder());

    {
        TemporaryHome nested;
        EXPECT_EQ (homeFolder(), nested.folder());
        EXPECT_EQ (startUp(), defaultsFor (nested.folder()));
    }

    EXPECT_EQ (homeFolder(), home.folder());
}

TEST_F (SettingsFileTest, WithoutSettingsFolderDefaultsAreUsedAndNothingIsCreated)
{
    for (int run = 1; run <= 2; ++run)
    {
        SCOPED_TRACE ("start " + std::to_string (run));
        EXPECT_EQ (startUp(), defaultsFor (home.folder()));
        EXPECT_EQ (everythingBelow (home.folder()), "");
    }

    SettingsFile::writeSetting (settingsFileOf (home.folder()), "CLAP_Path", path (home.child ("chosen")));
    EXPECT_EQ (everythingBelow (home.folder()), "");
}

TEST_F (SettingsFileTest, FirstStartWritesTheDefaultsInTheSharedByteForm)
{
    // A home of 11 bytes, like /home/annie: all three paths fit on line 4.
    HomeOfLength shortHome (11);
    settingsFolderOf (shortHome.folder).createDirectory();
    const auto h = path (shortHome.folder);

    EXPECT_EQ (startUp(), defaultsFor (shortHome.folder));

    const auto expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                          "\r\n"
                          "<Kestrix_Settings Important_Note:=\""
                          + std::string (note) + "\"\r\n" + "                  CLAP_Path=\"" + h
                          + "/.clap\" VST3_Path=\"" + h + "/.vst3\" LV2_Path=\"" + h + "/.lv2\"/>\r\n";
    EXPECT_EQ (readBytes (settingsFileOf (shortHome.folder)), expected);

    // Only the file was made: the install folders wait for an install.
    EXPECT_EQ (everythingBelow (shortHome.folder), "Music Music/Tovrane Music/Tovrane/KestrixSettings.txt");
}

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
        HomeOfLength testHome (c.length);
        settingsFolderOf (testHome.folder).createDirectory();
        const auto h = path (testHome.folder);
        ASSERT_EQ ((int) h.size(), c.length);

        startUp();
        const auto bytes = readBytes (settingsFileOf (testHome.folder));

        EXPECT_EQ (bytes, expectedBytes ("Kestrix_Settings", { { "Important_Note:", note },
                                                               { "CLAP_Path", h + "/.clap" },
                                                               { "VST3_Path", h + "/.vst3" },
                                                               { "LV2_Path", h + "/.lv2" } }));

        const auto lines = juce::StringArray::fromTokens (juce::String (bytes), "\n", "");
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
    ASSERT_TRUE (juce::String (root).containsOnly (
        "/abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"))
        << "the temporary folder's own path must need no escapes: " << root;

    const auto oddHome = home.folder().getChildFile (juce::String::fromUTF8 ("a&b\"c<d>e^f`g zo\xc3\xab"));
    settingsFolderOf (oddHome).createDirectory();
    const HomeAt atOddHome (oddHome);

    startUp();
    const auto bytes = readBytes (settingsFileOf (oddHome));

    const auto h = root + "/a&amp;b&quot;c&lt;d&gt;e&#94;f&#96;g zo&#235;";
    EXPECT_EQ (bytes, expectedBytes ("Kestrix_Settings", { { "Important_Note:", note },
                                                           { "CLAP_Path", h + "/.clap" },
                                                           { "VST3_Path", h + "/.vst3" },
                                                           { "LV2_Path", h + "/.lv2" } }));

    for (const auto byte : bytes)
        ASSERT_LT ((unsigned char) byte, 128) << "the file is plain ASCII";

    // The next start reads the same folders back and makes them.
    const auto readBack = startUp();
    EXPECT_EQ (readBack, defaultsFor (oddHome));
    for (const auto& folder : readBack)
        EXPECT_TRUE (folder.isDirectory()) << folder.getFullPathName();

    // Control characters that only an update can bring in come back as well.
    const auto withControls = oddHome.getChildFile ("tab\there\nnew line");
    SettingsFile::writeSetting (settingsFileOf (oddHome), "LV2_Path", withControls.getFullPathName());
    EXPECT_TRUE (
        juce::String (readBytes (settingsFileOf (oddHome))).contains ("tab&#9;here&#10;new line\"/>\r\n"));
    EXPECT_EQ (startUp()[2], withControls);
}

TEST_F (SettingsFileTest, UnparseableFileIsLeftUntouchedAndDefaultsAreUsed)
{
    const auto h = path (home.folder());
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
        writeBytes (file, content);

        EXPECT_EQ (startUp(), defaultsFor (home.folder()));
        EXPECT_EQ (readBytes (file), content);

        SettingsFile::writeSetting (file, "CLAP_Path", path (home.child ("chosen")));
        EXPECT_EQ (readBytes (file), content);

        EXPECT_EQ (everythingBelow (home.folder()), "Music Music/Tovrane Music/Tovrane/KestrixSettings.txt");
    }
}

TEST_F (SettingsFileTest, FolderInThePlaceOfTheFileIsNoSettingsFile)
{
    settingsFileOf (home.folder()).createDirectory();
    settingsFileOf (home.folder()).getChildFile ("inside").replaceWithText ("kept");

    EXPECT_EQ (startUp(), defaultsFor (home.folder()));
    EXPECT_EQ (
        everythingBelow (home.folder()),
        "Music Music/Tovrane Music/Tovrane/KestrixSettings.txt Music/Tovrane/KestrixSettings.txt/inside");
    EXPECT_EQ (settingsFileOf (home.folder()).getChildFile ("inside").loadFileAsString(), "kept");
}

TEST_F (SettingsFileTest, ConfiguredFoldersAreTakenAsWrittenAndMadeWhenMissing)
{
    const auto h = path (home.folder());
    home.child ("blocker").replaceWithText ("a file where a folder should be");
    settingsFolderOf (home.folder()).createDirectory();

    // "{h}" stands for the home folder, "{f}" for the format's key, so that
    // no format finds a folder that another one made.
    struct Case
    {
        const char* what;
        const char* value;
        const char* expectedBelowHome;
        bool madeAsFolder;
    };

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

        for (size_t format = 0; format < 3; ++format)
        {
            Attributes attributes{ { "VST3_Path", h + "/v" },
                                   { "CLAP_Path", h + "/c" },
                                   { "LV2_Path", h + "/l" } };
            const juce::String key (attributes[format].first);
            attributes[format].second =
                juce::String (c.value).replace ("{h}", h).replace ("{f}", key).toStdString();
            const auto content = expectedBytes ("Kestrix_Settings", attributes);
            writeBytes (settingsFileOf (home.folder()), content);

            const auto installDir = startUp();

            const auto expected = home.child (juce::String (c.expectedBelowHome).replace ("{f}", key));
            EXPECT_EQ (installDir[format], expected) << key;
            EXPECT_EQ (installDir[format].isDirectory(), c.madeAsFolder) << key;
            EXPECT_EQ (readBytes (settingsFileOf (home.folder())), content)
                << "the start-up step never rewrites";
        }
    }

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
    writeBytes (settingsFileOf (home.folder()), content);

    const auto installDir = startUp();

    EXPECT_EQ (installDir[0], home.child ("v"));
    EXPECT_EQ (installDir[1], home.child ("c"));
    EXPECT_EQ (installDir[2], juce::File());
    EXPECT_EQ (readBytes (settingsFileOf (home.folder())), content);
    EXPECT_EQ (everythingBelow (home.folder()), "Music Music/Tovrane Music/Tovrane/KestrixSettings.txt c v");
}

TEST_F (SettingsFileTest, UpdateKeepsRootNameOtherAttributesAndChildrenInOrder)
{
    const auto h = path (home.folder());
    settingsFolderOf (home.folder()).createDirectory();
    const auto file = settingsFileOf (home.folder());

    writeBytes (file, "<?xml version=\"1.0\"?>\n<Other_Installer_Settings First=\"1\" VST3_Path=\"" + h
                          + "/v\" Middle=\"m\" CLAP_Path=\"" + h
                          + "/c\" Last=\"z\">\n  <Extra kind=\"kept\"/>\n</Other_Installer_Settings>\n");

    const auto installDir = startUp();
    EXPECT_EQ (installDir[0], home.child ("v"));
    EXPECT_EQ (installDir[1], home.child ("c"));
    EXPECT_EQ (installDir[2], juce::File());

    SettingsFile::writeSetting (file, "CLAP_Path", path (home.child ("new clap")));
    SettingsFile::writeSetting (file, "LV2_Path", path (home.child ("lv2")));

    const auto root = juce::XmlDocument::parse (file);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "Other_Installer_Settings");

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

    ASSERT_EQ (root->getNumChildElements(), 1);
    EXPECT_EQ (root->getChildElement (0)->getTagName(), "Extra");
    EXPECT_EQ (root->getChildElement (0)->getStringAttribute ("kind"), "kept");
    EXPECT_TRUE (juce::String (readBytes (file)).startsWith (declaration));
}

TEST_F (SettingsFileTest, UpdateReplacesInPlaceOrAppendsAndReplacesTheWholeFile)
{
    const auto h = path (home.folder());
    settingsFolderOf (home.folder()).createDirectory();
    const auto file = settingsFileOf (home.folder());
    writeBytes (file, expectedBytes ("Kestrix_Settings", { { "Important_Note:", note },
                                                           { "CLAP_Path", h + "/.clap" },
                                                           { "VST3_Path", h + "/.vst3" } }));
    // A second name for the old file shows whether it was rewritten in place.
    const auto oldFile = home.child ("old settings");
    const auto oldBytes = readBytes (file);
    ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), oldFile.getFullPathName().toRawUTF8()), 0);

    SettingsFile::writeSetting (file, "VST3_Path", path (home.child ("my vst3 & more")));
    SettingsFile::writeSetting (file, "LV2_Path", path (home.child ("lv2")));

    EXPECT_EQ (readBytes (file),
               expectedBytes ("Kestrix_Settings", { { "Important_Note:", note },
                                                    { "CLAP_Path", h + "/.clap" },
                                                    { "VST3_Path", h + "/my vst3 &amp; more" },
                                                    { "LV2_Path", h + "/lv2" } }));

    // A new file took the old one's place, and no temporary file is left.
    EXPECT_EQ (readBytes (oldFile), oldBytes);
    EXPECT_NE (inodeOf (file), inodeOf (oldFile));
    EXPECT_EQ (everythingBelow (settingsFolderOf (home.folder())), "KestrixSettings.txt");
}

TEST_F (SettingsFileTest, UpdatesFromTwoProcessesKeepEachOthersKeys)
{
    settingsFolderOf (home.folder()).createDirectory();
    const auto file = settingsFileOf (home.folder());
    startUp();

    const auto h = path (home.folder());
    const std::pair<const char*, std::string> updates[] = { { "VST3_Path", h + "/first & only" },
                                                            { "CLAP_Path", h + "/second" } };

    for (const auto& [key, value] : updates)
    {
        const auto result = runChild (
            withEnvironment ({ "KESTRIX_SETTINGS_FILE=" + file.getFullPathName(),
                               juce::String ("KESTRIX_SETTINGS_KEY=") + key,
                               juce::String::fromUTF8 (("KESTRIX_SETTINGS_VALUE=" + value).c_str()) },
                             childTestCommand ("DISABLED_SettingsFileChild.UpdateOneKey")),
            childExitWaitMs);
        ASSERT_TRUE (result.passed()) << result.output;
    }

    EXPECT_EQ (readBytes (file),
               expectedBytes ("Kestrix_Settings", { { "Important_Note:", note },
                                                    { "CLAP_Path", h + "/second" },
                                                    { "VST3_Path", h + "/first &amp; only" },
                                                    { "LV2_Path", h + "/.lv2" } }));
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

    const Case cases[] = {
        { "full disk", "mount -t tmpfs -o size=64k kestrix-full \"$1\" || exit 77\n"
                       "cp \"$2\" \"$1/KestrixSettings.txt\"\n"
                       "cat /dev/zero > \"$1/filler\" 2>/dev/null\n" },
        { "read-only folder", "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 77\n" },
    };

    settingsFolderOf (home.folder()).createDirectory();
    const auto file = settingsFileOf (home.folder());
    startUp();
    const auto before = readBytes (file);
    const auto staged = home.child ("staged.txt");
    ASSERT_TRUE (file.copyFileTo (staged));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto script = juce::String (c.mount)
                            + "KESTRIX_SETTINGS_FILE=\"$1/KestrixSettings.txt\" exec \"$3\" \"$4\" \"$5\"\n";
        const auto child = childTestCommand ("DISABLED_SettingsFileChild.UpdateWhereWritesFail");
        const auto result = runChild ({ "unshare", "-m", "sh", "-c", script, "sh",
                                        settingsFolderOf (home.folder()).getFullPathName(),
                                        staged.getFullPathName(), child[0], child[1], child[2] },
                                      childExitWaitMs);

        if (result.exitCode == 77 || (result.exitCode != 0 && result.output.contains ("unshare failed")))
            GTEST_SKIP() << "mount namespaces are not permitted here: " << result.output;

        EXPECT_TRUE (result.passed()) << result.output;
        EXPECT_EQ (readBytes (file), before);
    }
}

// Child processes of the tests above; they run only when a parent starts them.

TEST (DISABLED_SettingsFileChild, UpdateOneKey)
{
    const juce::File file (environment ("KESTRIX_SETTINGS_FILE"));
    ASSERT_TRUE (file.existsAsFile());
    SettingsFile::writeSetting (file, environment ("KESTRIX_SETTINGS_KEY"),
                                environment ("KESTRIX_SETTINGS_VALUE"));
}

TEST (DISABLED_SettingsFileChild, UpdateWhereWritesFail)
{
    const juce::File file (environment ("KESTRIX_SETTINGS_FILE"));
    const auto before = readBytes (file);
    ASSERT_FALSE (before.empty());

    {
        // The folder must really refuse new data, or this test proves nothing.
        const auto probe = file.getSiblingFile ("probe");
        bool written = false;
        {
            juce::FileOutputStream out (probe);
            if (out.openedOk())
            {
                out.writeRepeatedByte ('x', 1 << 16);
                out.flush();
                written = out.getStatus().wasOk();
            }
        }
        probe.deleteFile();
        ASSERT_FALSE (written);
    }

    SettingsFile::writeSetting (file, "CLAP_Path", file.getSiblingFile ("chosen").getFullPathName());

    EXPECT_EQ (readBytes (file), before);
    for (const auto& entry :
         file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false))
        EXPECT_FALSE (entry.getFileName().contains ("_temp")) << entry.getFullPathName();
}
