// The install engine on real folders: installs, reinstalls and uninstalls of the
// carried archives, and failures that must leave the installed item exactly as it
// was, with nothing of the run left behind.

#include <gtest/gtest.h>

#include "FileTree.h"
#include "ForkedChild.h"
#include "InstallFixtures.h"
#include "Installer.h"
#include "Lv2World.h"
#include "ScratchFolder.h"

#include <BinaryData.h>
#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <memory>
#include <regex>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace
{
// Passes the bytes and size of a MemoryBlock the test built, cut or patched, so any archive can be
// fed to the engine under a format's item name, unlike installCarried, which hands over the
// carried data pointer as is.
Installer::Outcome install (const juce::File& folder, const Format& format, const juce::MemoryBlock& archive)
{
    return Installer::install (folder, format.itemName, archive.getData(), archive.getSize());
}

// As the program does it: straight from the bytes compiled into it.
Installer::Outcome installCarried (const juce::File& folder, const Format& format)
{
    return Installer::install (folder, format.itemName, format.data, (size_t) format.size);
}

// "unchanged", or what differs, path by path.
std::string changes (const Tree& before, const Tree& after)
{
    // Walks before for removed and changed paths, then after for added ones. For example, before
    // {a: x, b: y} and after {a: z, c: w} gives "changed a from x to z; removed b; added c; ".
    std::string out;
    for (const auto& [name, line] : before)
    {
        const auto found = after.find (name);
        if (found == after.end())
            out += "removed " + name + "; ";
        else if (found->second != line)
            out += "changed " + name + " from " + line + " to " + found->second + "; ";
    }
    for (const auto& [name, line] : after)
        if (before.count (name) == 0)
            out += "added " + name + "; ";
    // No differences leaves out empty, so callers can compare against the single word "unchanged"
    // and still see every difference in a failed expectation.
    return out.empty() ? "unchanged" : out;
}

// Takes the tree by value, so the caller's snapshot is not touched. It drops the item's own entry
// and every path below it. With itemName "A.vst3", the entries "A.vst3" and "A.vst3/x" go, while
// "A.vst3x" and "A.vst3.bak" stay, because the prefix test needs the slash.
Tree without (Tree tree, const std::string& itemName)
{
    // erase returns the following iterator, so both branches advance the loop without using an
    // erased iterator. rfind with position 0 is a starts-with test.
    for (auto it = tree.begin(); it != tree.end();)
        it = it->first == itemName || it->first.rfind (itemName + "/", 0) == 0 ? tree.erase (it)
                                                                               : std::next (it);
    return tree;
}

} // namespace

//==============================================================================
// Successful installs: the result is exactly the archive's item, whatever stood
// in its place, and nothing else in or outside the install folder changes.
struct InstallCase
{
    const char* name;
    const Format* format;
    const char* folder; // the install folder, below the test's scratch folder
    // The umask in force only while the engine runs. The same value is passed to itemInArchive, so
    // the expected modes are masked the same way as the files the install made.
    mode_t umask;
    // Sets up what stands at the install folder and outside before the run. It may be empty, in
    // which case the install folder does not exist beforehand.
    std::function<void (const juce::File& folder, const juce::File& outside)> before;
};

// Lets googletest print the case by its name instead of dumping the struct's bytes.
void PrintTo (const InstallCase& c, std::ostream* out)
{
    *out << c.name;
}

class InstallTest : public testing::TestWithParam<InstallCase>
{
};

TEST_P (InstallTest, GivesExactlyTheArchivesItem)
{
    const auto& c = GetParam();
    const auto& format = *c.format;
    ScratchFolder scratch;
    const auto folder = scratch / c.folder;
    // A folder beside the install folder, which links point into. Its contents must come through
    // every run unchanged, so the engine never writes through a link.
    const auto outside = scratch / "outside";
    // Gives outside a known entry even in cases that put nothing there, so its snapshot is never
    // empty by accident.
    writeFile (outside.getChildFile ("kept.txt"), "outside the install folder");
    if (c.before)
        c.before (folder, outside);

    // The item is left out of the before-snapshot because it is meant to change. Any other
    // difference, such as a leftover copy, shows up as "added".
    const auto folderBefore = without (snapshot (folder), format.itemName);
    const auto outsideBefore = snapshot (outside);
    const auto archive = archiveOf (format);

    // umask returns the mask it replaces. The mask is set only around the install, so the fixture
    // files above were made under the usual mask, and it is put back straight away so later tests
    // are not affected.
    const auto previousUmask = umask (c.umask);
    const auto result = installCarried (folder, format);
    umask (previousUmask);

    // ASSERT stops the test on failure, so the item comparisons below never run against a failed
    // install.
    ASSERT_EQ ("ok", errorOf (result));
    EXPECT_EQ (itemInArchive (archive, format.itemName, c.umask),
               itemAt (folder.getChildFile (format.itemName)));
    // The after-snapshot also drops the item, so this catches anything else the run added or left
    // in the install folder, such as a staging copy.
    EXPECT_EQ ("unchanged", changes (folderBefore, without (snapshot (folder), format.itemName)));
    EXPECT_EQ ("unchanged", changes (outsideBefore, snapshot (outside)));

    struct stat st;
    // stat follows links, but the item here is always the freshly installed one, so this looks at
    // the real shared object file.
    ASSERT_EQ (0, stat (path (folder.getChildFile (format.sharedObject)).c_str(), &st));
    // 0111 covers the owner, group and other execute bits. Any one of them set fails the check.
    EXPECT_EQ (0u, st.st_mode & 0111) << "the shared object must not be executable";
}

INSTANTIATE_TEST_SUITE_P (
    Installer, InstallTest,
    testing::Values (
        InstallCase{ "Vst3IntoEmptyFolder", &vst3, "plugins", 022,
                     [] (const juce::File& folder, const juce::File&) { makeNeighbours (folder); } },
        InstallCase{ "ClapIntoEmptyFolder", &clap, "plugins", 022,
                     [] (const juce::File& folder, const juce::File&) { makeNeighbours (folder); } },
        InstallCase{ "Lv2IntoEmptyFolder", &lv2, "plugins", 022,
                     [] (const juce::File& folder, const juce::File&) { folder.createDirectory(); } },
        InstallCase{ "Vst3IntoMissingFolderAndParents", &vst3, "home/ann/.vst3", 022, {} },
        InstallCase{ "Lv2WithStrictUmask", &lv2, "home/ann/.lv2", 077, {} },
        InstallCase{ "Vst3OverOlderItemWithExtraFiles", &vst3, "plugins", 022,
                     [] (const juce::File& folder, const juce::File&)
                     {
                         makeNeighbours (folder);
                         makeOlderItem (folder, vst3);
                     } },
        InstallCase{ "Lv2OverOlderItemWithExtraFiles", &lv2, "plugins", 022,
                     [] (const juce::File& folder, const juce::File&) { makeOlderItem (folder, lv2); } },
        InstallCase{ "ClapOverOlderItem", &clap, "plugins", 022,
                     [] (const juce::File& folder, const juce::File&) { makeOlderItem (folder, clap); } },
        InstallCase{ "Vst3OverLinkToFolder", &vst3, "plugins", 022,
                     [] (const juce::File& folder, const juce::File& outside)
                     {
                         // The older item lives outside, and the install folder holds only a link
                         // to it. The install must replace the link itself, leaving the outside
                         // copy as it was.
                         makeOlderItem (outside, vst3);
                         makeLink (folder.getChildFile (vst3.itemName), outside.getChildFile (vst3.itemName));
                     } },
        InstallCase{ "ClapOverLinkToFile", &clap, "plugins", 022,
                     [] (const juce::File& folder, const juce::File& outside)
                     {
                         // Same as the previous case, but the link points to a single-file item
                         // instead of a folder.
                         makeOlderItem (outside, clap);
                         makeLink (folder.getChildFile (clap.itemName), outside.getChildFile (clap.itemName));
                     } },
        InstallCase{ "ClapOverDanglingLink", &clap, "plugins", 022,
                     [] (const juce::File& folder, const juce::File& outside) {
                         // The link points at a name that does not exist, so only the link stands
                         // at the item's name.
                         makeLink (folder.getChildFile (clap.itemName), outside.getChildFile ("gone.clap"));
                     } },
        InstallCase{ "ClapOverFolderOfItsName", &clap, "plugins", 022,
                     [] (const juce::File& folder, const juce::File&)
                     {
                         // Makes a vst3 folder item and renames it to the clap item's name, so a
                         // folder stands where a single-file item goes.
                         makeOlderItem (folder, vst3);
                         folder.getChildFile (vst3.itemName).moveFileTo (folder.getChildFile (clap.itemName));
                     } }),
    [] (const auto& param) { return std::string (param.param.name); });

//==============================================================================
// Uninstall removes just the item, whatever its kind; the install folder stays.
struct UninstallCase
{
    const char* name;
    const Format* format;
    // Called without a check in the test, so every uninstall case supplies one, even if it does
    // nothing.
    std::function<void (const juce::File& folder, const juce::File& outside)> before;
};

void PrintTo (const UninstallCase& c, std::ostream* out)
{
    *out << c.name;
}

class UninstallTest : public testing::TestWithParam<UninstallCase>
{
};

TEST_P (UninstallTest, RemovesOnlyTheItem)
{
    const auto& c = GetParam();
    ScratchFolder scratch;
    const auto folder = scratch / "plugins";
    const auto outside = scratch / "outside";
    writeFile (outside.getChildFile ("kept.txt"), "outside the install folder");
    c.before (folder, outside);

    const auto folderBefore = without (snapshot (folder), c.format->itemName);
    const auto outsideBefore = snapshot (outside);
    // Recorded so the test can require that uninstall neither creates nor removes the install
    // folder. In MissingInstallFolder, the folder is absent before and must still be absent after.
    const bool folderExisted = folder.isDirectory();

    EXPECT_EQ ("ok", errorOf (Installer::uninstall (folder, c.format->itemName)));

    struct stat st;
    // lstat does not follow links, so a dangling link left at the name would still count as
    // present. A nonzero result means nothing of any kind is there.
    EXPECT_NE (0, lstat (path (folder.getChildFile (c.format->itemName)).c_str(), &st));
    EXPECT_EQ (folderExisted, folder.isDirectory());
    // The before-snapshot left out the item, and the after-snapshot is taken whole, so any trace
    // of the item left at its name also counts as a change.
    EXPECT_EQ ("unchanged", changes (folderBefore, snapshot (folder)));
    EXPECT_EQ ("unchanged", changes (outsideBefore, snapshot (outside)));
}

INSTANTIATE_TEST_SUITE_P (
    Installer, UninstallTest,
    testing::Values (
        UninstallCase{ "Folder", &vst3,
                       [] (const juce::File& folder, const juce::File&)
                       {
                           makeNeighbours (folder);
                           // Installs through the engine itself, so the item being removed is
                           // exactly what an install produces.
                           ASSERT_TRUE (installCarried (folder, vst3).wasOk());
                       } },
        UninstallCase{ "LastItemLeavesFolderEmpty", &lv2,
                       [] (const juce::File& folder, const juce::File&) { makeOlderItem (folder, lv2); } },
        UninstallCase{ "File", &clap,
                       [] (const juce::File& folder, const juce::File&)
                       {
                           makeNeighbours (folder);
                           makeOlderItem (folder, clap);
                       } },
        UninstallCase{ "LinkToFolder", &vst3,
                       [] (const juce::File& folder, const juce::File& outside)
                       {
                           // The item is a link to a copy outside. Uninstall must remove only the
                           // link, and the outside check then shows the target intact.
                           makeOlderItem (outside, vst3);
                           makeLink (folder.getChildFile (vst3.itemName),
                                     outside.getChildFile (vst3.itemName));
                       } },
        UninstallCase{ "MissingItem", &clap,
                       [] (const juce::File& folder, const juce::File&) { makeNeighbours (folder); } },
        UninstallCase{ "MissingInstallFolder", &lv2, [] (const juce::File&, const juce::File&) {} }),
    [] (const auto& param) { return std::string (param.param.name); });

//==============================================================================
// Failures before the swap: the reason is reported, the older item and everything
// else stay exactly as they were, and nothing of the run is left behind.
struct FailureCase
{
    const char* name;
    const Format* format;
    const char* folder; // the install folder, below the test's scratch folder
    // Builds the archive bytes. The stage folder is available for staging files to zip and is
    // deleted before the snapshot.
    std::function<juce::MemoryBlock (const juce::File& stage)> archive;
    // Builds the expected message from the install folder the case uses.
    std::function<std::string (const juce::File& folder)> expected;
    // When set, only the start of the error is compared. DeflatedBytesFlipped uses this because
    // the text after the entry name is not fixed by the case.
    bool prefixOnly = false;
};

void PrintTo (const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailedInstallTest : public testing::TestWithParam<FailureCase>
{
};

TEST_P (FailedInstallTest, LeavesEverythingAsItWas)
{
    const auto& c = GetParam();
    ScratchFolder scratch;
    // The plugins folder gets neighbours and an older item. The "blocker" file is a plain file
    // that the first two cases use where a folder must be.
    makeNeighbours (scratch / "plugins");
    makeOlderItem (scratch / "plugins", *c.format);
    writeFile (scratch / "blocker", "a file, not a folder");
    // The zip file and stage folder made while building the archive are deleted before the
    // snapshot, so they do not count as changes made by the run.
    const auto archive = c.archive (scratch / "stage");
    (scratch / "stage.zip").deleteFile();
    (scratch / "stage").deleteRecursively();

    // The whole scratch root is snapshotted, so anything the failed run made or changed anywhere
    // below it is reported.
    const auto before = snapshot (scratch.root);
    const auto error = errorOf (install (scratch / c.folder, *c.format, archive));
    // Depends only on the path, so computing it after the run does not affect what is checked.
    const auto expected = c.expected (scratch / c.folder);

    if (c.prefixOnly)
        EXPECT_EQ (expected, error.substr (0, expected.size())) << error;
    else
        EXPECT_EQ (expected, error);
    EXPECT_EQ ("unchanged", changes (before, snapshot (scratch.root)));
}

namespace
{
// Joins the text and the folder's path with one space, the form the engine's folder errors take.
std::string inside (const juce::File& folder, const std::string& text)
{
    return text + " " + path (folder);
}

// Stages the small vst3 tree and zips it with the given options and the fixed entry list.
// StoredBytesFlipped passes "-0" and then finds its marker text among the archive's bytes.
juce::MemoryBlock smallArchive (const juce::File& stage, const juce::String& options)
{
    stageSmallVst3 (stage);
    return zipFolder (stage, options, smallVst3Entries);
}

// A MemoryBlock holding the first size bytes of the carried archive. Half of lv2.size, for
// example, cuts off everything from the middle on.
juce::MemoryBlock cutTo (const Format& format, size_t size)
{
    return { format.data, size };
}
} // namespace

INSTANTIATE_TEST_SUITE_P (
    Installer, FailedInstallTest,
    testing::Values (
        FailureCase{ "FileWhereFolderMustBe", &vst3, "blocker/.vst3",
                     [] (const juce::File&) { return archiveOf (vst3); },
                     [] (const juce::File& folder)
                     { return inside (folder, "could not create install folder") + ": Not a directory"; } },
        FailureCase{ "FolderIsAFile", &clap, "blocker", [] (const juce::File&) { return archiveOf (clap); },
                     [] (const juce::File& folder)
                     { return inside (folder, "could not create install folder") + ": Not a directory"; } },
        FailureCase{ "StoredBytesFlipped", &vst3, "plugins",
                     [] (const juce::File& stage)
                     { return patched (smallArchive (stage, "-0"), "FLIP-ME", "FLIQ-ME"); },
                     [] (const juce::File&)
                     {
                         // "FLIP-ME" becomes "FLIQ-ME", which changes one byte of the stored
                         // content without changing any length. The entry's recorded CRC then no
                         // longer matches, and the error names that entry.
                         return std::string (
                             "archive is damaged: Morvelle2.vst3/Contents/x86_64-linux/Morvelle2.so "
                             "fails its CRC check");
                     } },
        FailureCase{ "DeflatedBytesFlipped", &vst3, "plugins",
                     [] (const juce::File&)
                     {
                         // XORing the middle byte with 0x5a changes four of its bits. For a
                         // 10000-byte archive that is byte 5000. The expected prefix names the
                         // shared object, so the case relies on that byte lying inside its entry.
                         auto bytes = archiveOf (vst3);
                         bytes[bytes.getSize() / 2] ^= 0x5a;
                         return bytes;
                     },
                     [] (const juce::File&)
                     { return std::string ("archive is damaged: ") + vst3.sharedObject + " "; },
                     true },
        FailureCase{ "CutShortByHalf", &lv2, "plugins",
                     [] (const juce::File&) { return cutTo (lv2, (size_t) lv2.size / 2); },
                     [] (const juce::File&)
                     { return std::string ("archive is damaged: it has no end of central directory"); } },
        FailureCase{ "EntryClimbingOut", &vst3, "plugins",
                     [] (const juce::File& stage)
                     {
                         // "QQ/QQ" and "../.." are both five bytes long, so patching the name
                         // keeps every offset and length in the zip valid. Only the entry's name
                         // then points two levels above the item's folder.
                         stageSmallVst3 (stage);
                         // Unpacked beside the item, this would land in the scratch folder.
                         writeFile (stage.getChildFile ("Morvelle2.vst3/QQ/QQ/evil.so"), "not ours");
                         return patched (
                             zipFolder (stage, "",
                                        juce::String (smallVst3Entries) + " Morvelle2.vst3/QQ/QQ/evil.so"),
                             "QQ/QQ", "../..");
                     },
                     [] (const juce::File&) {
                         // The check has to reject the name before anything is unpacked, since the
                         // fixture's unchanged-check covers the whole scratch root.
                         return std::string ("archive entry Morvelle2.vst3/../../evil.so has an unsafe name");
                     } }),
    [] (const auto& param) { return std::string (param.param.name); });

//==============================================================================
TEST (Installer, EmptyInstallFolderIsNeverTouched)
{
    ScratchFolder scratch;
    // A fresh, empty working folder. If an empty File were resolved against the current directory,
    // anything written would appear in its snapshot at the end.
    const auto workingFolder = scratch / "cwd";
    workingFolder.createDirectory();
    const auto previous = juce::File::getCurrentWorkingDirectory();
    workingFolder.setAsCurrentWorkingDirectory();

    const auto installed = errorOf (install (juce::File(), vst3, archiveOf (vst3)));
    const auto uninstalled = errorOf (Installer::uninstall (juce::File(), vst3.itemName));
    // The previous working directory is restored before any expectation, so later tests run from
    // where they started.
    previous.setAsCurrentWorkingDirectory();

    EXPECT_EQ ("no install folder set", installed);
    EXPECT_EQ ("no install folder set", uninstalled);
    EXPECT_EQ (Tree(), snapshot (workingFolder));
}

TEST (Installer, ItemNameMustBeAPlainName)
{
    // The empty name, the two dot names, and a name with a slash inside an existing item. Each
    // must be refused before any path is built from it.
    for (const char* name : { "", ".", "..", "Morvelle2.vst3/Contents" })
    {
        SCOPED_TRACE (name);
        // Each name gets its own scratch folder with an older item that a wrong call could damage.
        ScratchFolder scratch;
        makeNeighbours (scratch / "plugins");
        makeOlderItem (scratch / "plugins", vst3);
        const auto before = snapshot (scratch.root);
        const auto expected = "invalid item name \"" + std::string (name) + "\"";
        const auto archive = archiveOf (vst3);

        EXPECT_EQ (expected, errorOf (Installer::uninstall (scratch / "plugins", name)));
        EXPECT_EQ (expected, errorOf (Installer::install (scratch / "plugins", name, archive.getData(),
                                                          archive.getSize())));
        // Both refusals must leave the older item, the neighbours and everything else exactly as
        // they were.
        EXPECT_EQ ("unchanged", changes (before, snapshot (scratch.root)));
    }
}

// A host keeps the old shared object open or mapped: its bytes must never change under it.
TEST (Installer, OpenOldSharedObjectKeepsItsBytes)
{
    ScratchFolder scratch;
    const auto folder = scratch / "plugins";
    makeOlderItem (folder, lv2);
    const auto loaded = folder.getChildFile (lv2.sharedObject);
    // The descriptor stays open across the install. Only a replacement by name leaves what it
    // reads unchanged; rewriting the file in place would alter those bytes.
    const int fd = open (path (loaded).c_str(), O_RDONLY);
    ASSERT_GE (fd, 0);

    ASSERT_EQ ("ok", errorOf (install (folder, lv2, archiveOf (lv2))));

    // Zeroed buffer of 64 bytes, of which at most 63 are read from offset 0.
    char bytes[64] = {};
    const auto got = pread (fd, bytes, sizeof (bytes) - 1, 0);
    close (fd);
    // A failed pread returns -1. Clamping to 0 turns that into an empty string instead of a huge
    // length.
    EXPECT_EQ ("older shared object 2.2.0", std::string (bytes, (size_t) std::max<ssize_t> (got, 0)));
}

//==============================================================================
// Leftovers of a run that was killed are cleared by the next run for the same
// item, install or uninstall, and by the program's start-up: everything in the
// work folder, and the item's copies that the released version left beside it.
// Names there that merely look alike stay.
enum class Clearing
{
    install,
    uninstall,
    startUp
};

// Every clearing uses the vst3 item. Start-up clearing returns nothing, so ok is reported for it,
// letting all three be checked the same way.
Installer::Outcome runClearing (Clearing clearing, const juce::File& folder, const juce::MemoryBlock& archive)
{
    if (clearing == Clearing::install)
        return install (folder, vst3, archive);
    if (clearing == Clearing::uninstall)
        return Installer::uninstall (folder, vst3.itemName);
    Installer::clearLeftovers (folder, vst3.itemName);
    return Installer::Outcome::ok();
}

// Gives the first half of each generated test name.
std::string nameOf (Clearing clearing)
{
    return clearing == Clearing::install     ? "Install"
           : clearing == Clearing::uninstall ? "Uninstall"
                                             : "StartUp";
}

// Where the leftovers lie: in the work folder, or beside the item as the released version left them.
juce::File leftoverPlace (const juce::File& folder, bool inWorkFolder)
{
    // For the work-folder case, the result of makeWorkFolderIn; otherwise the install folder
    // itself.
    return inWorkFolder ? makeWorkFolderIn (folder) : folder;
}

class LeftoverTest : public testing::TestWithParam<std::tuple<Clearing, bool>>
{
};

TEST_P (LeftoverTest, AreCleared)
{
    const auto [clearing, inWorkFolder] = GetParam();
    ScratchFolder scratch;
    const auto folder = scratch / "plugins";
    const auto outside = scratch / "outside";
    writeFile (outside.getChildFile ("kept.txt"), "outside the install folder");
    makeOlderItem (folder, vst3);
    // Near misses of a leftover's name: a seven-character suffix, no leading dot, another item's
    // name, a dot inside the suffix, an unknown kind, and an empty suffix. Each must survive
    // clearing.
    for (const char* name : { ".Morvelle2.vst3.kestrix-new-toolong7", "Morvelle2.vst3.kestrix-new-abcdef",
                              ".Morvelle2.clap.kestrix-new-abcdef", ".Morvelle2.vst3.kestrix-new-abc.ef",
                              ".Morvelle2.vst3.kestrix-temp-abcdef", ".Morvelle2.vst3.kestrix-new-" })
        writeFile (folder.getChildFile (name), "not a leftover");
    // Taken before any leftover is written. The later comparison therefore needs every leftover
    // gone, and in the work-folder case the work folder too, with the near misses still there.
    const auto rest = without (snapshot (folder), vst3.itemName);
    const auto outsideBefore = snapshot (outside);
    const auto archive = archiveOf (vst3);

    const auto place = leftoverPlace (folder, inWorkFolder);
    // A half-written new copy and a half-removed one, as a run killed mid-write or mid-removal
    // leaves them.
    writeFile (place.getChildFile (".Morvelle2.vst3.kestrix-new-a1B2c3/Contents/x86_64-linux/Morvelle2.so"),
               "half written");
    writeFile (place.getChildFile (".Morvelle2.vst3.kestrix-gone-Zz9911/Contents/Resources/moduleinfo.json"),
               "half removed");
    // A whole older item is built in its own folder and then moved in under an old-copy name, so
    // no extra files are left where it was made.
    makeOlderItem (scratch / "older", vst3);
    (scratch / "older")
        .getChildFile (vst3.itemName)
        .moveFileTo (place.getChildFile (".Morvelle2.vst3.kestrix-old-Qw3rty"));
    // A link named like a new copy, pointing at outside. Clearing must remove the link alone, and
    // the outside check then shows its target intact.
    makeLink (place.getChildFile (".Morvelle2.vst3.kestrix-new-LnK000"), outside);
    if (inWorkFolder)
    {
        // Everything in the work folder is left by some run, whatever its item or name.
        writeFile (place.getChildFile (".Morvelle2.clap.kestrix-new-Cl4p00"), "half written");
        writeFile (place.getChildFile ("stray/file"), "left by a later version, maybe");
        makeLink (place.getChildFile ("stray-link"), outside);
    }

    // For the install case, clearing happens as part of a full install of the carried archive,
    // which replaces the older item.
    EXPECT_EQ ("ok", errorOf (runClearing (clearing, folder, archive)));
    EXPECT_EQ ("unchanged", changes (rest, without (snapshot (folder), vst3.itemName)));
    EXPECT_EQ ("unchanged", changes (outsideBefore, snapshot (outside)));
}

INSTANTIATE_TEST_SUITE_P (Installer, LeftoverTest,
                          testing::Combine (testing::Values (Clearing::install, Clearing::uninstall,
                                                             Clearing::startUp),
                                            testing::Bool()),
                          [] (const auto& param)
                          {
                              return nameOf (std::get<0> (param.param))
                                     + (std::get<1> (param.param) ? "InWorkFolder" : "BesideTheItem");
                          });

// Killed between setting the old item aside and renaming the new one in, a run
// leaves no item: the old one is put back by the next start or the next run,
// even when that run fails itself; in the work folder, so are other items'.
class SetAsideTest : public testing::TestWithParam<std::tuple<Clearing, bool>>
{
};

TEST_P (SetAsideTest, ItemIsPutBack)
{
    const auto [clearing, inWorkFolder] = GetParam();
    ScratchFolder scratch;
    const auto folder = scratch / "plugins";
    // In the work-folder case, a clap item is also made, to show that items other than the one
    // being run are put back too.
    makeOlderItem (folder, vst3);
    if (inWorkFolder)
        makeOlderItem (folder, clap);
    // The whole folder, items included. Afterwards, the set-aside items must be back byte for byte
    // and nothing else may remain.
    const auto before = snapshot (folder);

    const auto place = leftoverPlace (folder, inWorkFolder);
    // Makes sure the destination's folder exists before an item is moved into it.
    place.createDirectory();
    // Moves the item to an old-copy name, as a run killed between setting it aside and renaming
    // the new copy in would leave it. Nothing stands at the item's name.
    folder.getChildFile (vst3.itemName)
        .moveFileTo (place.getChildFile (".Morvelle2.vst3.kestrix-old-Aside1"));
    // A complete new copy is also left. It must be discarded, not renamed in, since the checked
    // result is the old item.
    writeFile (place.getChildFile (".Morvelle2.vst3.kestrix-new-Stage1/Contents/x86_64-linux/Morvelle2.so"),
               "complete new copy");
    if (inWorkFolder)
        folder.getChildFile (clap.itemName)
            .moveFileTo (place.getChildFile (".Morvelle2.clap.kestrix-old-Aside2"));

    // A truncated archive makes the install fail at reading. Restoring the set-aside item has to
    // happen regardless of that failure.
    const auto result = runClearing (clearing, folder, cutTo (vst3, (size_t) vst3.size / 2));

    EXPECT_EQ (clearing == Clearing::install ? "archive is damaged: it has no end of central directory"
                                             : "ok",
               errorOf (result));
    EXPECT_EQ ("unchanged", changes (before, snapshot (folder)));
}

INSTANTIATE_TEST_SUITE_P (Installer, SetAsideTest,
                          testing::Combine (testing::Values (Clearing::install, Clearing::startUp),
                                            testing::Bool()),
                          [] (const auto& param)
                          {
                              return nameOf (std::get<0> (param.param))
                                     + (std::get<1> (param.param) ? "InWorkFolder" : "BesideTheItem");
                          });

// Something else at the work folder's name is never written through: a link
// is removed as a link, its target untouched, a file is removed, and the run
// makes a folder of its own there, gone again afterwards.
struct OccupiedCase
{
    const char* name;
    // Puts a link or a file at the work folder's name before the run.
    std::function<void (const juce::File& at, const juce::File& outside)> occupy;
};

void PrintTo (const OccupiedCase& c, std::ostream* out)
{
    *out << c.name;
}

class OccupiedWorkFolderTest : public testing::TestWithParam<OccupiedCase>
{
};

TEST_P (OccupiedWorkFolderTest, IsNeverWrittenThrough)
{
    ScratchFolder scratch;
    const auto folder = scratch / "plugins";
    const auto outside = scratch / "outside";
    makeNeighbours (folder);
    makeOlderItem (folder, vst3);
    writeFile (outside.getChildFile ("kept.txt"), "outside the install folder");
    const auto rest = without (snapshot (folder), vst3.itemName);
    const auto outsideBefore = snapshot (outside);
    // The occupant goes in after the rest-snapshot was taken. The later comparison therefore
    // requires the occupant to be removed and no work folder to remain.
    GetParam().occupy (folder.getChildFile (workFolderName), outside);

    EXPECT_EQ ("ok", errorOf (installCarried (folder, vst3)));
    // No umask is set in this test, so the expected modes use whatever mask is in force.
    EXPECT_EQ (itemInArchive (archiveOf (vst3), vst3.itemName, currentUmask()),
               itemAt (folder.getChildFile (vst3.itemName)));
    EXPECT_EQ ("unchanged", changes (rest, without (snapshot (folder), vst3.itemName)));
    EXPECT_EQ ("unchanged", changes (outsideBefore, snapshot (outside)));
}

INSTANTIATE_TEST_SUITE_P (
    Installer, OccupiedWorkFolderTest,
    testing::Values (OccupiedCase{ "LinkToFolder", [] (const juce::File& at, const juce::File& outside)
                                   { makeLink (at, outside); } },
                     OccupiedCase{ "DanglingLink", [] (const juce::File& at, const juce::File& outside)
                                   { makeLink (at, outside.getChildFile ("not-there")); } },
                     OccupiedCase{ "File", [] (const juce::File& at, const juce::File&)
                                   { writeFile (at, "a file"); } }),
    [] (const auto& param) { return std::string (param.param.name); });

//==============================================================================
namespace
{
int64_t largestEntrySize (const juce::MemoryBlock& archive)
{
    // The MemoryInputStream only refers to the archive, since false asks it not to copy. The
    // ZipFile owns and deletes the stream, so the archive must outlive the zip.
    juce::ZipFile zip (new juce::MemoryInputStream (archive, false), true);
    int64_t largest = 0;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        largest = std::max<int64_t> (largest, zip.getEntry (i)->uncompressedSize);
    return largest;
}
} // namespace

// A file system that fills up while the new item is written: a small tmpfs in a
// mount namespace of a child process, so nothing outside it sees the mount.
class FullFileSystemTest : public testing::TestWithParam<const Format*>
{
};

TEST_P (FullFileSystemTest, ReportsNoSpaceAndKeepsOlderItem)
{
    const auto& format = *GetParam();
    ScratchFolder scratch;
    const auto mountPoint = scratch / "small";
    mountPoint.createDirectory();
    const auto archive = archiveOf (format);
    // Read in the parent, so the child only has to size the mount.
    const auto largest = largestEntrySize (archive);

    const auto report = inChildProcess (
        true,
        [&]
        {
            // The tmpfs gets the largest entry plus 1 MiB. With a 3 MiB largest entry, that is
            // "size=4194304".
            const auto size = "size=" + std::to_string (largest + 1024 * 1024);
            if (mount ("tmpfs", path (mountPoint).c_str(), "tmpfs", 0, size.c_str()) != 0)
                return "cannot mount a tmpfs: " + std::string (std::strerror (errno));
            const auto folder = mountPoint.getChildFile ("plugins");
            makeNeighbours (folder);
            makeOlderItem (folder, format);

            // Leave room for half of the largest file only.
            struct statvfs space;
            if (statvfs (path (mountPoint).c_str(), &space) != 0)
                return "cannot read the free space: " + std::string (std::strerror (errno));
            // Free bytes minus half of the largest entry. For example, with 4 MiB free and a 3 MiB
            // entry, the filler takes 2.5 MiB, leaving 1.5 MiB, so writing that entry fails.
            const auto room = (int64_t) (space.f_bavail * space.f_frsize) - largest / 2;
            // A negative room gives an empty filler. true asks juce to zero-fill the block.
            juce::MemoryBlock filler ((size_t) std::max<int64_t> (room, 0), true);
            mountPoint.getChildFile ("filler").replaceWithData (filler.getData(), filler.getSize());

            // Includes the filler and the older item, so any partial new copy left behind shows up
            // as a change.
            const auto before = snapshot (mountPoint);
            const auto error = errorOf (install (folder, format, archive));
            // The error and the diff cross the process boundary as one string, joined by a
            // newline.
            return error + "\n" + changes (before, snapshot (mountPoint));
        });

    // A report that isSkip accepts ends the test as skipped, with the report as the reason.
    if (isSkip (report))
        GTEST_SKIP() << report;
    EXPECT_EQ ("could not write "
                   + path (mountPoint.getChildFile ("plugins").getChildFile (format.sharedObject))
                   + ": No space left on device\nunchanged",
               report);
}

INSTANTIATE_TEST_SUITE_P (Installer, FullFileSystemTest, testing::Values (&vst3, &clap, &lv2),
                          [] (const auto& param) { return std::string (param.param->name); });

//==============================================================================
namespace
{
// A scratch folder on a file system that keeps immutable files: TMPDIR's, or
// else the one the tests run in, on the build's disk. Null where neither does.
std::unique_ptr<ScratchFolder> scratchWithImmutableFiles()
{
    // juce::File() is tried first, then the current directory. The probe must take the immutable
    // flag, give it up and be deleted. If any step fails, the scratch folder is destroyed as the
    // unique_ptr goes out of scope and the next base is tried.
    for (const auto& base : { juce::File(), juce::File::getCurrentWorkingDirectory() })
    {
        auto scratch = std::make_unique<ScratchFolder> (base);
        const auto probe = *scratch / "probe";
        probe.create();
        if (setImmutable (probe, true) && setImmutable (probe, false) && probe.deleteFile())
            return scratch;
    }
    return nullptr;
}
} // namespace

// A disk so full that not even a folder can be made there, as when a user
// removes plug-ins to free space: a tmpfs with few inodes, in a child's own
// mounts. The uninstall still removes the item. One that cannot finish leaves
// the item whole under its own name, or out of its place with a note on what
// is left. Neither ever leaves a second bundle that an LV2 host loads: not
// after the uninstall, not after the next start, and not after an install
// once there is room again.
struct NoRoomCase
{
    const char* name;
    const Format* format;
    bool asNobody; // the run is made by a user who is not root
    // Changes the item, as by making part of it resist removal; a text
    // starting with "skip: " where it cannot.
    std::function<std::string (const juce::File& item)> change;
    // Whether the uninstall is expected to leave the item whole. When it is not, the test also
    // reinstalls once room has been made.
    bool itemStays;
    // The outcome, with the install folder as "<folder>" and copies' random suffixes as "XXXXXX".
    const char* outcome;
    std::vector<std::string> left; // what is left of the run, likewise
};

void PrintTo (const NoRoomCase& c, std::ostream* out)
{
    *out << c.name;
}

class NoRoomForAWorkFolderTest : public testing::TestWithParam<NoRoomCase>
{
};

namespace
{
// Gives the error message on failure, "ok" for a plain success, and "ok, but " followed by the
// note when a success carries one.
std::string outcomeText (const Installer::Outcome& outcome)
{
    return outcome.failed()            ? outcome.getErrorMessage().toStdString()
           : outcome.message.isEmpty() ? "ok"
                                       : "ok, but " + outcome.message.toStdString();
}

std::string withoutSuffixes (std::string text)
{
    // Masks the six random characters after the copy-name marker and its kind. For example,
    // "-gone-Ab12Cd" becomes "-gone-XXXXXX", so the expected lists can be fixed text.
    static const std::regex copyName ("(\\.kestrix-[a-z]+-)[A-Za-z0-9]{6}");
    return std::regex_replace (text, copyName, "$1XXXXXX");
}
} // namespace

TEST_P (NoRoomForAWorkFolderTest, NeverLeavesASecondBundle)
{
    const auto& c = GetParam();
    const auto& format = *c.format;
    // Compares addresses, since each format is a single object.
    const bool isLv2 = &format == &lv2;
    // The line lv2World gives when exactly one bundle of the plugin loads. It is empty for the
    // other formats, whose world stays empty.
    const std::string onlyTheItem = isLv2 ? MORVELLE2_LV2_URI " in Morvelle2.lv2" : "";
    ScratchFolder scratch;
    // Opens the scratch root to other users, so the nobody user in the asNobody cases can reach
    // the mount below it.
    chmod (path (scratch.root).c_str(), 0755);
    const auto mountPoint = scratch / "small";
    mountPoint.createDirectory();
    const auto folder = mountPoint.getChildFile ("plugins");

    const auto report = inChildProcess (
        true,
        [&]() -> std::string
        {
            // A tmpfs with only 64 inodes, so it can be filled until not even an empty folder can
            // be made.
            if (mount ("tmpfs", path (mountPoint).c_str(), "tmpfs", 0, "size=64m,nr_inodes=64") != 0)
                return "cannot mount a tmpfs: " + std::string (std::strerror (errno));
            makeNeighbours (folder);
            makeOlderItem (folder, format);
            const auto item = folder.getChildFile (format.itemName);
            // Only an LV2 bundle gets descriptions, so lv2World can find the plugin in it.
            if (isLv2)
                writeLv2Descriptions (item);
            // Hands the install folder to nobody, so that user may rename and remove entries in
            // it.
            if (c.asNobody)
                giveTo (folder, nobody);
            if (c.change)
                if (auto skip = c.change (item); !skip.empty())
                    return skip;
            const auto before = itemAt (item);
            const auto rest = without (snapshot (folder), format.itemName);
            // Run after the before-state is recorded. From here on, no new file or folder fits, so
            // the engine cannot make a work folder.
            if (auto full = useAllInodes (mountPoint); !full.empty())
                return full;

            // Each step as the user, in a process of its own where that is not root.
            const auto asUser = [&] (const std::function<std::string()>& step)
            {
                return !c.asNobody ? step()
                                   : inChildProcess (false,
                                                     [&]
                                                     {
                                                         const auto skip = becomeUser (nobody);
                                                         return skip.empty() ? step() : skip;
                                                     });
            };

            std::string text =
                asUser ([&] { return outcomeText (Installer::uninstall (folder, format.itemName)); });
            if (isSkip (text))
                return text;
            const auto after = itemAt (item);
            // "whole" means the item matches its state before, "absent" means nothing is at its
            // name, and anything else is "partial".
            text += "\nitem "
                    + std::string (after == before ? "whole"
                                   : after.empty() ? "absent"
                                                   : "partial");
            for (const auto& name : leftoversIn (folder, format.itemName))
                text += "\nleft " + name;
            text += "\nworld: " + lv2World (folder);
            // Clears leftovers as the program's start-up would, as the same user. The world is
            // then read again.
            asUser (
                [&]
                {
                    Installer::clearLeftovers (folder, format.itemName);
                    return std::string();
                });
            text += "\nworld after a start: " + lv2World (folder);
            // The item and every listed leftover are left out, so only the neighbours are compared
            // with their earlier state.
            auto neighbours = without (snapshot (folder), format.itemName);
            for (const auto& name : leftoversIn (folder, format.itemName))
                neighbours = without (neighbours, name);
            text += "\nneighbours " + changes (rest, neighbours);

            if (!c.itemStays)
            {
                // Deleting "filler" from the mount frees inodes, so the reinstall has room to make
                // its copies.
                mountPoint.getChildFile ("filler").deleteRecursively();
                text += "\ninstall once there is room: "
                        + asUser ([&] { return outcomeText (installCarried (folder, format)); });
                text += "\nworld: " + lv2World (folder);
            }
            return text;
        });

    if (isSkip (report))
        GTEST_SKIP() << report;

    // Built line by line in the same order as the child's report. The suffixes are masked in the
    // report before comparing.
    auto expected = juce::String (c.outcome).replace ("<folder>", path (folder)).toStdString();
    expected += "\nitem " + std::string (c.itemStays ? "whole" : "absent");
    for (const auto& name : c.left)
        expected += "\nleft " + name;
    expected += "\nworld: " + (c.itemStays ? onlyTheItem : "");
    expected += "\nworld after a start: " + (c.itemStays ? onlyTheItem : "");
    expected += "\nneighbours unchanged";
    if (!c.itemStays)
        expected += "\ninstall once there is room: ok\nworld: " + onlyTheItem;
    EXPECT_EQ (expected, withoutSuffixes (report));
}
namespace
{
// Makes the file inside the item immutable, which stops root as well.
std::function<std::string (const juce::File&)> immutable (const char* relative)
{
    // A non-empty return is a skip text carrying errno, given when the file system refuses the
    // flag.
    return [relative] (const juce::File& item)
    {
        return setImmutable (item.getChildFile (relative), true)
                   ? std::string()
                   : "skip: no immutable files on a tmpfs here (" + std::string (std::strerror (errno)) + ")";
    };
}

// Moves the item out of the install folder and leaves a link to it in its place.
std::string linkedFromElsewhere (const juce::File& item)
{
    // The bundle moves to a sibling "elsewhere" folder of the install folder. For example,
    // small/plugins/X.lv2 becomes small/elsewhere/X.lv2, and a link to it is left at the old name.
    const auto elsewhere =
        item.getParentDirectory().getSiblingFile ("elsewhere").getChildFile (item.getFileName());
    elsewhere.getParentDirectory().createDirectory();
    item.moveFileTo (elsewhere);
    makeLink (item, elsewhere);
    return {};
}

// Gives part of the item to root, as a run made as root would have left it.
std::function<std::string (const juce::File&)> rootsPart (const char* relative)
{
    // giveTo with owner 0. The path "." gives the item's own top folder to root.
    return [relative] (const juce::File& item)
    {
        giveTo (item.getChildFile (relative), 0);
        return std::string();
    };
}
} // namespace

// Cases without a change use the plain fixtures. asNobody cases need giveTo and becomeUser to work
// in the child.
INSTANTIATE_TEST_SUITE_P (
    Installer, NoRoomForAWorkFolderTest,
    testing::Values (
        NoRoomCase{ "Vst3", &vst3, false, {}, false, "ok", {} },
        NoRoomCase{ "Clap", &clap, false, {}, false, "ok", {} },
        NoRoomCase{ "Lv2", &lv2, false, {}, false, "ok", {} },
        NoRoomCase{ "Lv2LinkToABundleElsewhere", &lv2, false, linkedFromElsewhere, false, "ok", {} },
        NoRoomCase{ "Lv2LeftWholeByRoot",
                    &lv2,
                    true,
                    rootsPart ("."),
                    true,
                    "could not remove <folder>/Morvelle2.lv2: Permission denied",
                    {} },
        NoRoomCase{ "Lv2WithAFolderLeftByRoot",
                    &lv2,
                    true,
                    rootsPart ("presets"),
                    false,
                    "ok, but its copy <folder>/.Morvelle2.lv2.kestrix-gone-XXXXXX could not be removed yet: "
                    "Permission denied",
                    { ".Morvelle2.lv2.kestrix-gone-XXXXXX" } },
        NoRoomCase{ "Lv2WithAnImmutableFile",
                    &lv2,
                    false,
                    immutable ("presets/Warm.preset"),
                    false,
                    "ok, but its copy <folder>/.Morvelle2.lv2.kestrix-gone-XXXXXX could not be removed yet: "
                    "Operation not permitted",
                    { ".Morvelle2.lv2.kestrix-gone-XXXXXX" } },
        NoRoomCase{ "Lv2WithAnImmutableManifest",
                    &lv2,
                    false,
                    immutable ("manifest.ttl"),
                    true,
                    "could not remove <folder>/Morvelle2.lv2: Operation not permitted",
                    {} }),
    [] (const auto& param) { return std::string (param.param.name); });

//==============================================================================
// A read-only bind mount of the install folder, which stops root as well, made in
// a child process's own mount namespace.
struct ReadOnlyCase
{
    const char* name;
    std::function<Installer::Outcome (const juce::File& folder)> run;
    std::function<std::string (const juce::File& folder)> expected;
};

void PrintTo (const ReadOnlyCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReadOnlyFolderTest : public testing::TestWithParam<ReadOnlyCase>
{
};

TEST_P (ReadOnlyFolderTest, ReportsReadOnlyAndChangesNothing)
{
    const auto& c = GetParam();
    ScratchFolder scratch;
    const auto folder = scratch / "plugins";
    makeNeighbours (folder);
    makeOlderItem (folder, vst3);
    makeOlderItem (folder, clap);
    // A leftover from a killed run. Because the whole root must be unchanged afterwards, it must
    // still be there, and the engine writes nothing anywhere, not even to clear it.
    writeFile (folder.getChildFile (".Morvelle2.vst3.kestrix-new-a1B2c3/Contents/x86_64-linux/Morvelle2.so"),
               "left by a killed run");
    const auto before = snapshot (scratch.root);

    const auto report = inChildProcess (
        true,
        [&]
        {
            const auto where = path (folder);
            // A bind mount ignores MS_RDONLY when first made, so the folder is bound onto itself
            // and then remounted read-only in a second call.
            if (mount (where.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0
                || mount (nullptr, where.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                return "cannot make a read-only bind mount: " + std::string (std::strerror (errno));
            // Runs inside the child, the only process that sees the read-only mount.
            return errorOf (c.run (folder));
        });

    if (isSkip (report))
        GTEST_SKIP() << report;
    EXPECT_EQ (c.expected (folder), report);
    EXPECT_EQ ("unchanged", changes (before, snapshot (scratch.root)));
}

INSTANTIATE_TEST_SUITE_P (
    Installer, ReadOnlyFolderTest,
    testing::Values (
        ReadOnlyCase{ "InstallFolderItem",
                      [] (const juce::File& folder) { return install (folder, vst3, archiveOf (vst3)); },
                      [] (const juce::File& folder) {
                          // The item's own path is named, for a folder item and for a single-file
                          // item alike.
                          return "could not write " + path (folder.getChildFile (vst3.itemName))
                                 + ": Read-only file system";
                      } },
        ReadOnlyCase{ "InstallFileItem",
                      [] (const juce::File& folder) { return install (folder, clap, archiveOf (clap)); },
                      [] (const juce::File& folder) {
                          return "could not write " + path (folder.getChildFile (clap.itemName))
                                 + ": Read-only file system";
                      } },
        ReadOnlyCase{ "InstallIntoMissingFolder",
                      [] (const juce::File& folder)
                      { return install (folder.getChildFile ("lv2"), lv2, archiveOf (lv2)); },
                      [] (const juce::File& folder)
                      {
                          return "could not create install folder " + path (folder.getChildFile ("lv2"))
                                 + ": Read-only file system";
                      } },
        ReadOnlyCase{ "Uninstall",
                      [] (const juce::File& folder) { return Installer::uninstall (folder, vst3.itemName); },
                      [] (const juce::File& folder) {
                          return "could not remove " + path (folder.getChildFile (vst3.itemName))
                                 + ": Read-only file system";
                      } }),
    [] (const auto& param) { return std::string (param.param.name); });

//==============================================================================
namespace
{
// Makes renameat2 with RENAME_EXCHANGE fail with the given errno in this
// process, as it does on a file system that cannot exchange two names.
std::string refuseExchange (int error)
{
    // Instruction 0 loads the syscall number. If it is not renameat2, the false branch of
    // instruction 1 skips three and reaches 5, which allows the call. Otherwise the low word of
    // the fifth argument is loaded. If the exchange bit is set, instruction 4 returns the errno,
    // and if not, it skips one to reach 5.
    sock_filter filter[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, args[4])), // low half of the flags
        BPF_JUMP (BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((unsigned) error & SECCOMP_RET_DATA)),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // Six instructions in all.
    sock_fprog program{ (unsigned short) (sizeof (filter) / sizeof (filter[0])), filter };
    // no_new_privs lets a process that lacks the admin capability install a filter. The filter
    // then holds for the rest of this process.
    if (prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || syscall (SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        return "skip: no seccomp filter here (" + std::string (std::strerror (errno)) + ")";

    // Without the filter this would fail with ENOENT.
    if (syscall (SYS_renameat2, AT_FDCWD, "/kestrix-absent-a", AT_FDCWD, "/kestrix-absent-b", RENAME_EXCHANGE)
            == 0
        || errno != error)
        return "the filter does not refuse the exchange";
    return {};
}
} // namespace

// Where the file system cannot exchange, the old item is set aside, the new one
// renamed in and the old one removed; any other refusal is a failure as before.
struct NoExchangeCase
{
    const char* name;
    const Format* format;
    // The errno the filter gives renameat2 with the exchange flag.
    int error;
    // When set, the older item lives outside and the install folder holds a link to it.
    bool overLink;
    // Whether the install is expected to succeed by renaming instead of exchanging. EINVAL, ENOSYS
    // and EOPNOTSUPP do, while EPERM and EIO fail.
    bool replaces;
};

void PrintTo (const NoExchangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class NoExchangeTest : public testing::TestWithParam<NoExchangeCase>
{
};

TEST_P (NoExchangeTest, ReplacesByRenamingOrFails)
{
    const auto& c = GetParam();
    const auto& format = *c.format;
    ScratchFolder scratch;
    const auto folder = scratch / "plugins";
    const auto outside = scratch / "outside";
    makeNeighbours (folder);
    makeOlderItem (c.overLink ? outside : folder, format);
    if (c.overLink)
        makeLink (folder.getChildFile (format.itemName), outside.getChildFile (format.itemName));
    const auto everything = snapshot (scratch.root);
    const auto rest = without (snapshot (folder), format.itemName);
    const auto archive = archiveOf (format);

    // A seccomp filter cannot be removed once installed and is inherited by children, so it is
    // only ever installed in a child process.
    const auto report =
        inChildProcess (false,
                        [&]
                        {
                            const auto refused = refuseExchange (c.error);
                            return refused.empty() ? errorOf (install (folder, format, archive)) : refused;
                        });

    if (isSkip (report))
        GTEST_SKIP() << report;
    if (c.replaces)
    {
        EXPECT_EQ ("ok", report);
        EXPECT_EQ (itemInArchive (archive, format.itemName, currentUmask()),
                   itemAt (folder.getChildFile (format.itemName)));
        EXPECT_EQ ("unchanged", changes (rest, without (snapshot (folder), format.itemName)));
        // Everything outside the install folder is unchanged. In the link cases, that means the
        // outside copy is untouched and only the link was replaced.
        EXPECT_EQ ("unchanged",
                   changes (without (everything, "plugins"), without (snapshot (scratch.root), "plugins")));
    }
    else
    {
        EXPECT_EQ ("could not replace " + path (folder.getChildFile (format.itemName)) + ": "
                       + std::strerror (c.error),
                   report);
        // A refusal must leave the whole scratch root as it was, including the link or the older
        // item.
        EXPECT_EQ ("unchanged", changes (everything, snapshot (scratch.root)));
    }
}

INSTANTIATE_TEST_SUITE_P (
    Installer, NoExchangeTest,
    testing::Values (NoExchangeCase{ "Vst3ExchangeInvalid", &vst3, EINVAL, false, true },
                     NoExchangeCase{ "ClapOverLinkExchangeMissing", &clap, ENOSYS, true, true },
                     NoExchangeCase{ "Lv2ExchangeUnsupported", &lv2, EOPNOTSUPP, false, true },
                     NoExchangeCase{ "Vst3ExchangeForbidden", &vst3, EPERM, false, false },
                     NoExchangeCase{ "ClapOverLinkExchangeFailing", &clap, EIO, true, false }),
    [] (const auto& param) { return std::string (param.param.name); });

// An uninstall whose item has left its place, but whose copy in the work
// folder resists removal: hosts no longer see the item, so the run succeeded,
// with a note that names what is left; the next start clears it once it may.
TEST (Installer, UninstallWhoseCopyResistsRemovalIsASuccessWithANoteAndIsClearedLater)
{
    const auto scratch = scratchWithImmutableFiles();
    if (scratch == nullptr)
        GTEST_SKIP() << "no file system here keeps immutable files";
    const ImmutableFilesCleared cleared{ scratch->root };
    const auto folder = *scratch / "plugins";
    makeNeighbours (folder);
    makeOlderItem (folder, lv2);
    writeLv2Descriptions (folder.getChildFile (lv2.itemName));
    const auto rest = without (snapshot (folder), lv2.itemName);
    // The preset inside the item cannot be removed, so the item's copy can leave the item's name
    // but cannot be deleted.
    ASSERT_TRUE (
        setImmutable (folder.getChildFile (lv2.itemName).getChildFile ("presets/Warm.preset"), true));

    const auto outcome = Installer::uninstall (folder, lv2.itemName);

    EXPECT_TRUE (outcome.wasOk());
    const auto left = leftoversIn (folder, lv2.itemName);
    // Exactly two names are left. The note names the second of them.
    ASSERT_EQ (2u, left.size());
    EXPECT_EQ ("its copy " + path (folder.getChildFile (left[1]))
                   + " could not be removed yet: Operation not permitted",
               outcome.message.toStdString());
    // An empty Item means nothing stands at the item's name, and the empty world means no host
    // loads the plugin.
    EXPECT_EQ (Item(), itemAt (folder.getChildFile (lv2.itemName)));
    EXPECT_EQ ("", lv2World (folder));

    // The next start tries again, and once the file may go, it goes.
    Installer::clearLeftovers (folder, lv2.itemName);
    // While the flag is still set, start-up clearing leaves the same names in place and does not
    // fail.
    EXPECT_EQ (left, leftoversIn (folder, lv2.itemName));
    // Clears the flag on every file below the folder, recursively, so the next clearing may remove
    // them.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
        setImmutable (file, false);
    Installer::clearLeftovers (folder, lv2.itemName);
    EXPECT_EQ (std::vector<std::string>(), leftoversIn (folder, lv2.itemName));
    // Only the neighbours remain.
    EXPECT_EQ ("unchanged", changes (rest, snapshot (folder)));
}

// A bundle beside the item that an older build left while removing it on a
// full disk, with a part that resists removal: the start takes its manifest
// first, so that hosts never load it again, even while the rest stays.
TEST (Installer, BundleAnOlderBuildLeftBesideTheItemIsNeverLoadedAgain)
{
    const auto scratch = scratchWithImmutableFiles();
    if (scratch == nullptr)
        GTEST_SKIP() << "no file system here keeps immutable files";
    const ImmutableFilesCleared cleared{ scratch->root };
    const auto folder = *scratch / ".lv2";
    makeOlderItem (folder, lv2);
    writeLv2Descriptions (folder.getChildFile (lv2.itemName));
    // A whole copy of the bundle under a gone-copy name, so a host would see the plugin twice.
    const auto hidden = folder.getChildFile (".Morvelle2.lv2.kestrix-gone-Ab12Cd");
    folder.getChildFile (lv2.itemName).copyDirectoryTo (hidden);
    ASSERT_TRUE (setImmutable (hidden.getChildFile ("presets/Warm.preset"), true));
    // Precondition: the duplicate really is visible to an LV2 host before clearing.
    ASSERT_NE (std::string::npos, lv2World (folder).find ("Duplicate plugin")) << lv2World (folder);

    Installer::clearLeftovers (folder, lv2.itemName);

    // Only the real bundle loads after start-up.
    EXPECT_EQ (MORVELLE2_LV2_URI " in Morvelle2.lv2", lv2World (folder));
    // The immutable file is still there, so the hidden bundle was made unloadable without being
    // removed.
    EXPECT_TRUE (hidden.getChildFile ("presets/Warm.preset").existsAsFile());
}

// An old copy that cannot be removed after the swap: the new item is in place all
// the same, the result says what is left, and the next run clears it.
TEST (Installer, OldCopyThatCannotBeRemovedLeavesASuccessWithANoteAndIsClearedLater)
{
    ScratchFolder scratch;
    const ImmutableFilesCleared cleared{ scratch.root };
    const auto folder = scratch / "plugins";
    makeOlderItem (folder, vst3);
    // Where the flag cannot be set, the test is skipped with errno as the reason.
    if (!setImmutable (folder.getChildFile (vst3.itemName).getChildFile ("presets/Warm.preset"), true))
        GTEST_SKIP() << "no immutable files here (" << std::strerror (errno) << ")";

    // The new item is in place, so the run succeeded; the note says what is left.
    const auto outcome = installCarried (folder, vst3);

    EXPECT_TRUE (outcome.wasOk());
    EXPECT_EQ ("could not remove the old copy of " + path (folder.getChildFile (vst3.itemName))
                   + ": Operation not permitted",
               outcome.message.toStdString());
    EXPECT_EQ (itemInArchive (archiveOf (vst3), vst3.itemName, currentUmask()),
               itemAt (folder.getChildFile (vst3.itemName)));

    // Clears the flag everywhere below the folder, so the old copy becomes removable.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
        setImmutable (file, false);
    EXPECT_EQ ("ok", errorOf (Installer::uninstall (folder, vst3.itemName)));
    // No neighbours were made here, so after the uninstall the folder must be entirely empty, old
    // copy included.
    EXPECT_EQ (Tree(), snapshot (folder));
}
