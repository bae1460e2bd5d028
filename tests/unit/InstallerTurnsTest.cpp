// Runs on one install folder take turns, as when two windows of the program
// install on one home at once: a run never takes another's copies for
// leftovers, the later run waits and then installs over the earlier one's
// result, and both report the truth. A run waits a few seconds at most for
// its turn. A folder that cannot be locked is still installed into, and the
// program's start never waits for another window.

#include <gtest/gtest.h>

#include "FileTree.h"
#include "ForkedChild.h"
#include "InstallFixtures.h"
#include "Installer.h"
#include "LockHolder.h"
#include "ScratchFolder.h"
#include "TracedChild.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Release = std::array<juce::MemoryBlock, 3>; // an archive per format

const char* const itemNames[] = { "Morvelle2.vst3", "Morvelle2.clap", "Morvelle2.lv2" };
const char* const folderNames[] = { ".vst3", ".clap", ".lv2" };

// A small release of the three formats whose every file names its build.
Release smallRelease (const juce::String& build)
{
    ScratchFolder scratch;
    const auto stage = scratch / "stage";
    juce::String object;
    for (int i = 0; i < 300; ++i)
        object << build << " shared object line " << i << "\n";
    writeFile (stage.getChildFile ("Morvelle2.vst3/Contents/Resources/moduleinfo.json"),
               "{ \"Version\": \"" + build + "\" }\n");
    writeFile (stage.getChildFile ("Morvelle2.vst3/Contents/x86_64-linux/Morvelle2.so"), object);
    writeFile (stage.getChildFile ("Morvelle2.clap"), object);
    writeFile (stage.getChildFile ("Morvelle2.lv2/manifest.ttl"), "manifest of " + build);
    writeFile (stage.getChildFile ("Morvelle2.lv2/libMorvelle2.so"), object);
    return { zipFolder (stage, "-r", "Morvelle2.vst3"), zipFolder (stage, "-r", "Morvelle2.clap"),
             zipFolder (stage, "-r", "Morvelle2.lv2") };
}

Installer::Outcome installFormat (const juce::File& home, const Release& release, size_t format)
{
    return Installer::install (home.getChildFile (folderNames[format]), itemNames[format],
                               release[format].getData(), release[format].getSize());
}

// Waits until the condition holds, checking often; false when it never does.
bool waitFor (const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (2);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

// The state letter of a process in /proc: 'T' or 't' stopped, 'Z' ended.
char stateOf (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    std::getline (stat, line);
    const auto end = line.rfind (") ");
    return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

bool isStopped (pid_t pid)
{
    const char state = stateOf (pid);
    return state == 'T' || state == 't';
}

// An installed LV2 item, and in the work folder a copy that another window's
// run may be writing, or that a killed run left.
void makeItemAndAnotherWindowsCopy (const juce::File& folder)
{
    writeFile (folder.getChildFile ("Morvelle2.lv2/manifest.ttl"), "installed");
    writeFile (makeWorkFolderIn (folder).getChildFile (".Morvelle2.lv2.kestrix-new-a1B2c3/manifest.ttl"),
               "another window's copy, or a leftover");
}

// The flock calls in a traced run's log that found the lock taken by another.
int lockRefusals (const juce::File& log)
{
    juce::StringArray lines;
    log.readLines (lines);
    int count = 0;
    for (const auto& line : lines)
        count += line.startsWith ("flock(") && line.contains ("EAGAIN") ? 1 : 0;
    return count;
}
} // namespace

//==============================================================================
// Two processes install the three formats on one home, over and over at the
// same time: every run succeeds, and each item is whole and one of the two.
TEST (InstallerTurns, TwoProcessesInstallingAtOnceAllSucceed)
{
    ScratchFolder scratch;
    const auto home = scratch / "home";
    const std::array<Release, 2> releases{ smallRelease ("2.3.0-first"), smallRelease ("2.3.0-second") };
    constexpr int rounds = 30;

    const auto installer = [&] (const Release& release)
    {
        return [&home, &release]
        {
            int failed = 0;
            std::string firstFailure;
            for (int round = 0; round < rounds; ++round)
                for (size_t format = 0; format < 3; ++format)
                    if (const auto result = installFormat (home, release, format); result.failed())
                        if (++failed == 1)
                            firstFailure = ": " + result.getErrorMessage().toStdString();
            return std::to_string (failed) + " runs failed" + firstFailure;
        };
    };
    ForkedChild first (installer (releases[0]), false), second (installer (releases[1]), false);

    EXPECT_EQ ("0 runs failed", first.finish().text);
    EXPECT_EQ ("0 runs failed", second.finish().text);
    for (size_t format = 0; format < 3; ++format)
    {
        SCOPED_TRACE (itemNames[format]);
        const auto folder = home.getChildFile (folderNames[format]);
        const auto item = itemAt (folder.getChildFile (itemNames[format]));
        EXPECT_TRUE (item == itemInArchive (releases[0][format], itemNames[format], currentUmask())
                     || item == itemInArchive (releases[1][format], itemNames[format], currentUmask()));
        EXPECT_EQ (std::vector<std::string>(), leftoversIn (folder, itemNames[format]));
    }
}

// One run is held half-way through writing its copy while a second one starts:
// the second waits, leaving the first one's copy alone, then installs over the
// first one's result once it is done.
TEST (InstallerTurns, SecondRunWaitsForTheFirstThenInstallsOverIt)
{
    ScratchFolder scratch;
    const auto home = scratch / "home";
    const auto folder = home.getChildFile (folderNames[0]);
    const auto first = smallRelease ("2.3.0-first"), second = smallRelease ("2.3.0-second");

    // strace stops the first run as it sets the time of the first file it wrote, and logs the stop.
    const auto log = scratch / "strace.log";
    TracedChild held (
        { "-e", "trace=utimensat", "-e", "signal=SIGSTOP", "-e", "inject=utimensat:signal=SIGSTOP:when=1" },
        log, [&] { return errorOf (installFormat (home, first, 0)); });
    if (!held.problem().empty())
        GTEST_SKIP() << held.problem();
    // However the test ends, the held run goes on, so that it can be waited for.
    const struct ContinueOnExit
    {
        pid_t pid;
        ~ContinueOnExit() { kill (pid, SIGCONT); }
    } continueOnExit{ held.processId() };

    ASSERT_TRUE (waitFor ([&] { return log.loadFileAsString().contains ("stopped by SIGSTOP"); }));
    ASSERT_TRUE (isStopped (held.processId()));
    const auto copy = snapshot (folder.getChildFile (workFolderName));
    ASSERT_NE (Tree(), copy);

    // The later run's attempts at the lock are logged, so that the test sees it wait.
    const auto laterLog = scratch / "later.log";
    TracedChild later ({ "-e", "trace=flock" }, laterLog,
                       [&] { return errorOf (installFormat (home, second, 0)); });
    ASSERT_EQ ("", later.problem());
    ASSERT_TRUE (waitFor ([&] { return lockRefusals (laterLog) > 0 || stateOf (later.processId()) == 'Z'; }));
    EXPECT_GT (lockRefusals (laterLog), 0) << "the second run did not wait";
    EXPECT_EQ (copy, snapshot (folder.getChildFile (workFolderName)));

    kill (held.processId(), SIGCONT);
    const auto heldEnding = held.finish();
    EXPECT_EQ ("", heldEnding.problem);
    EXPECT_EQ ("ok", heldEnding.text);
    const auto laterEnding = later.finish();
    EXPECT_EQ ("", laterEnding.problem);
    EXPECT_EQ ("ok", laterEnding.text);
    EXPECT_EQ (itemInArchive (second[0], itemNames[0], currentUmask()),
               itemAt (folder.getChildFile (itemNames[0])));
    EXPECT_EQ (std::vector<std::string>(), leftoversIn (folder, itemNames[0]));
}

// A file system that cannot lock (or refuses the lock of a folder opened for
// reading, as NFS does) does not stop the run.
class LockRefusedTest : public testing::TestWithParam<const char*>
{
};

TEST_P (LockRefusedTest, RunInstallsAllTheSame)
{
    ScratchFolder scratch;
    const auto home = scratch / "home";
    const auto folder = home.getChildFile (folderNames[0]);
    const auto release = smallRelease ("2.3.0");
    writeFile (folder.getChildFile ("Morvelle2.vst3/Contents/x86_64-linux/Morvelle2.so"), "older build");
    const auto log = scratch / "strace.log";

    TracedChild run ({ "-e", "trace=flock", "-e", std::string ("inject=flock:error=") + GetParam() }, log,
                     [&] { return errorOf (installFormat (home, release, 0)); });
    const auto ending = run.finish();
    if (!ending.problem.empty())
        GTEST_SKIP() << ending.problem;

    EXPECT_EQ ("ok", ending.text);
    EXPECT_TRUE (log.loadFileAsString().contains (juce::String ("= -1 ") + GetParam()))
        << log.loadFileAsString();
    EXPECT_EQ (itemInArchive (release[0], itemNames[0], currentUmask()),
               itemAt (folder.getChildFile (itemNames[0])));
    EXPECT_EQ (std::vector<std::string>(), leftoversIn (folder, itemNames[0]));
}

INSTANTIATE_TEST_SUITE_P (InstallerTurns, LockRefusedTest, testing::Values ("ENOLCK", "EBADF", "EINVAL"),
                          [] (const auto& param) { return std::string (param.param); });

// While another window's run has the folder, the program's start leaves the
// clearing to the next run instead of waiting; once the folder is free, it clears.
TEST (InstallerTurns, StartUpNeverWaitsForAnotherWindow)
{
    ScratchFolder scratch;
    const auto folder = scratch / "home/.lv2";
    makeItemAndAnotherWindowsCopy (folder);
    const auto before = snapshot (folder);

    {
        const LockHolder otherWindow (folder);
        ASSERT_EQ ("", otherWindow.problem());
        const auto log = scratch / "strace.log";
        TracedChild starting ({ "-e", "trace=flock" }, log,
                              [&]
                              {
                                  Installer::clearLeftovers (folder, "Morvelle2.lv2");
                                  return std::string ("returned");
                              });
        const auto ending = starting.finish();
        if (!ending.problem.empty())
            GTEST_SKIP() << ending.problem;

        EXPECT_EQ ("returned", ending.text);
        EXPECT_EQ (1, lockRefusals (log)) << "the start waited for the other window:\n"
                                          << log.loadFileAsString();
        EXPECT_EQ (before, snapshot (folder));
    }

    Installer::clearLeftovers (folder, "Morvelle2.lv2");
    EXPECT_EQ (std::vector<std::string>(), leftoversIn (folder, "Morvelle2.lv2"));
}

// Another process keeps the folder locked far longer than a run waits, as a
// window stopped half-way through its run would: the run gives up after a few
// seconds with words that say why and name the folder, and leaves the folder
// as it was.
TEST (InstallerTurns, RunGivesUpOnAFolderHeldTooLong)
{
    using Clock = std::chrono::steady_clock;
    ScratchFolder scratch;
    const auto home = scratch / "home";
    const auto folder = home.getChildFile (folderNames[2]);
    const auto release = smallRelease ("2.3.0");
    makeItemAndAnotherWindowsCopy (folder);
    const auto before = snapshot (folder);
    const LockHolder otherWindow (folder);
    ASSERT_EQ ("", otherWindow.problem());

    for (const bool installing : { true, false })
    {
        SCOPED_TRACE (installing ? "install" : "uninstall");
        const auto start = Clock::now();
        const auto result =
            installing ? installFormat (home, release, 2) : Installer::uninstall (folder, itemNames[2]);
        const auto waited = Clock::now() - start;

        EXPECT_EQ (Installer::Problem::inUse, result.problem);
        EXPECT_EQ ("the install folder " + path (folder) + " is in use by another installer",
                   errorOf (result));
        EXPECT_GE (waited, std::chrono::seconds (3)) << "the run did not wait its turn";
        EXPECT_LT (waited, std::chrono::seconds (3 + 7));
        EXPECT_EQ (before, snapshot (folder));
    }
}
