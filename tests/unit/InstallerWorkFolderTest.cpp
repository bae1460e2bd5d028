// Whose work folder a run uses, as a user who is not root: only a real folder
// of that user's that nobody else may write to, as runs make it. Any other is
// removed where the user may remove it, and the run makes its own; where the
// user may not, that run fails with words that name the work folder, and
// nothing in it is read, used or changed. A set-aside copy that someone else
// put in such a folder never becomes the item.
//
// The tests make the folders of several users, so they run where the test
// itself is root (as in CI); each run is made by a child process that has
// become nobody.

#include <gtest/gtest.h>

#include "FileTree.h"
#include "ForkedChild.h"
#include "InstallFixtures.h"
#include "Installer.h"
#include "ScratchFolder.h"

#include <juce_core/juce_core.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
enum class Run
{
    install,   // the item is not there yet
    uninstall, // the item is there
    startUp    // the item is not there; only the start-up clearing runs
};

struct WorkFolderCase
{
    const char* name;
    bool sharedFolder; // the install folder is root's, open to all with the sticky bit (1777); else nobody's
                       // own
    uid_t owner;       // of the work folder
    mode_t mode;       // of the work folder
    // Another user's set-aside copy of the item in the work folder, which a
    // start would put in the item's place were the folder trusted.
    bool plantedCopy;
    // A folder of another user's in the work folder, which nobody cannot empty.
    bool othersFolderInside;
    const char* refusal; // the end of the words of a run that fails, or nullptr
};

void PrintTo (const WorkFolderCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string nameOf (Run run)
{
    return run == Run::install ? "Install" : run == Run::uninstall ? "Uninstall" : "StartUp";
}

class WorkFolderTest : public testing::TestWithParam<std::tuple<WorkFolderCase, Run>>
{
};
} // namespace

TEST_P (WorkFolderTest, IsUsedOnlyWhenItIsOursAlone)
{
    const auto& [c, run] = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "making other users' folders needs root";

    ScratchFolder scratch;
    chmod (path (scratch.root).c_str(), 0755);
    const auto folder = c.sharedFolder ? scratch / "shared" : scratch / "home/.vst3";
    folder.createDirectory();
    if (c.sharedFolder)
        chmod (path (folder).c_str(), 01777);
    else
        giveTo (scratch / "home", nobody);

    const auto stage = scratch / "stage";
    stageSmallVst3 (stage);
    const auto archive = zipFolder (stage, "", smallVst3Entries);
    if (run == Run::uninstall)
    {
        makeOlderItem (folder, vst3);
        giveTo (folder.getChildFile (vst3.itemName), nobody);
    }

    const auto work = folder.getChildFile (workFolderName);
    work.createDirectory();
    if (c.plantedCopy)
    {
        const auto copy = work.getChildFile (".Morvelle2.vst3.kestrix-old-Ev1l00");
        writeFile (copy.getChildFile ("Contents/x86_64-linux/Morvelle2.so"), "someone else's code", 0755);
        giveTo (copy, anotherUser);
        // Left open, so that the copy goes with a folder that may be removed.
        for (const auto& inside :
             { copy, copy.getChildFile ("Contents"), copy.getChildFile ("Contents/x86_64-linux") })
            chmod (path (inside).c_str(), 0777);
    }
    if (c.othersFolderInside)
    {
        writeFile (work.getChildFile ("theirs/file"), "someone else's");
        giveTo (work.getChildFile ("theirs"), anotherUser);
        chmod (path (work.getChildFile ("theirs")).c_str(), 0700);
    }
    lchown (path (work).c_str(), c.owner, c.owner);
    chmod (path (work).c_str(), c.mode);

    const auto before = snapshot (scratch.root);
    const auto outcome = inChildProcess (
        false,
        [&]
        {
            if (auto skip = becomeUser (nobody); !skip.empty())
                return skip;
            if (run == Run::startUp)
                Installer::clearLeftovers (folder, vst3.itemName);
            const auto result =
                run == Run::install
                    ? Installer::install (folder, vst3.itemName, archive.getData(), archive.getSize())
                : run == Run::uninstall ? Installer::uninstall (folder, vst3.itemName)
                                        : Installer::Outcome::ok();
            return errorOf (result);
        });
    if (isSkip (outcome))
        GTEST_SKIP() << outcome;

    const auto item = itemAt (folder.getChildFile (vst3.itemName));
    if (c.refusal != nullptr && run != Run::startUp)
    {
        EXPECT_EQ ("could not use the work folder " + path (work) + ", which " + c.refusal, outcome);
        EXPECT_EQ (before, snapshot (scratch.root));
        return;
    }

    EXPECT_EQ ("ok", outcome);
    if (c.refusal != nullptr)
        EXPECT_EQ (before, snapshot (scratch.root));
    else
        EXPECT_EQ (std::vector<std::string>(), leftoversIn (folder, vst3.itemName));
    EXPECT_EQ (run == Run::install ? itemInArchive (archive, vst3.itemName, currentUmask()) : Item(), item);
}

INSTANTIATE_TEST_SUITE_P (
    Installer, WorkFolderTest,
    testing::Combine (
        testing::Values (
            WorkFolderCase{ "AnotherUsersOpenFolderInASharedFolder", true, anotherUser, 0777, true, false,
                            "belongs to another user and could not be removed: Operation not permitted" },
            WorkFolderCase{ "AnotherUsersOpenFolderInOurFolder", false, anotherUser, 0777, true, false,
                            nullptr },
            WorkFolderCase{ "OurOpenFolderInASharedFolder", true, nobody, 0777, true, false, nullptr },
            WorkFolderCase{ "OurOpenFolderHoldingAnotherUsersFolder", false, nobody, 0777, false, true,
                            "other users may write to and could not be removed: Permission denied" },
            WorkFolderCase{ "RootsFolderWithFilesInOurFolder", false, 0, 0700, false, true,
                            "belongs to another user and could not be removed: Permission denied" },
            WorkFolderCase{ "OurEmptyFolder", false, nobody, 0700, false, false, nullptr }),
        testing::Values (Run::install, Run::uninstall, Run::startUp)),
    [] (const auto& param)
    { return std::string (std::get<0> (param.param).name) + nameOf (std::get<1> (param.param)); });
