// The install engine killed at each step of a run, then started again. Right
// after the kill the item is the old one or the new one, never missing and never
// partial, and every set-aside copy that a later run might put back is complete.
// Started again without a click, the program's start-up clearing alone leaves
// the old item or the new one and nothing else of the run's, and an LV2 host
// finds the plug-in once, in the item. The next run then completes and leaves
// exactly its result.
//
// Each run is a child process that strace attaches to; strace kills it on
// entering the N-th call of one system call, before that call takes effect.
// N counts up until the run completes unkilled. Counting starts at the attach,
// so every N is a step of the engine itself.

#include <gtest/gtest.h>

#include "FileTree.h"
#include "ForkedChild.h"
#include "InstallFixtures.h"
#include "Installer.h"
#include "Lv2World.h"
#include "ScratchFolder.h"
#include "TracedChild.h"

#include <BinaryData.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <sys/mount.h>
#include <vector>

namespace
{
std::string describe (const Item& item)
{
    if (item.empty())
        return "(absent)";
    std::string out;
    for (const auto& [name, line] : item)
        out += "\n  " + name + ": " + line;
    return out;
}

juce::String sharedObjectText (const char* build, int lines)
{
    juce::String text;
    for (int i = 0; i < lines; ++i)
        text << build << " shared object line " << i << "\n";
    return text;
}

juce::MemoryBlock smallVst3Archive()
{
    ScratchFolder scratch;
    const auto stage = scratch.root.getChildFile ("stage");
    writeFile (stage.getChildFile ("Morvelle2.vst3/Contents/Resources/moduleinfo.json"),
               "{ \"Name\": \"Morvelle2\", \"Version\": \"2.3.0\" }\n");
    writeFile (stage.getChildFile ("Morvelle2.vst3/Contents/x86_64-linux/Morvelle2.so"),
               sharedObjectText ("2.3.0", 500), 0755);
    return zipFolder (stage, "", smallVst3Entries);
}

juce::MemoryBlock smallClapArchive()
{
    ScratchFolder scratch;
    const auto stage = scratch.root.getChildFile ("stage");
    writeFile (stage.getChildFile ("Morvelle2.clap"), sharedObjectText ("2.3.0", 300), 0755);
    return zipFolder (stage, "", "Morvelle2.clap");
}

// An older install as a user may have it: other bytes, and files the new release no longer carries.
void makeOlderFolderItem (const juce::File& item, const char* sharedObject)
{
    writeFile (item.getChildFile (sharedObject), sharedObjectText ("2.2.0", 200), 0755);
    writeFile (item.getChildFile ("presets/Warm.preset"), "dropped in 2.3.0");
    writeFile (item.getChildFile ("presets/factory/Bright.preset"), "dropped in 2.3.0");
    writeFile (item.getChildFile (".hidden-cache"), "cache");
}

//==============================================================================
// One engine run in a child process with strace attached. Options go to strace
// as they are; the run's result comes back unless strace killed it.
struct Outcome
{
    bool killed = false;
    std::string error;    // "ok" or the failure's text, when not killed
    std::string killedAt; // the call it died on, as strace logged it
    std::string problem;  // the run could not be made at all
};

Outcome runTraced (const std::vector<std::string>& straceOptions, const juce::File& log,
                   const std::function<Installer::Outcome()>& run)
{
    TracedChild child (straceOptions, log, [&] { return errorOf (run()); });
    const auto ending = child.finish();
    return { ending.killed, ending.text, ending.killedAt, ending.problem };
}

//==============================================================================
// A run and the item before and after it.
struct SweepCase
{
    const char* name;
    const char* itemName;
    bool installing;
    bool exchange;      // false: the file system refuses renameat2's exchange, as some do
    const char* folder; // the install folder, below the scratch folder
    std::function<juce::MemoryBlock()> archive;
    std::function<void (const juce::File& item)> makeOlder; // none: no item before the run
    bool fullDisk = false; // every inode of the install folder's file system is used, so no work folder
};

SweepCase uninstallLv2WithNoRoomForAWorkFolder (const char* name, void (*makeOlder) (const juce::File&))
{
    return { name, "Morvelle2.lv2", false, true, "home/.lv2", {}, makeOlder, true };
}

void PrintTo (const SweepCase& c, std::ostream* out)
{
    *out << c.name;
}

void makeOlderVst3 (const juce::File& item)
{
    makeOlderFolderItem (item, "Contents/x86_64-linux/Morvelle2.so");
}

juce::MemoryBlock carriedLv2()
{
    return { BinaryData::lv2_zip, (size_t) BinaryData::lv2_zipSize };
}

// An older bundle that a host would load, with files the new release no longer carries.
void makeOlderLv2 (const juce::File& item)
{
    makeOlderFolderItem (item, "libMorvelle2.so");
    writeLv2Descriptions (item);
}

// A link in the item's place to an older bundle that lies outside the install folder.
void makeLinkToOlderLv2 (const juce::File& item)
{
    const auto elsewhere =
        item.getParentDirectory().getSiblingFile ("elsewhere").getChildFile (item.getFileName());
    makeOlderLv2 (elsewhere);
    makeLink (item, elsewhere);
}

// The carried bundle with a small shared object, for the longer sweeps.
juce::MemoryBlock smallLv2Archive()
{
    ScratchFolder scratch;
    const auto stage = scratch.root.getChildFile ("stage");
    writeLv2Descriptions (stage.getChildFile ("Morvelle2.lv2"));
    writeFile (stage.getChildFile ("Morvelle2.lv2/libMorvelle2.so"), sharedObjectText ("2.3.0", 400), 0755);
    return zipFolder (stage, "-r", "Morvelle2.lv2");
}

void makeOlderClap (const juce::File& item)
{
    writeFile (item, sharedObjectText ("2.2.0", 100), 0755);
}

// Every call that changes the disk or opens or closes what the engine writes or
// removes. strace gets each with "?", so one this machine lacks kills nothing.
const char* const sweptCalls[] = { "openat", "write",    "utimensat", "close",  "mkdir",    "mkdirat",
                                   "rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir" };

} // namespace

class KillSweepTest : public testing::TestWithParam<SweepCase>
{
protected:
    void SetUp() override
    {
        const auto& c = GetParam();
        if (c.installing)
            archive = c.archive();
        newItem = c.installing ? itemInArchive (archive, c.itemName, currentUmask()) : Item();
    }

    // A small tmpfs, in this test's own mounts, that goes before the scratch folder does.
    struct SmallDisk
    {
        juce::File at;
        ~SmallDisk()
        {
            if (at != juce::File())
                umount2 (path (at).c_str(), MNT_DETACH);
        }
    };

    struct Setup
    {
        ScratchFolder scratch;
        SmallDisk disk;
        juce::File folder, item, log;
        Item oldItem;
        Item neighbours;
    };

    void prepare (Setup& s) const
    {
        const auto& c = GetParam();
        auto root = s.scratch.root;
        if (c.fullDisk)
        {
            root = s.scratch.root.getChildFile ("small");
            root.createDirectory();
            ASSERT_EQ (0, mount ("tmpfs", path (root).c_str(), "tmpfs", 0, "size=4m,nr_inodes=64"))
                << std::strerror (errno);
            s.disk.at = root;
        }
        s.folder = root.getChildFile (c.folder);
        s.item = s.folder.getChildFile (c.itemName);
        s.log = s.scratch.root.getChildFile ("strace.log");
        if (c.makeOlder)
        {
            makeNeighbours (s.folder);
            c.makeOlder (s.item);
        }
        if (c.fullDisk)
        {
            ASSERT_EQ ("", useAllInodes (root));
        }
        s.oldItem = itemAt (s.item);
        s.neighbours = neighboursOf (s.folder);
    }

    // Everything in the install folder but the item and what runs leave.
    Item neighboursOf (const juce::File& folder) const
    {
        const auto left = leftovers (folder);
        Item rest;
        forEachChild (path (folder),
                      [&] (const std::string& name)
                      {
                          if (name != GetParam().itemName
                              && std::find (left.begin(), left.end(), name) == left.end())
                              for (const auto& [relative, line] : itemAt (folder.getChildFile (name)))
                                  rest[name + "/" + relative] = line;
                      });
        return rest;
    }

    std::vector<std::string> leftovers (const juce::File& folder) const
    {
        return leftoversIn (folder, GetParam().itemName);
    }

    Outcome run (const Setup& s, const std::string& killAt, int n) const
    {
        const auto& c = GetParam();
        const auto options = TracedChild::killOptions (killAt, n, c.exchange);

        const auto folder = s.folder;
        const auto itemName = juce::String (c.itemName);
        const bool installing = c.installing;
        const auto& bytes = archive;
        return runTraced (options, s.log,
                          [&]
                          {
                              return installing ? Installer::install (folder, itemName, bytes.getData(),
                                                                      bytes.getSize())
                                                : Installer::uninstall (folder, itemName);
                          });
    }

    // Right after a kill: the item is the old or the new one, or, while the old one is set
    // aside for a rename, absent with the set-aside copy complete, or, while an uninstall
    // without a work folder has set its manifest aside, the old one without it. Any
    // set-aside copy may be put back by the next run, so each one must be complete. An
    // LV2 host finds the plug-in at most once, in the item.
    void expectIntactAfterKill (const Setup& s) const
    {
        const auto item = itemAt (s.item);
        int completeAside = 0;
        bool manifestAside = false;
        for (const auto& name : leftovers (s.folder))
        {
            const auto aside = itemAt (s.folder.getChildFile (name));
            if (name.find (".kestrix-manifest-") != std::string::npos
                && s.oldItem.count ("manifest.ttl") != 0)
                manifestAside = manifestAside || aside == Item{ { ".", s.oldItem.at ("manifest.ttl") } };
            if (name.find (".kestrix-old-") == std::string::npos)
                continue;
            EXPECT_EQ (describe (s.oldItem), describe (aside))
                << "the set-aside copy " << name << " is not whole";
            completeAside += aside == s.oldItem ? 1 : 0;
        }

        auto withoutManifest = s.oldItem;
        withoutManifest.erase ("manifest.ttl");
        const bool intact = item == s.oldItem || item == newItem || (item.empty() && completeAside > 0)
                            || (manifestAside && item == withoutManifest);
        EXPECT_TRUE (intact) << "item after the kill:" << describe (item)
                             << "\nold item:" << describe (s.oldItem) << "\nnew item:" << describe (newItem);
        EXPECT_EQ (describe (s.neighbours), describe (neighboursOf (s.folder)));
        if (isLv2())
        {
            const auto world = lv2World (s.folder);
            EXPECT_TRUE (world.empty() || world == MORVELLE2_LV2_URI " in Morvelle2.lv2") << world;
        }
    }

    bool isLv2() const { return juce::String (GetParam().itemName).endsWith (".lv2"); }

    // After a run that completed: exactly its result, nothing of the run left.
    void expectDone (const Setup& s, const Outcome& outcome) const
    {
        EXPECT_EQ ("ok", outcome.error);
        EXPECT_EQ (describe (newItem), describe (itemAt (s.item)));
        EXPECT_EQ (std::vector<std::string>(), leftovers (s.folder));
        EXPECT_EQ (describe (s.neighbours), describe (neighboursOf (s.folder)));
    }

    // After the program starts again, before any click: the old item or the new
    // one and nothing else of the run's, and an LV2 host finds the item's plug-in
    // once, in the item.
    void expectClearedAtStart (const Setup& s) const
    {
        const auto item = itemAt (s.item);
        EXPECT_TRUE (item == s.oldItem || item == newItem)
            << "item after the restart:" << describe (item) << "\nold item:" << describe (s.oldItem)
            << "\nnew item:" << describe (newItem);
        EXPECT_EQ (std::vector<std::string>(), leftovers (s.folder));
        EXPECT_EQ (describe (s.neighbours), describe (neighboursOf (s.folder)));
        if (isLv2())
        {
            EXPECT_EQ (item.empty() ? "" : MORVELLE2_LV2_URI " in Morvelle2.lv2", lv2World (s.folder));
        }
    }

    using KillPoint = std::pair<std::string, int>;

    // Kills the run at each step of each swept call, after replaying the kills in
    // before. Where a kill leaves the item missing, the run that must recover it
    // is swept in turn. Returns the kill points per call.
    std::string sweep (const std::vector<KillPoint>& before)
    {
        std::string summary;
        for (const std::string call : sweptCalls)
        {
            // Without the exchange, strace makes every renameat2 fail instead.
            if (call == "renameat2" && !GetParam().exchange)
                continue;

            int kills = 0;
            for (int n = 1;; ++n)
            {
                SCOPED_TRACE ("killed at " + call + " #" + std::to_string (n));
                if (n == 1000)
                {
                    ADD_FAILURE() << "the run never completed";
                    return summary;
                }

                Setup s;
                prepare (s);
                if (HasFatalFailure())
                    return summary;
                for (const auto& [earlierCall, earlierN] : before)
                    if (!run (s, earlierCall, earlierN).killed)
                    {
                        ADD_FAILURE() << "replaying " << earlierCall << " #" << earlierN << " killed nothing";
                        return summary;
                    }

                const auto killed = run (s, call, n);
                if (!killed.problem.empty())
                {
                    cannotTrace = killed.problem;
                    return summary;
                }
                if (!killed.killed)
                {
                    // This call has no N-th occurrence: the run completed and must be whole.
                    expectDone (s, killed);
                    break;
                }

                ++kills;
                SCOPED_TRACE ("at " + killed.killedAt);
                expectIntactAfterKill (s);

                // The old item is set aside and the new one not yet in: the next run must put it back.
                if (before.empty() && itemAt (s.item).empty() && !s.oldItem.empty() && !newItem.empty())
                {
                    auto replay = before;
                    replay.emplace_back (call, n);
                    recoveries +=
                        "\n    recovery after " + call + " #" + std::to_string (n) + ": " + sweep (replay);
                    if (HasFailure() || !cannotTrace.empty())
                        return summary;
                }

                // Started again without a click: the start-up clearing alone.
                Installer::clearLeftovers (s.folder, GetParam().itemName);
                expectClearedAtStart (s);

                const auto again = run (s, {}, 0);
                EXPECT_EQ ("", again.problem);
                EXPECT_FALSE (again.killed);
                expectDone (s, again);
                if (HasFailure())
                    return summary;
            }
            if (kills > 0)
                summary += (summary.empty() ? "" : ", ") + call + " " + std::to_string (kills);
        }
        return summary;
    }

    juce::MemoryBlock archive;
    Item newItem;
    std::string cannotTrace, recoveries;
};

TEST_P (KillSweepTest, ItemIsAlwaysOldOrNewAndNextRunClearsUp)
{
    // Its small disks are mounted in this test's own mounts, which go with it.
    if (GetParam().fullDisk)
        if (const auto problem = takeOwnMounts(); !problem.empty())
            GTEST_SKIP() << problem;
    const auto summary = sweep ({});
    if (!cannotTrace.empty())
        GTEST_SKIP() << cannotTrace;
    EXPECT_NE ("", summary) << "strace killed no run";
    std::cout << "[  swept   ] " << GetParam().name << ": " << summary << recoveries << "\n";
}

INSTANTIATE_TEST_SUITE_P (
    Installer, KillSweepTest,
    testing::Values (
        SweepCase{ "Vst3OverOlder", "Morvelle2.vst3", true, true, "plugins", smallVst3Archive,
                   makeOlderVst3 },
        SweepCase{ "ClapOverOlder", "Morvelle2.clap", true, true, "plugins", smallClapArchive,
                   makeOlderClap },
        SweepCase{ "CarriedLv2OverOlder", "Morvelle2.lv2", true, true, "home/.lv2", carriedLv2,
                   makeOlderLv2 },
        SweepCase{ "Lv2OverOlderNoExchange", "Morvelle2.lv2", true, false, "home/.lv2", smallLv2Archive,
                   makeOlderLv2 },
        SweepCase{ "Vst3OverOlderNoExchange", "Morvelle2.vst3", true, false, "plugins", smallVst3Archive,
                   makeOlderVst3 },
        SweepCase{ "ClapOverOlderNoExchange", "Morvelle2.clap", true, false, "plugins", smallClapArchive,
                   makeOlderClap },
        SweepCase{
            "Vst3IntoMissingFolder", "Morvelle2.vst3", true, true, "home/ann/.vst3", smallVst3Archive, {} },
        SweepCase{ "UninstallVst3", "Morvelle2.vst3", false, true, "plugins", {}, makeOlderVst3 },
        SweepCase{ "UninstallClap", "Morvelle2.clap", false, true, "plugins", {}, makeOlderClap },
        SweepCase{ "UninstallLv2", "Morvelle2.lv2", false, true, "home/.lv2", {}, makeOlderLv2 },
        uninstallLv2WithNoRoomForAWorkFolder ("UninstallLv2NoRoomForWorkFolder", makeOlderLv2),
        uninstallLv2WithNoRoomForAWorkFolder ("UninstallLv2LinkNoRoomForWorkFolder", makeLinkToOlderLv2)),
    [] (const auto& param) { return std::string (param.param.name); });

// Killed while it removes the old item it had set aside, on a file system without
// the exchange; then the user deletes the plug-in by hand. The next run, which
// fails, must not put back a copy that was half removed.
TEST (InstallerKill, HalfRemovedOldCopyIsNeverPutBack)
{
    ScratchFolder scratch;
    const auto folder = scratch.root.getChildFile ("plugins");
    const auto item = folder.getChildFile ("Morvelle2.vst3");
    makeOlderVst3 (item);
    const auto archive = smallVst3Archive();

    const auto killed = runTraced (
        { "-e", "trace=?renameat2,?unlink,?unlinkat", "-e", "inject=?renameat2:error=EINVAL", "-e",
          "inject=?unlink,?unlinkat:signal=SIGKILL:when=2" },
        scratch.root.getChildFile ("strace.log"),
        [&] { return Installer::install (folder, "Morvelle2.vst3", archive.getData(), archive.getSize()); });
    if (!killed.problem.empty())
        GTEST_SKIP() << killed.problem;
    ASSERT_TRUE (killed.killed);
    ASSERT_TRUE (item.deleteRecursively());

    const auto result =
        Installer::install (folder, "Morvelle2.vst3", archive.getData(), archive.getSize() / 2);

    EXPECT_EQ ("archive is damaged: it has no end of central directory",
               result.getErrorMessage().toStdString());
    EXPECT_EQ ("(absent)", describe (itemAt (item)));
    EXPECT_EQ (std::vector<std::string>(), leftoversIn (folder, "Morvelle2.vst3"));
}

// The released version left its copies beside the item, where an LV2 host loads
// them as a second bundle of the same plug-in. The first start of this version
// clears them: the host finds the plug-in once, in the item, which stays as it was.
TEST (InstallerRestart, Lv2CopyBesideTheItemIsClearedAtStart)
{
    ScratchFolder scratch;
    const auto folder = scratch.root.getChildFile ("home/.lv2");
    const auto item = folder.getChildFile ("Morvelle2.lv2");
    makeOlderLv2 (item);
    makeOlderLv2 (folder.getChildFile (".Morvelle2.lv2.kestrix-new-a1B2c3"));
    const auto before = itemAt (item);
    ASSERT_NE (std::string::npos, lv2World (folder).find ("Duplicate plugin")) << lv2World (folder);

    Installer::clearLeftovers (folder, "Morvelle2.lv2");

    EXPECT_EQ (MORVELLE2_LV2_URI " in Morvelle2.lv2", lv2World (folder));
    EXPECT_EQ (describe (before), describe (itemAt (item)));
    EXPECT_EQ (std::vector<std::string>(), leftoversIn (folder, "Morvelle2.lv2"));
}
