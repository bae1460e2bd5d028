// The shared settings file against bad input and against two instances
// updating it at once. Each start-up and update runs in a child process of
// this program, under a memory cap and a time-out and with its working folder
// in a scratch folder, so that a crash, a runaway allocation or a stall shows
// as a failed case; the whole temporary home and the scratch folder are
// compared before and after, so that any write shows.

#include <gtest/gtest.h>

#include "ChildTest.h"
#include "FileTree.h"
#include "ScratchFolder.h"
#include "SettingsFile.h"
#include "SettingsShapes.h"
#include "TemporaryHome.h"

#include <array>
#include <cctype>
#include <functional>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    if (!file.replaceWithData (bytes.data(), bytes.size()))
        throw std::runtime_error ("cannot write " + path (file));
}

// A settings file as a person or another installer may leave it: the three
// keys with the given (already escaped) values, then any extra attributes.
std::string settingsText (const std::string& vst3, const std::string& clap, const std::string& lv2,
                          const std::string& extra = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Kestrix_Settings VST3_Path=\"" + vst3
           + "\" CLAP_Path=\"" + clap + "\" LV2_Path=\"" + lv2 + "\"" + extra + "/>\r\n";
}

// The usual file with one VST3 value, folders "c" and "l" for the others.
void settingsWithVst3 (const juce::File& home, const std::string& vst3Value)
{
    const auto h = path (home);
    writeBytes (settingsFileOf (home), settingsText (vst3Value, h + "/c", h + "/l"));
}

void makePipe (const juce::File& file)
{
    if (::mkfifo (path (file).c_str(), 0644) != 0)
        throw std::runtime_error ("cannot make a pipe at " + path (file));
}

std::string tenMegabytes()
{
    return std::string (10 << 20, 'x');
}

// What differs, one line per entry: "added NAME (KIND)", "removed NAME",
// "changed NAME"; empty when nothing does.
std::string changes (const Tree& before, const Tree& after)
{
    std::string lines;
    for (const auto& [name, description] : after)
    {
        const auto old = before.find (name);
        if (old == before.end())
            lines += "added " + name + " (" + description.substr (0, description.find (' ')) + ")\n";
        else if (old->second != description)
            lines += "changed " + name + "\n";
    }
    for (const auto& [name, description] : before)
        if (after.count (name) == 0)
            lines += "removed " + name + "\n";
    return lines;
}

// Paths cross the child's standard output one per line.
juce::String escaped (const juce::String& text)
{
    return text.replace ("\\", "\\\\").replace ("\n", "\\n");
}

// A test below that only runs as a child process, in the given working folder,
// with at most 4 GiB of address space and for at most two minutes.
juce::StringArray childCommand (const char* name, const juce::File& workingFolder,
                                const juce::StringArray& settings)
{
    juce::StringArray limited{ "sh", "-c",
                               "cd \"$1\" && ulimit -v 4194304 && shift && exec timeout 120 \"$@\"", "sh",
                               workingFolder.getFullPathName() };
    limited.addArray (childTestCommand (juce::String ("DISABLED_SettingsRobustnessChild.") + name));
    return withEnvironment (settings, limited);
}

// Starts a child test that the rename gate holds before it renames its new
// file into place, and waits until it is held there. Empty, or what went wrong.
juce::String startHeldAtRename (juce::ChildProcess& child, const char* name, const juce::File& workingFolder,
                                const juce::File& gate, juce::StringArray settings)
{
    settings.add (juce::String ("LD_PRELOAD=") + KESTRIX_RENAME_GATE_LIBRARY);
    settings.add ("KESTRIX_RENAME_GATE=" + gate.getFullPathName());
    if (!child.start (childCommand (name, workingFolder, settings),
                      juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return "cannot start the child";

    for (int wait = 0; wait < 6000 && !gate.getChildFile ("waiting").exists() && child.isRunning(); ++wait)
        juce::Thread::sleep (10);
    return gate.getChildFile ("waiting").exists() ? juce::String() : finishChild (child).output;
}

// The install folders as expected: "{h}" stands for the home folder, "" for
// the empty folder.
using Folders = std::array<std::string, 3>;
const Folders defaults{ "{h}/.vst3", "{h}/.clap", "{h}/.lv2" };
const Folders configured{ "{h}/v", "{h}/c", "{h}/l" };
} // namespace

//==============================================================================
// The start-up step against what may stand at the file's place or in a value.
struct StartUpCase
{
    const char* what;
    std::function<void (const juce::File& home)> prepare;
    Folders folders;
    std::string madeBelowHome; // the changes below the home folder, as changes() words them
};

void PrintTo (const StartUpCase& c, std::ostream* out)
{
    *out << c.what;
}

class StartUpOnBadInput : public testing::TestWithParam<StartUpCase>
{
};

TEST_P (StartUpOnBadInput, GivesTheExpectedFoldersAndWritesNothingElse)
{
    const auto& c = GetParam();
    TemporaryHome home;
    ScratchFolder workingFolder;
    const auto h = path (home.folder());

    // The configured folders exist, so only what the bad input causes shows.
    for (const auto* name : { "v", "c", "l" })
        home.child (name).createDirectory();
    settingsFolderOf (home.folder()).createDirectory();
    c.prepare (home.folder());

    const auto homeBefore = snapshot (home.folder());
    const auto workingBefore = snapshot (workingFolder.root);

    const auto result = runChild (
        childCommand ("StartUp", workingFolder.root, { "KESTRIX_HOME=" + home.folder().getFullPathName() }));
    ASSERT_TRUE (result.passed()) << result.output;

    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (result.report ("folder" + juce::String (i)),
                   escaped (juce::String::fromUTF8 (c.folders[i].c_str()).replace ("{h}", h)))
            << "format " << i;

    EXPECT_EQ (changes (homeBefore, snapshot (home.folder())), c.madeBelowHome);
    EXPECT_EQ (changes (workingBefore, snapshot (workingFolder.root)), "") << "the working folder";

    std::cout << "start-up with " << c.what << ": " << result.report ("seconds") << " s\n";
}

INSTANTIATE_TEST_SUITE_P (
    SettingsFile, StartUpOnBadInput,
    testing::Values (
        // Garbage with zero bytes and invalid UTF-8; an empty file is among
        // the unparseable contents that the settings file tests cover.
        StartUpCase{ "binary garbage",
                     [] (const juce::File& home)
                     {
                         std::mt19937 random (8);
                         std::string bytes (64 << 10, '\0');
                         for (auto& b : bytes)
                             b = (char) (random() & 0xff);
                         writeBytes (settingsFileOf (home), bytes);
                     },
                     defaults, "" },
        // Far larger than any settings file: not read at all.
        StartUpCase{ "a 10 MB attribute",
                     [] (const juce::File& home)
                     {
                         const auto h = path (home);
                         writeBytes (settingsFileOf (home),
                                     settingsText (h + "/v", h + "/c", h + "/l",
                                                   " Other=\"" + tenMegabytes() + "\""));
                     },
                     defaults, "" },
        StartUpCase{ "a 10 MB attribute of escapes",
                     [] (const juce::File& home)
                     {
                         std::string value;
                         for (int i = 0; i < (2 << 20); ++i)
                             value += "&amp;";
                         const auto h = path (home);
                         writeBytes (settingsFileOf (home),
                                     settingsText (h + "/v", h + "/c", h + "/l", " Other=\"" + value + "\""));
                     },
                     defaults, "" },
        StartUpCase{ "a 10 MB path of 5 million folders",
                     [] (const juce::File& home)
                     {
                         std::string value;
                         for (int i = 0; i < (5 << 20); ++i)
                             value += "/x";
                         settingsWithVst3 (home, value);
                     },
                     defaults, "" },
        // Small enough to be read; making its 200,000 parents one by one
        // would take gigabytes.
        StartUpCase{ "a path longer than the system takes",
                     [] (const juce::File& home)
                     {
                         std::string value = path (home);
                         for (int i = 0; i < 200000; ++i)
                             value += "/x";
                         settingsWithVst3 (home, value);
                     },
                     { "", "{h}/c", "{h}/l" },
                     "" },
        // JUCE's writer would delete an empty folder to put the file there.
        StartUpCase{ "an empty folder in place of the file",
                     [] (const juce::File& home) { settingsFileOf (home).createDirectory(); }, defaults, "" },
        StartUpCase{ "a pipe in place of the file",
                     [] (const juce::File& home) { makePipe (settingsFileOf (home)); }, defaults, "" },
        StartUpCase{ "a file in place of the settings folder",
                     [] (const juce::File& home)
                     {
                         settingsFolderOf (home).deleteRecursively();
                         writeBytes (settingsFolderOf (home), "not a folder");
                     },
                     defaults, "" },
        StartUpCase{ "a link to a settings file",
                     [] (const juce::File& home)
                     {
                         settingsWithVst3 (home, path (home) + "/v");
                         const auto shared = home.getChildFile ("shared.xml");
                         if (!settingsFileOf (home).moveFileTo (shared))
                             throw std::runtime_error ("cannot move the settings file");
                         makeLink (settingsFileOf (home), "../../shared.xml");
                     },
                     configured, "" },
        // A new file would cut the link that the user made.
        StartUpCase{ "a broken link",
                     [] (const juce::File& home)
                     { makeLink (settingsFileOf (home), path (home) + "/synced/KestrixSettings.txt"); },
                     defaults, "" },
        StartUpCase{ "a link to a folder",
                     [] (const juce::File& home) { makeLink (settingsFileOf (home), path (home) + "/v"); },
                     defaults, "" },
        StartUpCase{ "a link to an endless device",
                     [] (const juce::File& home) { makeLink (settingsFileOf (home), "/dev/zero"); }, defaults,
                     "" },
        // JUCE's parser would read the DTD's file to expand the unknown
        // entity; a document type with an external subset is not read at all.
        StartUpCase{ "a DTD that names an endless device",
                     [] (const juce::File& home)
                     {
                         const auto h = path (home);
                         writeBytes (
                             settingsFileOf (home),
                             "<?xml version=\"1.0\"?>\n<!DOCTYPE Kestrix_Settings SYSTEM \"/dev/zero\">\n"
                             "<Kestrix_Settings VST3_Path=\""
                                 + h + "/v\" CLAP_Path=\"" + h + "/c\" LV2_Path=\"" + h
                                 + "/l\" Other=\"&more;\"/>\n");
                     },
                     defaults, "" },
        // Nine levels of ten references each, a thousand million copies of
        // "lol" when expanded: nothing declared in a document is expanded.
        StartUpCase{ "entities that expand a thousand million times",
                     [] (const juce::File& home)
                     {
                         std::string dtd = "<!ENTITY l0 \"lol\">";
                         for (int level = 1; level <= 9; ++level)
                         {
                             dtd += "<!ENTITY l" + std::to_string (level) + " \"";
                             for (int i = 0; i < 10; ++i)
                                 dtd += "&l" + std::to_string (level - 1) + ";";
                             dtd += "\">";
                         }
                         const auto h = path (home);
                         writeBytes (settingsFileOf (home),
                                     "<?xml version=\"1.0\"?>\n<!DOCTYPE Kestrix_Settings [" + dtd + "]>\n"
                                         + "<Kestrix_Settings VST3_Path=\"" + h + "/v\" CLAP_Path=\"" + h
                                         + "/c\" LV2_Path=\"" + h + "/l\" Other=\"&l9;\"/>\n");
                     },
                     defaults, "" },
        // JUCE's parser takes one level of recursion per level of nesting.
        StartUpCase{ "elements nested 100,000 deep",
                     [] (const juce::File& home)
                     {
                         std::string open, close;
                         for (int i = 0; i < 100000; ++i)
                         {
                             open += "<a>";
                             close += "</a>";
                         }
                         const auto h = path (home);
                         writeBytes (settingsFileOf (home), "<Kestrix_Settings VST3_Path=\"" + h
                                                                + "/v\" CLAP_Path=\"" + h + "/c\" LV2_Path=\""
                                                                + h + "/l\">" + open + close
                                                                + "</Kestrix_Settings>\r\n");
                     },
                     defaults, "" },
        // Relative values would be made and installed into below whatever
        // folder the program was started from.
        StartUpCase{ "a relative value",
                     [] (const juce::File& home) { settingsWithVst3 (home, "plugins/vst3"); },
                     { "", "{h}/c", "{h}/l" },
                     "" },
        StartUpCase{ "the value \".\" (the working folder)",
                     [] (const juce::File& home) { settingsWithVst3 (home, "."); },
                     { "", "{h}/c", "{h}/l" },
                     "" },
        StartUpCase{ "a value starting with a line feed",
                     [] (const juce::File& home) { settingsWithVst3 (home, "\n" + path (home) + "/v"); },
                     { "", "{h}/c", "{h}/l" },
                     "" },
        StartUpCase{ "the home folder of a user that does not exist",
                     [] (const juce::File& home) { settingsWithVst3 (home, "~kestrix-no-such-user/vst3"); },
                     { "", "{h}/c", "{h}/l" },
                     "" },
        // The framework drops the root with a ".." above it and resolves the
        // rest against the working folder.
        StartUpCase{ "an absolute value climbing above the root",
                     [] (const juce::File& home)
                     {
                         const auto h = path (home);
                         settingsWithVst3 (home, h + "/../../../../../../.." + h + "/climbed");
                     },
                     { "", "{h}/c", "{h}/l" },
                     "" },
        // The home folder is expanded first: this names a folder below it.
        StartUpCase{ "a home-relative value climbing above the home folder",
                     [] (const juce::File& home)
                     { settingsWithVst3 (home, "~/../" + home.getFileName().toStdString() + "/climbed"); },
                     { "{h}/climbed", "{h}/c", "{h}/l" },
                     "added climbed (folder)\n" },
        StartUpCase{ "a home-relative value climbing above the root",
                     [] (const juce::File& home)
                     {
                         std::string up;
                         for (auto f = home; !f.isRoot(); f = f.getParentDirectory())
                             up += "../";
                         settingsWithVst3 (home, "~/" + up + "../climbed");
                     },
                     { "", "{h}/c", "{h}/l" },
                     "" },
        StartUpCase{ "the value \"~\" (the home folder)",
                     [] (const juce::File& home) { settingsWithVst3 (home, "~"); },
                     { "{h}", "{h}/c", "{h}/l" },
                     "" },
        // A line feed typed into the file, not escaped: the folder is used
        // and made as written.
        StartUpCase{ "a line feed inside a value",
                     [] (const juce::File& home) { settingsWithVst3 (home, path (home) + "/line\nfeed"); },
                     { "{h}/line\nfeed", "{h}/c", "{h}/l" },
                     "added line\nfeed (folder)\n" },
        // Used as written and left alone: an install into it fails and says so.
        StartUpCase{ "a value naming a file",
                     [] (const juce::File& home)
                     {
                         writeBytes (home.getChildFile ("notes.txt"), "the user's own notes");
                         settingsWithVst3 (home, path (home) + "/notes.txt");
                     },
                     { "{h}/notes.txt", "{h}/c", "{h}/l" },
                     "" }),
    [] (const testing::TestParamInfo<StartUpCase>& param)
    {
        std::string name;
        for (const char* p = param.param.what; *p != 0; ++p)
            if (std::isalnum ((unsigned char) *p))
                name += *p;
        return name;
    });

//==============================================================================
// The one-key update against what may stand at the file's place.
struct UpdateCase
{
    const char* what;
    // Prepares the home and names the file that must take the update, below
    // the home folder; empty when nothing may change.
    std::function<std::string (const juce::File& home)> prepare;
};

void PrintTo (const UpdateCase& c, std::ostream* out)
{
    *out << c.what;
}

class UpdateOnBadInput : public testing::TestWithParam<UpdateCase>
{
};

TEST_P (UpdateOnBadInput, UpdatesOnlyTheFileItShould)
{
    const auto& c = GetParam();
    TemporaryHome home;
    ScratchFolder workingFolder;
    const auto h = path (home.folder());

    settingsFolderOf (home.folder()).createDirectory();
    const auto updated = c.prepare (home.folder());

    const auto homeBefore = snapshot (home.folder());
    const auto chosen = h + "/chosen";

    const auto result = runChild (childCommand (
        "Update", workingFolder.root,
        { "KESTRIX_SETTINGS_FILE=" + settingsFileOf (home.folder()).getFullPathName(),
          "KESTRIX_SETTINGS_KEY=CLAP_Path", juce::String ("KESTRIX_SETTINGS_VALUE=") + chosen }));
    ASSERT_TRUE (result.passed()) << result.output;

    // Links stay as they were, and no temporary file is left anywhere.
    EXPECT_EQ (changes (homeBefore, snapshot (home.folder())),
               updated.empty() ? "" : "changed " + updated + "\n");
    EXPECT_EQ (changes ({}, snapshot (workingFolder.root)), "");

    if (!updated.empty())
    {
        const auto root = juce::XmlDocument::parse (home.child (updated));
        ASSERT_NE (root, nullptr);
        EXPECT_EQ (root->getStringAttribute ("CLAP_Path"), juce::String (chosen));
        EXPECT_EQ (root->getStringAttribute ("VST3_Path"), juce::String (h + "/v"));
        EXPECT_EQ (root->getStringAttribute ("LV2_Path"), juce::String (h + "/l"));
    }
}

INSTANTIATE_TEST_SUITE_P (
    SettingsFile, UpdateOnBadInput,
    testing::Values (
        // The user keeps the real file elsewhere, for example in a synced folder.
        UpdateCase{ "LinkToAFileElsewhere",
                    [] (const juce::File& home)
                    {
                        const auto h = path (home);
                        writeBytes (home.getChildFile ("synced/shared.xml"),
                                    settingsText (h + "/v", h + "/c", h + "/l"));
                        makeLink (settingsFileOf (home), h + "/synced/shared.xml");
                        return std::string ("synced/shared.xml");
                    } },
        UpdateCase{ "ChainOfLinks",
                    [] (const juce::File& home)
                    {
                        const auto h = path (home);
                        writeBytes (home.getChildFile ("real/settings.xml"),
                                    settingsText (h + "/v", h + "/c", h + "/l"));
                        makeLink (home.getChildFile ("first link"), h + "/real/settings.xml");
                        makeLink (settingsFileOf (home), "../../first link");
                        return std::string ("real/settings.xml");
                    } },
        UpdateCase{ "BrokenLink",
                    [] (const juce::File& home)
                    {
                        makeLink (settingsFileOf (home), path (home) + "/synced/KestrixSettings.txt");
                        return std::string();
                    } },
        UpdateCase{ "EmptyFolder",
                    [] (const juce::File& home)
                    {
                        settingsFileOf (home).createDirectory();
                        return std::string();
                    } },
        UpdateCase{ "Pipe",
                    [] (const juce::File& home)
                    {
                        makePipe (settingsFileOf (home));
                        return std::string();
                    } },
        UpdateCase{ "TenMegabyteFile",
                    [] (const juce::File& home)
                    {
                        const auto h = path (home);
                        writeBytes (
                            settingsFileOf (home),
                            settingsText (h + "/v", h + "/c", h + "/l", " Other=\"" + tenMegabytes() + "\""));
                        return std::string();
                    } }),
    [] (const testing::TestParamInfo<UpdateCase>& param) { return std::string (param.param.what); });

//==============================================================================
TEST (SettingsFileConcurrency, TwoInstancesUpdatingAtOnceNeverLoseAnUpdateNorLeaveAPartialFile)
{
    TemporaryHome home;
    ScratchFolder workingFolder;
    settingsFolderOf (home.folder()).createDirectory();
    std::array<juce::File, 3> installDir{ home.child (".vst3"), home.child (".clap"), home.child (".lv2") };
    SettingsFile::applyAtStartup (settingsFolderOf (home.folder()), installDir);

    const auto file = settingsFileOf (home.folder());
    const auto created = juce::XmlDocument::parse (file);
    ASSERT_NE (created, nullptr);
    const auto note = created->getStringAttribute ("Important_Note:");
    const auto lv2 = path (home.child (".lv2"));
    const int updates = 200;
    const auto go = workingFolder.root.getChildFile ("go");

    struct Writer
    {
        const char* key;
        juce::String prefix;
    };
    const std::array<Writer, 2> writers{ Writer{ "VST3_Path", path (home.child ("vst3 number ")) },
                                         Writer{ "CLAP_Path", path (home.child ("clap number ")) } };
    std::array<juce::ChildProcess, 2> processes;

    for (size_t i = 0; i < writers.size(); ++i)
        ASSERT_TRUE (
            processes[i].start (childCommand ("UpdateManyTimes", workingFolder.root,
                                              { "KESTRIX_SETTINGS_FILE=" + file.getFullPathName(),
                                                juce::String ("KESTRIX_SETTINGS_KEY=") + writers[i].key,
                                                "KESTRIX_SETTINGS_PREFIX=" + writers[i].prefix,
                                                "KESTRIX_UPDATES=" + juce::String (updates),
                                                "KESTRIX_GO=" + go.getFullPathName() }),
                                juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));

    // Both begin once both are ready, so that their updates overlap.
    for (int wait = 0; wait < 3000 && workingFolder.root.getNumberOfChildFiles (juce::File::findFiles) < 2;
         ++wait)
        juce::Thread::sleep (10);
    ASSERT_TRUE (go.create());

    int reads = 0;
    int badReads = 0;
    std::string firstBadRead;

    while (processes[0].isRunning() || processes[1].isRunning())
    {
        const auto bytes = readBytes (file);
        ++reads;
        const auto root =
            juce::XmlDocument::parse (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
        const bool complete = root != nullptr && root->getStringAttribute ("Important_Note:") == note
                              && root->hasAttribute ("VST3_Path") && root->hasAttribute ("CLAP_Path")
                              && root->getStringAttribute ("LV2_Path") == juce::String (lv2);
        if (!complete && badReads++ == 0)
            firstBadRead = bytes.empty() ? "(missing or empty)" : bytes;
    }

    EXPECT_GT (reads, 0);
    EXPECT_EQ (badReads, 0) << "of " << reads << " reads; the first found:\n" << firstBadRead;

    const auto final = SettingsFile::readRoot (file);
    ASSERT_TRUE (final.has_value());
    EXPECT_EQ (final->attributes.size(), 4u);
    EXPECT_EQ (final->valueOf ("Important_Note:"), note);
    EXPECT_EQ (final->valueOf ("LV2_Path"), juce::String (lv2));
    EXPECT_EQ (settingsFolderOf (home.folder()).getNumberOfChildFiles (juce::File::findFilesAndDirectories),
               1)
        << "no temporary file is left";

    // A lost update: a writer found its previous value replaced by the other
    // writer's older copy, or its last value is not in the final file.
    int lost = 0;
    for (size_t i = 0; i < writers.size(); ++i)
    {
        const auto& w = writers[i];
        const auto result = finishChild (processes[i]);
        ASSERT_TRUE (result.passed()) << w.key << ":\n" << result.output;

        const auto value = final->valueOf (w.key);
        EXPECT_TRUE (value.startsWith (w.prefix)) << value;
        lost += result.report ("lost").getIntValue() + (value == w.prefix + juce::String (updates) ? 0 : 1);
    }

    std::cout << "two writers, " << updates << " updates each, " << reads << " reads between them: " << lost
              << " updates lost\n";
    EXPECT_EQ (lost, 0) << "the lock keeps every update";
    RecordProperty ("lostUpdates", lost);
    RecordProperty ("reads", reads);
}

//==============================================================================
// Another installer makes the file between start-up's check that there is none
// and the rename of its new file: that file is kept, and read.
TEST (SettingsFileCreation, AFileAnotherInstallerMadeMeanwhileIsKeptAndRead)
{
    TemporaryHome home;
    ScratchFolder workingFolder;
    settingsFolderOf (home.folder()).createDirectory();
    const auto h = path (home.folder());
    const auto gate = workingFolder.root.getChildFile ("gate");
    ASSERT_TRUE (gate.createDirectory());

    juce::ChildProcess child;
    ASSERT_EQ (startHeldAtRename (child, "StartUp", workingFolder.root, gate,
                                  { "KESTRIX_HOME=" + home.folder().getFullPathName() }),
               "");

    // The other installer's file, made as a program that takes no lock may make it.
    const auto theirs = settingsText (h + "/v", h + "/c", h + "/l", " Maker=\"another installer\"");
    writeBytes (home.child ("theirs.txt"), theirs);
    ASSERT_EQ (
        ::rename (path (home.child ("theirs.txt")).c_str(), path (settingsFileOf (home.folder())).c_str()),
        0);
    ASSERT_TRUE (gate.getChildFile ("go").create());

    const auto result = finishChild (child);
    ASSERT_TRUE (result.passed()) << result.output;
    EXPECT_EQ (readBytes (settingsFileOf (home.folder())), theirs);
    EXPECT_EQ (settingsFolderOf (home.folder()).getNumberOfChildFiles (juce::File::findFilesAndDirectories),
               1)
        << "no temporary file is left";
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (result.report ("folder" + juce::String (i)),
                   juce::String (configured[i]).replace ("{h}", h))
            << "format " << i;
}

//==============================================================================
// Another instance of ours is between writing its new file and renaming it into
// place, holding the settings folder's lock, when this one starts: its
// temporary file is no leftover, and stays. Start-up waits for the lock, goes
// on without it and leaves the folder alone; the other instance's choice is
// then saved.
TEST (SettingsLeftovers, AWriteInProgressOfAnotherInstanceIsNeverTakenForALeftover)
{
    TemporaryHome home;
    ScratchFolder workingFolder;
    const auto folder = settingsFolderOf (home.folder());
    folder.createDirectory();
    std::array<juce::File, 3> installDir{ home.child (".vst3"), home.child (".clap"), home.child (".lv2") };
    SettingsFile::applyAtStartup (folder, installDir);
    const auto file = settingsFileOf (home.folder());
    const auto chosen = path (home.child ("chosen"));
    const auto gate = workingFolder.root.getChildFile ("gate");
    ASSERT_TRUE (gate.createDirectory());

    juce::ChildProcess other;
    ASSERT_EQ (startHeldAtRename (other, "Update", workingFolder.root, gate,
                                  { "KESTRIX_SETTINGS_FILE=" + file.getFullPathName(),
                                    "KESTRIX_SETTINGS_KEY=CLAP_Path",
                                    juce::String ("KESTRIX_SETTINGS_VALUE=") + chosen }),
               "");
    const auto inProgress = snapshot (folder);
    ASSERT_EQ (inProgress.size(), 2u) << "the settings file and the other instance's new file";

    const auto started = runChild (
        childCommand ("StartUp", workingFolder.root, { "KESTRIX_HOME=" + home.folder().getFullPathName() }));
    ASSERT_TRUE (started.passed()) << started.output;
    EXPECT_EQ (snapshot (folder), inProgress);

    ASSERT_TRUE (gate.getChildFile ("go").create());
    const auto result = finishChild (other);
    ASSERT_TRUE (result.passed()) << result.output;
    EXPECT_EQ (result.report ("saved"), "yes");
    const auto root = SettingsFile::readRoot (file);
    ASSERT_TRUE (root.has_value());
    EXPECT_EQ (root->valueOf ("CLAP_Path"), juce::String (chosen));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

//==============================================================================
// Files as large as the program reads, of every shape that has made a reader
// or writer slow. Each is read at start-up and rewritten by one choice in
// seconds at most: a cost growing with the square of a count takes minutes
// here. Escapes, line wrapping and indentation make most of them larger than
// is read once rewritten, and then nothing is written; a smaller file of each
// shape takes the choice.
TEST (SettingsFileScale, EveryShapeTheSizeLimitAdmitsIsReadAndRewrittenInSeconds)
{
    TemporaryHome home;
    ScratchFolder workingFolder;
    const auto h = path (home.folder());
    const auto file = settingsFileOf (home.folder());
    const auto chosen = h + "/chosen";

    for (const auto& shape : settingsShapes())
    {
        SCOPED_TRACE (shape.name);
        const auto bytes = shape.bytes (h, largestSettingsFile);
        writeBytes (file, bytes);

        const auto started = runChild (childCommand ("StartUp", workingFolder.root,
                                                     { "KESTRIX_HOME=" + home.folder().getFullPathName() }));
        ASSERT_TRUE (started.passed()) << started.output;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ (started.report ("folder" + juce::String (i)),
                       juce::String (configured[i]).replace ("{h}", h))
                << "format " << i;

        const auto update = [&]
        {
            const auto updated = runChild (childCommand (
                "Update", workingFolder.root,
                { "KESTRIX_SETTINGS_FILE=" + file.getFullPathName(), "KESTRIX_SETTINGS_KEY=CLAP_Path",
                  juce::String ("KESTRIX_SETTINGS_VALUE=") + chosen }));
            EXPECT_TRUE (updated.passed()) << updated.output;
            return updated;
        };

        const auto updated = update();
        const auto readSeconds = started.report ("seconds").getDoubleValue();
        const auto rewriteSeconds = updated.report ("seconds").getDoubleValue();
        EXPECT_LT (readSeconds, 10.0);
        EXPECT_LT (rewriteSeconds, 10.0);

        const auto root = SettingsFile::readRoot (file);
        ASSERT_TRUE (root.has_value());
        if (updated.report ("saved") == "yes")
        {
            EXPECT_EQ (root->valueOf ("CLAP_Path"), juce::String (chosen));
        }
        else
        {
            EXPECT_EQ (readBytes (file), bytes);
            writeBytes (file, shape.bytes (h, largestSettingsFile / 100));
            EXPECT_EQ (update().report ("saved"), "yes");
            const auto smaller = SettingsFile::readRoot (file);
            ASSERT_TRUE (smaller.has_value());
            EXPECT_EQ (smaller->valueOf ("CLAP_Path"), juce::String (chosen));
        }
        EXPECT_EQ (
            settingsFolderOf (home.folder()).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

        std::cout << shape.name << " (" << bytes.size() << " bytes): read " << readSeconds << " s, rewrite "
                  << rewriteSeconds << " s, saved " << updated.report ("saved") << "\n";
    }
}

//==============================================================================
// Child processes of the tests above; they run only when a parent starts them.

// The main screen's start-up: default folders from HOME, then the file.
TEST (DISABLED_SettingsRobustnessChild, StartUp)
{
    const juce::File home (environment ("KESTRIX_HOME"));
    ASSERT_TRUE (home.isDirectory());
    const HomeAt atHome (home);

    std::array<juce::File, 3> installDir{ home.getChildFile (".vst3"), home.getChildFile (".clap"),
                                          home.getChildFile (".lv2") };
    const auto start = juce::Time::getMillisecondCounterHiRes();
    SettingsFile::applyAtStartup (settingsFolderOf (home), installDir);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    for (size_t i = 0; i < installDir.size(); ++i)
        std::cout << "kestrix: folder" << i << " " << escaped (installDir[i].getFullPathName()) << "\n";
    std::cout << "kestrix: seconds " << seconds << std::endl;
}

TEST (DISABLED_SettingsRobustnessChild, Update)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const bool saved = SettingsFile::writeSetting (juce::File (environment ("KESTRIX_SETTINGS_FILE")),
                                                   environment ("KESTRIX_SETTINGS_KEY"),
                                                   environment ("KESTRIX_SETTINGS_VALUE"));
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    std::cout << "kestrix: saved " << (saved ? "yes" : "no") << "\n";
    std::cout << "kestrix: seconds " << seconds << std::endl;
}

// Updates one key many times, checking before each update that the previous
// one is still in the file.
TEST (DISABLED_SettingsRobustnessChild, UpdateManyTimes)
{
    const juce::File file (environment ("KESTRIX_SETTINGS_FILE"));
    const auto key = environment ("KESTRIX_SETTINGS_KEY");
    const auto prefix = environment ("KESTRIX_SETTINGS_PREFIX");
    const int updates = environment ("KESTRIX_UPDATES").getIntValue();
    const juce::File go (environment ("KESTRIX_GO"));

    ASSERT_TRUE (go.getSiblingFile ("ready " + key).create());
    for (int wait = 0; wait < 30000 && !go.exists(); ++wait)
        juce::Thread::sleep (1);
    ASSERT_TRUE (go.exists());

    int lost = 0;
    for (int i = 1; i <= updates; ++i)
    {
        if (i > 1)
        {
            const auto root = SettingsFile::readRoot (file);
            ASSERT_TRUE (root.has_value()) << "before update " << i;
            if (root->valueOf (key) != prefix + juce::String (i - 1))
                ++lost;
        }

        ASSERT_TRUE (SettingsFile::writeSetting (file, key, prefix + juce::String (i))) << "update " << i;
    }

    std::cout << "kestrix: lost " << lost << std::endl;
}
