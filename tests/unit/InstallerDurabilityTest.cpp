// What an install or uninstall reports is on the disk, as a power cut right
// after it would find it: read from the system calls of real runs, traced with
// strace. Every file and folder of a new item is flushed before the item goes
// live, and the install folder after that, before the old copy goes and before
// the run reports. A flush that fails is a failed run that keeps the old item.

#include <gtest/gtest.h>

#include "FileTree.h"
#include "InstallFixtures.h"
#include "Installer.h"
#include "ScratchFolder.h"
#include "TracedChild.h"

#include <juce_core/juce_core.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// One line of strace's log, taken apart.
struct Call
{
    std::string name;
    std::vector<std::string> paths;   // of the descriptors, as -y shows them, the result's last
    std::vector<std::string> strings; // the quoted arguments
    std::string result;               // what follows " = "
    std::string line;

    bool succeeded() const { return !result.empty() && result[0] != '-' && result[0] != '?'; }

    // The path a call that names a file below a descriptor means.
    std::string pathBelow (size_t descriptor, size_t string) const
    {
        return paths.size() > descriptor && strings.size() > string
                   ? paths[descriptor] + "/" + strings[string]
                   : std::string();
    }
};

std::vector<Call> callsIn (const juce::File& log)
{
    juce::StringArray lines;
    log.readLines (lines);
    std::vector<Call> calls;
    for (const auto& text : lines)
    {
        const auto line = text.toStdString();
        const auto open = line.find ('(');
        // strace pads short calls before " = ".
        const auto equals = line.rfind (" = ");
        if (open == std::string::npos || equals == std::string::npos || equals < open)
            continue;

        Call call{ line.substr (0, open), {}, {}, line.substr (equals + 3), line };
        for (size_t at = open; at < line.size(); ++at)
        {
            if (line[at] == '"')
            {
                const auto end = line.find ('"', at + 1);
                call.strings.push_back (line.substr (at + 1, end - at - 1));
                at = end;
            }
            else if (line[at] == '<' && at > 0 && std::isdigit ((unsigned char) line[at - 1]))
            {
                const auto end = line.find ('>', at);
                call.paths.push_back (line.substr (at + 1, end - at - 1));
                at = end;
            }
        }
        calls.push_back (std::move (call));
    }
    return calls;
}

bool isFlushOf (const Call& call, const std::string& path)
{
    return (call.name == "fsync" || call.name == "fdatasync") && call.succeeded() && !call.paths.empty()
           && call.paths[0] == path;
}

// A run of the engine and what stands in the install folder before it.
struct RunCase
{
    const char* name;
    const Format* format;
    bool installing;
    bool exchange;      // false: the file system refuses renameat2's exchange, as some do
    const char* folder; // the install folder, below the scratch folder
    bool older;         // an older item stands in the folder before the run
};

void PrintTo (const RunCase& c, std::ostream* out)
{
    *out << c.name;
}

struct Prepared
{
    ScratchFolder scratch;
    juce::File folder, item, log;
    Item oldItem;
    Tree neighbours;

    explicit Prepared (const RunCase& c)
    {
        folder = scratch / c.folder;
        item = folder.getChildFile (c.format->itemName);
        log = scratch / "strace.log";
        if (c.older)
        {
            makeNeighbours (folder);
            makeOlderItem (folder, *c.format);
        }
        oldItem = itemAt (item);
        neighbours = othersIn (folder, c.format->itemName);
    }

    // Everything in the folder but the item.
    static Tree othersIn (const juce::File& folder, const std::string& itemName)
    {
        Tree rest;
        for (const auto& [name, line] : snapshot (folder))
            if (name != itemName && name.rfind (itemName + "/", 0) != 0)
                rest[name] = line;
        return rest;
    }
};

std::string kindOf (Installer::Problem problem)
{
    switch (problem)
    {
        case Installer::Problem::none:
            return "none";
        case Installer::Problem::diskError:
            return "disk error";
        case Installer::Problem::noSpace:
            return "no space";
        case Installer::Problem::noFolderSet:
        case Installer::Problem::unusableFolder:
        case Installer::Problem::notAFolder:
        case Installer::Problem::readOnly:
        case Installer::Problem::noPermission:
        case Installer::Problem::damagedArchive:
        case Installer::Problem::inUse:
        case Installer::Problem::other:
            break;
    }
    return "other";
}

// Runs the case under strace with the options; "kind: message", or "ok".
TracedChild::Ending runTraced (const RunCase& c, const Prepared& p, std::vector<std::string> options)
{
    if (!c.exchange)
        options.insert (options.end(), { "-e", "inject=renameat2:error=EINVAL" });
    const auto archive = archiveOf (*c.format);
    TracedChild child (options, p.log,
                       [&]
                       {
                           const auto result = c.installing
                                                   ? Installer::install (p.folder, c.format->itemName,
                                                                         archive.getData(), archive.getSize())
                                                   : Installer::uninstall (p.folder, c.format->itemName);
                           return result.wasOk() ? std::string ("ok")
                                                 : kindOf (result.problem) + ": " + errorOf (result);
                       });
    return child.finish();
}
} // namespace

//==============================================================================
class FlushOrderTest : public testing::TestWithParam<RunCase>
{
};

TEST_P (FlushOrderTest, NewItemBeforeItGoesLiveAndTheFolderAfter)
{
    const auto& c = GetParam();
    const Prepared p (c);
    const auto ending =
        runTraced (c, p,
                   { "-s", "4096", "-e",
                     "trace=openat,mkdir,mkdirat,fsync,fdatasync,rename,renameat,renameat2,unlink,"
                     "unlinkat,rmdir" });
    if (!ending.problem.empty())
        GTEST_SKIP() << ending.problem;
    ASSERT_EQ ("ok", ending.text);
    ASSERT_EQ (itemInArchive (archiveOf (*c.format), c.format->itemName, currentUmask()), itemAt (p.item));

    const auto calls = callsIn (p.log);
    const auto folder = path (p.folder);
    const auto work = folder + "/" + workFolderName;
    const auto goesLive = [&] (const Call& call)
    {
        return (call.name == "renameat" || call.name == "renameat2") && call.succeeded()
               && call.paths.size() >= 2 && call.paths[0] == work && call.paths[1] == folder
               && call.strings.size() >= 2 && call.strings[1] == c.format->itemName;
    };
    size_t live = 0;
    while (live < calls.size() && !goesLive (calls[live]))
        ++live;
    ASSERT_LT (live, calls.size()) << "the new item never went live:\n" << p.log.loadFileAsString();

    // Each file and folder of the new copy, and each install folder made, is flushed before the item goes
    // live.
    std::vector<std::string> written, unflushed;
    for (size_t i = 0; i < live; ++i)
    {
        const auto& call = calls[i];
        std::string made, flushed;
        if (call.name == "openat" && call.succeeded() && call.line.find ("O_CREAT") != std::string::npos)
            made = flushed = call.paths.back();
        else if (call.name == "mkdirat" && call.succeeded() && call.paths.size() == 1
                 && call.paths[0] == work)
            made = flushed = call.pathBelow (0, 0);
        else if (call.name == "mkdir" && call.succeeded() && !call.strings.empty())
            made = call.strings[0], flushed = made.substr (0, made.find_last_of ('/'));
        if (made.empty())
            continue;

        written.push_back (made);
        bool isFlushed = false;
        for (size_t j = i + 1; j < live && !isFlushed; ++j)
            isFlushed = isFlushOf (calls[j], flushed);
        if (!isFlushed)
            unflushed.push_back (made);
    }
    EXPECT_FALSE (written.empty());
    EXPECT_EQ (std::vector<std::string>(), unflushed) << p.log.loadFileAsString();

    // Then the install folder, before anything of the old copy goes.
    size_t folderFlush = live + 1;
    while (folderFlush < calls.size() && !isFlushOf (calls[folderFlush], folder))
    {
        EXPECT_TRUE (calls[folderFlush].name.rfind ("fsync", 0) == 0 || calls[folderFlush].name == "openat")
            << "before the install folder's flush: " << calls[folderFlush].line;
        ++folderFlush;
    }
    EXPECT_LT (folderFlush, calls.size()) << "the install folder is never flushed after the swap:\n"
                                          << p.log.loadFileAsString();
}

// An uninstall flushes the folder once the item is renamed away, before removing its copy.
TEST (InstallerDurability, UninstallFlushesTheFolderBeforeRemovingTheCopy)
{
    const RunCase c{ "UninstallVst3", &vst3, false, true, "plugins", true };
    const Prepared p (c);
    const auto ending = runTraced (c, p, { "-s", "4096", "-e", "trace=fsync,fdatasync,renameat,unlinkat" });
    if (!ending.problem.empty())
        GTEST_SKIP() << ending.problem;
    ASSERT_EQ ("ok", ending.text);
    EXPECT_EQ (Item(), itemAt (p.item));

    const auto calls = callsIn (p.log);
    ASSERT_GE (calls.size(), 3u) << p.log.loadFileAsString();
    EXPECT_EQ ("renameat", calls[0].name) << calls[0].line;
    EXPECT_TRUE (isFlushOf (calls[1], path (p.folder))) << calls[1].line;
    EXPECT_EQ ("unlinkat", calls[2].name) << calls[2].line;
}

INSTANTIATE_TEST_SUITE_P (
    InstallerDurability, FlushOrderTest,
    testing::Values (RunCase{ "Vst3Update", &vst3, true, true, "plugins", true },
                     RunCase{ "ClapUpdate", &clap, true, true, "plugins", true },
                     RunCase{ "Lv2IntoMissingFolder", &lv2, true, true, "home/ann/.lv2", false },
                     RunCase{ "Vst3UpdateWithoutExchange", &vst3, true, false, "plugins", true }),
    [] (const auto& param) { return std::string (param.param.name); });

//==============================================================================
// Each flush of a run fails in turn: the run reports the disk's error and the
// old item stays exactly as it was, with nothing of the run left.
struct FailureCase
{
    RunCase run;
    const char* error;
    int errorNumber;
    const char* kind;
};

void PrintTo (const FailureCase& c, std::ostream* out)
{
    *out << c.run.name << "With" << c.error;
}

class FlushFailureTest : public testing::TestWithParam<FailureCase>
{
};

TEST_P (FlushFailureTest, KeepsTheOldItem)
{
    const auto& c = GetParam();
    int failures = 0;
    for (int n = 1; n < 100; ++n)
    {
        SCOPED_TRACE ("flush #" + std::to_string (n) + " fails with " + c.error);
        const Prepared p (c.run);
        const auto ending =
            runTraced (c.run, p,
                       { "-e", "trace=fsync", "-e",
                         "inject=fsync:error=" + std::string (c.error) + ":when=" + std::to_string (n) });
        if (!ending.problem.empty())
            GTEST_SKIP() << ending.problem;

        // No n-th flush: the run completed.
        if (ending.text == "ok")
            break;
        ++failures;
        EXPECT_EQ (std::string (c.kind) + ": ", ending.text.substr (0, std::strlen (c.kind) + 2))
            << ending.text;
        EXPECT_TRUE (juce::String (ending.text).endsWith (std::strerror (c.errorNumber))) << ending.text;
        EXPECT_EQ (p.oldItem, itemAt (p.item));
        EXPECT_EQ (std::vector<std::string>(), leftoversIn (p.folder, c.run.format->itemName));
        EXPECT_EQ (p.neighbours, Prepared::othersIn (p.folder, c.run.format->itemName));
        if (HasFailure())
            return;
    }
    EXPECT_GT (failures, 0) << "no flush failed";
}

INSTANTIATE_TEST_SUITE_P (
    InstallerDurability, FlushFailureTest,
    testing::Values (
        FailureCase{ { "Vst3Update", &vst3, true, true, "plugins", true }, "EIO", EIO, "disk error" },
        FailureCase{
            { "ClapUpdateWithoutExchange", &clap, true, false, "plugins", true }, "EIO", EIO, "disk error" },
        FailureCase{
            { "Lv2IntoMissingFolder", &lv2, true, true, "home/ann/.lv2", false }, "EIO", EIO, "disk error" },
        FailureCase{ { "UninstallVst3", &vst3, false, true, "plugins", true }, "EIO", EIO, "disk error" },
        FailureCase{ { "ClapUpdate", &clap, true, true, "plugins", true }, "ENOSPC", ENOSPC, "no space" }),
    [] (const auto& param) { return std::string (param.param.run.name) + "With" + param.param.error; });
