// The shared settings file killed at each step of a rewrite and of its creation
// at start-up, then started again. Right after the kill the file is the old one
// or the new one (at creation: none or the new one), never a part, and anything
// else the kill left in the folder is a temporary file of ours. The next start
// removes it: after it and one choice, the folder holds only the settings file,
// whole, with that choice. Files that other programs named are never removed.
//
// Each run is a child process that strace attaches to; strace kills it on
// entering the N-th call of one system call, before that call takes effect.
// N counts up until the run completes unkilled.

#include <gtest/gtest.h>

#include "FileTree.h"
#include "SettingsFile.h"
#include "TemporaryHome.h"
#include "TracedChild.h"

#include <array>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
const std::string settingsName = "KestrixSettings.txt";

// Every call that opens, changes or removes what a write touches. strace gets
// each with "?", so one this machine lacks kills nothing.
const char* const sweptCalls[] = { "openat",    "flock", "fchown", "fchmod", "fsetxattr",
                                   "write",     "fsync", "close",  "rename", "renameat",
                                   "renameat2", "link",  "linkat", "unlink", "unlinkat" };

bool isOurTemporaryName (const std::string& name)
{
    const std::string prefix = "." + settingsName + ".kestrix-new-";
    return name.size() == prefix.size() + 16 && name.rfind (prefix, 0) == 0
           && name.find_first_not_of ("0123456789abcdef", prefix.size()) == std::string::npos;
}

std::vector<std::string> namesIn (const juce::File& folder)
{
    std::vector<std::string> names;
    forEachChild (path (folder), [&names] (const std::string& name) { names.push_back (name); });
    return names;
}

std::array<juce::File, 3> defaultsIn (const juce::File& home)
{
    return { home.getChildFile (".vst3"), home.getChildFile (".clap"), home.getChildFile (".lv2") };
}

void startUpIn (const juce::File& home)
{
    auto installDir = defaultsIn (home);
    SettingsFile::applyAtStartup (settingsFolderOf (home), installDir);
}

struct SweepCase
{
    const char* name;
    bool creating; // start-up makes the file; else a choice rewrites it
    bool exchange; // false: the file system refuses renameat2's exclusive rename, as some do
};

void PrintTo (const SweepCase& c, std::ostream* out)
{
    *out << c.name;
}
} // namespace

class SettingsKillSweep : public testing::TestWithParam<SweepCase>
{
protected:
    void SetUp() override
    {
        prepare();
        ASSERT_EQ (perform(), "done");
        newBytes = readBytes (file);
        ASSERT_FALSE (newBytes.empty());
    }

    // A fresh settings folder: empty for a creation, else holding the file.
    void prepare()
    {
        folder.deleteRecursively();
        folder.createDirectory();
        if (!GetParam().creating)
        {
            startUpIn (home.folder());
            oldBytes = readBytes (file);
        }
    }

    TracedChild::Ending run (const std::string& killAt, int n)
    {
        const auto options = TracedChild::killOptions (killAt, n, GetParam().exchange);

        TracedChild child (options, home.child ("strace.log"), [this] { return perform(); });
        return child.finish();
    }

    // The run: start-up making the file, or a choice rewriting it.
    std::string perform()
    {
        if (GetParam().creating)
            startUpIn (home.folder());
        else if (!SettingsFile::writeSetting (file, "CLAP_Path", clapChoice))
            return "not saved";
        return "done";
    }

    // Right after a kill: the old file or the new one, and nothing but our temporary files.
    void expectWholeAfterKill() const
    {
        const auto bytes = readBytes (file);
        EXPECT_TRUE (bytes == oldBytes || bytes == newBytes) << "the file after the kill:\n" << bytes;
        for (const auto& name : namesIn (folder))
            EXPECT_TRUE (name == settingsName || isOurTemporaryName (name)) << name;
    }

    // Started again, and one choice: only the settings file, whole, with the choice.
    void expectClearedAfterRestart()
    {
        startUpIn (home.folder());
        EXPECT_EQ (namesIn (folder), std::vector<std::string>{ settingsName }) << "after the start";

        ASSERT_TRUE (SettingsFile::writeSetting (file, "LV2_Path", lv2Choice));
        EXPECT_EQ (namesIn (folder), std::vector<std::string>{ settingsName }) << "after the choice";

        const auto root = SettingsFile::readRoot (file);
        ASSERT_TRUE (root.has_value());
        EXPECT_EQ (root->valueOf ("LV2_Path"), lv2Choice);
        EXPECT_EQ (root->valueOf ("VST3_Path"), defaultsIn (home.folder())[0].getFullPathName());
    }

    TemporaryHome home;
    const juce::File folder = settingsFolderOf (home.folder());
    const juce::File file = settingsFileOf (home.folder());
    const juce::String clapChoice = home.child ("chosen clap").getFullPathName();
    const juce::String lv2Choice = home.child ("chosen lv2").getFullPathName();
    std::string oldBytes, newBytes;
};

TEST_P (SettingsKillSweep, FileIsWholeAndTheNextStartLeavesNothingElse)
{
    std::string summary;
    for (const std::string call : sweptCalls)
    {
        // Without the exclusive rename, strace makes every renameat2 fail instead.
        if (call == "renameat2" && !GetParam().exchange)
            continue;

        int kills = 0;
        for (int n = 1;; ++n)
        {
            SCOPED_TRACE ("killed at " + call + " #" + std::to_string (n));
            ASSERT_LT (n, 100) << "the run never completed";

            prepare();
            const auto killed = run (call, n);
            if (!killed.problem.empty())
                GTEST_SKIP() << killed.problem;
            if (!killed.killed)
            {
                // This call has no N-th occurrence: the run completed.
                EXPECT_EQ (killed.text, "done");
                EXPECT_EQ (readBytes (file), newBytes);
                EXPECT_EQ (namesIn (folder), std::vector<std::string>{ settingsName });
                break;
            }

            ++kills;
            SCOPED_TRACE ("at " + killed.killedAt);
            expectWholeAfterKill();
            expectClearedAfterRestart();
            if (HasFailure())
                return;
        }
        if (kills > 0)
            summary += (summary.empty() ? "" : ", ") + call + " " + std::to_string (kills);
    }
    EXPECT_NE ("", summary) << "strace killed no run";
    std::cout << "[  swept   ] " << GetParam().name << ": " << summary << "\n";
}

INSTANTIATE_TEST_SUITE_P (SettingsFile, SettingsKillSweep,
                          testing::Values (SweepCase{ "Rewrite", false, true },
                                           SweepCase{ "Creation", true, true },
                                           SweepCase{ "CreationWithoutExclusiveRename", true, false }),
                          [] (const auto& param) { return std::string (param.param.name); });

// Only what this program names and makes is taken for a leftover: a regular
// file of this user with our temporary name for this very file. Another
// installer's write in progress through the framework's temporary file, and
// anything else that merely looks like ours, stay.
TEST (SettingsLeftovers, OnlyOurOwnTemporaryFilesAreRemoved)
{
    TemporaryHome home;
    const auto folder = settingsFolderOf (home.folder());
    folder.createDirectory();
    startUpIn (home.folder());
    const auto file = settingsFileOf (home.folder());

    const auto prefix = "." + settingsName + ".kestrix-new-";
    folder.getChildFile ("KestrixSettings_temp1a2b3c4d.txt").replaceWithText ("another installer's write");
    folder.getChildFile (prefix + "0123456789ABCDEF").replaceWithText ("not our name");
    folder.getChildFile (prefix + "abc").replaceWithText ("not our name");
    folder.getChildFile (prefix + "0123456789abcdef0").replaceWithText ("not our name");
    folder.getChildFile (".Other.txt.kestrix-new-0123456789abcdef").replaceWithText ("another file's");
    folder.getChildFile (prefix + "2222222222222222").createDirectory();
    makeLink (folder.getChildFile (prefix + "1111111111111111"), settingsName);
    if (geteuid() == 0)
    {
        const auto theirs = folder.getChildFile (prefix + "3333333333333333");
        ASSERT_TRUE (theirs.replaceWithText ("another user's"));
        ASSERT_EQ (chown (path (theirs).c_str(), 4321, 4321), 0);
    }

    // Everything but the settings file, which a choice replaces.
    const auto othersIn = [&]
    {
        auto entries = snapshot (folder);
        entries.erase (settingsName);
        return entries;
    };
    const auto others = othersIn();

    // A temporary file that a killed write of ours left, cut short.
    const auto ours = folder.getChildFile (prefix + "0123456789abcdef");
    ASSERT_TRUE (ours.replaceWithText ("<Kestrix_Settings CLAP_Path=\"/cut"));
    startUpIn (home.folder());
    EXPECT_FALSE (ours.exists()) << "start-up";
    EXPECT_EQ (othersIn(), others) << "start-up";

    ASSERT_TRUE (ours.replaceWithText ("<Kestrix_Settings CLAP_Path=\"/cut"));
    ASSERT_TRUE (SettingsFile::writeSetting (file, "CLAP_Path", home.child ("chosen").getFullPathName()));
    EXPECT_FALSE (ours.exists()) << "a choice";
    EXPECT_EQ (othersIn(), others) << "a choice";
}
