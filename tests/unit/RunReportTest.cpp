// The words of a failed run: a help line that says what failed and why in a few
// words that fit the line at 600 pixels in the embedded face, shortened when
// several failures would not fit, and the full messages for standard error.

#include <gtest/gtest.h>

#include "FileTree.h"
#include "ForkedChild.h"
#include "InstallFixtures.h"
#include "LockHolder.h"
#include "MainComponentInspector.h"
#include "RunReport.h"
#include "ScratchFolder.h"
#include "TemporaryHome.h"

#include <BinaryData.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Outcome = Installer::Outcome;
using Problem = Installer::Problem;

// The help line of the main screen as it starts, at 600 pixels: its font and
// the width that its text may take.
class HelpLine
{
public:
    // The font is read from the status label of a real main screen, so every measurement here uses
    // the face and size that the screen itself draws with.
    juce::Font font() const { return label().getFont(); }
    float room() const
    {
        // The room is the label's own bounds less its border insets, which is the width its text
        // is laid out in, not the label's outer width.
        return (float) label().getBorderSize().subtractedFrom (label().getLocalBounds()).getWidth();
    }
    // The width is measured with the same font that helpLine() is given, so `EXPECT_LE` compares
    // widths taken in the same units.
    float widthOf (const juce::String& text) const { return font().getStringWidthFloat (text); }

private:
    // The label is reached through the inspector, so every call reads the live component and none
    // keeps a copy of it.
    juce::Label& label() const { return inspect.statusLabel(); }

    // Members are built in the order they are declared, so the temporary home is in place before
    // the main screen is made, and the screen is destroyed before the home is.
    TemporaryHome home;
    MainComponent mc;
    // The inspector is declared after `mc` so that it binds to a component that already exists.
    MainComponentInspector inspect{ mc };
};

// The item name is used both for the install and inside the expected message, so the two always
// agree.
const char* const vst3Item = "Morvelle2.vst3";

// The embedded archive is the default; the damaged-archive case passes a scrambled copy of it in
// its place.
Outcome installVst3 (const juce::File& folder, const char* data = BinaryData::vst3_zip,
                     size_t size = (size_t) BinaryData::vst3_zipSize)
{
    return Installer::install (folder, vst3Item, data, size);
}

// An outcome made in a child process, handed back as "kind\nmessage".
std::string describe (const Outcome& outcome)
{
    // Only the first newline separates the kind from the message, so a message that holds newlines
    // of its own comes back whole.
    return std::to_string ((int) outcome.problem) + "\n" + outcome.getErrorMessage().toStdString();
}

Outcome outcomeFrom (const std::string& text)
{
    // Everything before the first newline is the problem kind written as a number by describe().
    const auto newline = text.find ('\n');
    // Text without a newline did not come from describe(), so it is kept as an `other` failure and
    // shown in the assertion output.
    if (newline == std::string::npos)
        return Outcome::fail (Problem::other, "no outcome from the child process: " + text);
    const auto kind = (Problem) std::stoi (text.substr (0, newline));
    // `Problem::none` becomes a plain success and its message is dropped; every other kind is
    // rebuilt as a failure with the rest of the text.
    return kind == Problem::none ? Outcome::ok() : Outcome::fail (kind, text.substr (newline + 1));
}
} // namespace

//==============================================================================
// Each kind of failure, worded in a few words: VST3 failed, CLAP installed.
TEST (RunReport, NamesEveryKindOfFailureInWordsThatFitTheHelpLine)
{
    // Each case pairs one failed VST3 with an installed CLAP, so every expected line carries both
    // the failed part and the installed part.
    const std::pair<Problem, const char*> cases[] = {
        { Problem::noSpace, "Failed: VST3 (no space left) \xc2\xb7 installed: CLAP" },
        { Problem::readOnly, "Failed: VST3 (read-only folder) \xc2\xb7 installed: CLAP" },
        { Problem::notAFolder, "Failed: VST3 (not a folder) \xc2\xb7 installed: CLAP" },
        { Problem::noPermission, "Failed: VST3 (no permission) \xc2\xb7 installed: CLAP" },
        { Problem::damagedArchive, "Failed: VST3 (installer damaged) \xc2\xb7 installed: CLAP" },
        { Problem::noFolderSet, "Failed: VST3 (no folder set) \xc2\xb7 installed: CLAP" },
        { Problem::unusableFolder, "Failed: VST3 (unusable folder setting) \xc2\xb7 installed: CLAP" },
        { Problem::diskError, "Failed: VST3 (disk error) \xc2\xb7 installed: CLAP" },
        { Problem::inUse, "Failed: VST3 (in use by another installer) \xc2\xb7 installed: CLAP" },
        { Problem::other, "Failed: VST3 (unexpected error) \xc2\xb7 installed: CLAP" },
    };

    // One main screen serves every case, because the font and the room do not change from one case
    // to the next.
    const HelpLine line;

    for (const auto& [problem, expected] : cases)
    {
        // The message names a long path, so the test shows that only the short words reach the
        // help line and the path goes only to the full messages.
        const auto message =
            "could not write /home/someone/.vst3/" + juce::String (vst3Item) + "/Contents: details";
        // A new report for each case keeps earlier failures out of the line being checked.
        RunReport report;
        report.add ("VST3", Outcome::fail (problem, message));
        report.add ("CLAP", Outcome::ok());

        // This is an `ASSERT`, so a report that does not count the failure stops the case before
        // its line is compared.
        ASSERT_TRUE (report.failed());
        const auto text = report.helpLine (line.font(), line.room());
        EXPECT_EQ (text, juce::String::fromUTF8 (expected));
        // The line must fit the real label and not only match its text; the expected text is
        // streamed so the failing case can be identified.
        EXPECT_LE (line.widthOf (text), line.room()) << expected;
        // Only the failure gives a full message; the CLAP success adds no line of its own.
        EXPECT_EQ (report.fullMessages(), juce::StringArray ("VST3 was not installed: " + message));
    }
}

// When every format succeeds, the report is silent in both places.
TEST (RunReport, SaysNothingWhenEveryFormatSucceeded)
{
    const HelpLine line;
    RunReport report;
    report.add ("VST3", Outcome::ok());
    report.add ("LV2", Outcome::ok());

    EXPECT_FALSE (report.failed());
    // An all-success run gives an empty help line rather than a line that lists the installed
    // formats.
    EXPECT_EQ (report.helpLine (line.font(), line.room()), juce::String());
    EXPECT_TRUE (report.fullMessages().isEmpty());
}

// A success that carries a note still counts as done: it leaves the help line empty, and the note
// appears only among the full messages.
TEST (RunReport, CountsASuccessWithANoteAsDoneAndGivesTheNoteInFull)
{
    const HelpLine line;
    RunReport report;
    report.add ("VST3",
                Outcome::ok ("could not remove the old copy of /x/Morvelle2.vst3: Permission denied"));
    report.add ("LV2", Outcome::ok());

    EXPECT_FALSE (report.failed());
    EXPECT_EQ (report.helpLine (line.font(), line.room()), juce::String());
    EXPECT_EQ (report.fullMessages(),
               juce::StringArray ("VST3 was installed, but could not remove the old copy of "
                                  "/x/Morvelle2.vst3: Permission denied"));
}

TEST (RunReport, WordsAnUninstallAsRemoval)
{
    const HelpLine line;
    // The `true` argument switches the wording to removal: "removed:" in the help line and "was
    // not removed" in the full message.
    RunReport report (true);
    report.add ("VST3", Outcome::ok());
    report.add ("CLAP", Outcome::fail (Problem::readOnly,
                                       "could not remove /x/Morvelle2.clap: Read-only file system"));
    report.add ("LV2", Outcome::ok());

    // The formats that succeeded are listed in the order they were added, VST3 and then LV2, with
    // the failed CLAP left out of that list.
    EXPECT_EQ (report.helpLine (line.font(), line.room()),
               juce::String::fromUTF8 ("Failed: CLAP (read-only folder) \xc2\xb7 removed: VST3, LV2"));
    EXPECT_EQ (report.fullMessages(),
               juce::StringArray (
                   "CLAP was not removed: could not remove /x/Morvelle2.clap: Read-only file system"));
}

// Several failures: formats that share a reason share it, and a line that would
// not fit gives up shorter words first, then the formats that installed, then
// the reasons. Every line fits and still names every failed format.
TEST (RunReport, ShortensSeveralFailuresUntilTheyFit)
{
    // Each case is a whole run: a format for each entry, with `Problem::none` standing for an
    // install that succeeded.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, Problem>> run; // Problem::none: installed
        const char* expected;
    };

    // The cases show shared reasons merged into one bracket, a mixed line that still fits whole,
    // and three different reasons that must take their short words to fit.
    const Case cases[] = {
        { "one reason for all three",
          { { "VST3", Problem::noSpace }, { "CLAP", Problem::noSpace }, { "LV2", Problem::noSpace } },
          "Failed: VST3, CLAP, LV2 (no space left)" },
        { "two failures and an install, as in the example",
          { { "VST3", Problem::noSpace }, { "CLAP", Problem::none }, { "LV2", Problem::readOnly } },
          "Failed: VST3 (no space left), LV2 (read-only folder) \xc2\xb7 installed: CLAP" },
        { "two long reasons and an install",
          { { "VST3", Problem::unusableFolder },
            { "CLAP", Problem::damagedArchive },
            { "LV2", Problem::none } },
          "Failed: VST3 (unusable folder setting), CLAP (installer damaged) \xc2\xb7 installed: LV2" },
        { "three different reasons",
          { { "VST3", Problem::unusableFolder },
            { "CLAP", Problem::readOnly },
            { "LV2", Problem::damagedArchive } },
          "Failed: VST3 (bad setting), CLAP (read-only), LV2 (damaged)" },
    };

    // A single help line serves every case; only the report changes.
    const HelpLine line;

    for (const auto& c : cases)
    {
        // The case name is attached to any failure inside the loop, so the failing run can be
        // identified.
        SCOPED_TRACE (c.name);
        RunReport report;
        // Every failure carries the same short detail, so only the problem kinds decide the line.
        for (const auto& [format, problem] : c.run)
            report.add (format,
                        problem == Problem::none ? Outcome::ok() : Outcome::fail (problem, "details"));

        const auto text = report.helpLine (line.font(), line.room());
        EXPECT_EQ (text, juce::String::fromUTF8 (c.expected));
        // Whatever text is chosen, it must fit the label's real width.
        EXPECT_LE (line.widthOf (text), line.room());
    }

    // Less and less room: each step keeps what matters most.
    RunReport report;
    // This is the same run as the third case, so the first step below is the line that fits at
    // full width.
    report.add ("VST3", Outcome::fail (Problem::unusableFolder, "details"));
    report.add ("CLAP", Outcome::fail (Problem::damagedArchive, "details"));
    report.add ("LV2", Outcome::ok());

    // The steps run from the widest line to the narrowest. After the short words, the installed
    // part goes first; once the reasons are gone, the installed part fits again and comes back.
    const char* const steps[] = {
        "Failed: VST3 (unusable folder setting), CLAP (installer damaged) \xc2\xb7 installed: LV2",
        "Failed: VST3 (bad setting), CLAP (damaged) \xc2\xb7 installed: LV2",
        "Failed: VST3 (bad setting), CLAP (damaged)",
        "Failed: VST3, CLAP \xc2\xb7 installed: LV2",
        "Failed: VST3, CLAP",
    };

    // The room starts at the largest float, so the first width check cannot fail.
    auto room = std::numeric_limits<float>::max();
    for (const auto* step : steps)
    {
        const auto text = juce::String::fromUTF8 (step);
        // The table must narrow strictly in this font; otherwise a given room would not rule out
        // the step before it.
        ASSERT_LT (line.widthOf (text), room) << "the steps go from wide to narrow";
        // The room is set to exactly the width of this step, so this step fits with no space to
        // spare while every wider step does not.
        room = line.widthOf (text);
        // The report must pick exactly this step: the widest line that still fits the given room.
        EXPECT_EQ (report.helpLine (line.font(), room), text);
    }

    // Where nothing fits, the shortest line all the same.
    EXPECT_EQ (report.helpLine (line.font(), 10.0f), juce::String ("Failed: VST3, CLAP"));
}

//==============================================================================
// Real failures of the engine, each worded as the kind that it is.
struct EngineCase
{
    // This decides where a case's run happens, because some failures need privileges or mounts
    // that must not touch the test process.
    enum Where
    {
        // The run happens in the test process itself, for failures that need no mounts and no
        // change of user.
        here,
        inChild,         // a process of its own, which may give up being root
        inChildOwnMounts // a process with a mount namespace of its own
    };

    // The name is used both as the instance's test name and by PrintTo() when a case is printed.
    const char* name;
    // The test passes `true` to inChildProcess only for `inChildOwnMounts`.
    Where where;
    // Makes the failure around the install folder, an empty folder to begin
    // with, and returns the run's outcome as describe() gives it, or a text
    // starting with "skip: ".
    std::function<std::string (const juce::File& folder)> run;
    // These are the words expected inside the parentheses after "Failed: VST3".
    const char* words;
};

// Printing a case by its name gives GoogleTest readable output in place of the struct's raw bytes,
// which include a `std::function`.
void PrintTo (const EngineCase& c, std::ostream* out)
{
    *out << c.name;
}

// The fixture holds no state; each case brings its own `run`.
class EngineFailure : public testing::TestWithParam<EngineCase>
{
};

TEST_P (EngineFailure, IsWordedByItsKindAndReportedInFull)
{
    // The case is a copy that GoogleTest keeps for the whole test.
    const auto& c = GetParam();
    ScratchFolder scratch;
    // The install folder lies inside a fresh scratch folder, so each case starts empty and leaves
    // nothing behind.
    const auto folder = scratch / ".vst3";
    folder.createDirectory();

    // In a child, the lambda runs `c.run` there and its text comes back; mounts made with their
    // own namespace end with the child.
    const auto text = c.where == EngineCase::here ? c.run (folder)
                                                  : inChildProcess (c.where == EngineCase::inChildOwnMounts,
                                                                    [&] { return c.run (folder); });
    // A case whose setup was refused is skipped, and the reason is shown.
    if (isSkip (text))
        GTEST_SKIP() << text;

    // The text is rebuilt into an Outcome, whether it came from this process or from a child.
    const auto outcome = outcomeFrom (text);
    // A run that succeeded means the failure was never produced, so there is nothing to word.
    ASSERT_TRUE (outcome.failed()) << text;

    // Measurement happens in the test process, because the child only hands back text.
    const HelpLine line;
    RunReport report;
    report.add ("VST3", outcome);
    const auto helpLine = report.helpLine (line.font(), line.room());

    // With one format and nothing installed, the line is only the failed part with its words.
    EXPECT_EQ (helpLine, "Failed: VST3 (" + juce::String (c.words) + ")") << outcome.getErrorMessage();
    EXPECT_LE (line.widthOf (helpLine), line.room());
    // The full message is the engine's own message, behind the fixed prefix.
    EXPECT_EQ (report.fullMessages(),
               juce::StringArray ("VST3 was not installed: " + outcome.getErrorMessage()));
}

// The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P (
    RunReport, EngineFailure,
    testing::Values (
        EngineCase{ "AFileWhereTheFolderMustBe", EngineCase::here,
                    [] (const juce::File& folder)
                    {
                        // A plain file is put where the folder should be.
                        folder.deleteRecursively();
                        writeFile (folder, "not a folder");
                        // The outcome is passed through describe() here as well, so every case
                        // goes back through outcomeFrom().
                        return describe (installVst3 (folder));
                    },
                    "not a folder" },
        EngineCase{ "NoFolderSet", EngineCase::here,
                    [] (const juce::File&) { return describe (installVst3 (juce::File())); },
                    "no folder set" },
        EngineCase{ "ADamagedArchive", EngineCase::here,
                    [] (const juce::File& folder)
                    {
                        // The embedded data is copied, so the scramble touches only this archive.
                        juce::MemoryBlock archive (BinaryData::vst3_zip, (size_t) BinaryData::vst3_zipSize);
                        // Scrambles the middle of the compressed data.
                        auto* bytes = static_cast<char*> (archive.getData()) + archive.getSize() / 2;
                        // Flipping every bit of 64 bytes from the middle of the copy damages the
                        // compressed data while leaving the start of the archive as it was.
                        for (int i = 0; i < 64; ++i)
                            bytes[i] = (char) ~bytes[i];
                        // The damaged copy is passed in place of the default data.
                        return describe (installVst3 (folder, static_cast<const char*> (archive.getData()),
                                                      archive.getSize()));
                    },
                    "installer damaged" },
        EngineCase{
            "AReadOnlyFolder", EngineCase::inChildOwnMounts,
            [] (const juce::File& folder)
            {
                // The folder's path is taken as a byte string for the mount calls.
                const auto where = path (folder);
                // A bind mount takes the read-only flag only on a remount, so the folder is first
                // bound onto itself and then remounted read-only.
                if (mount (where.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0
                    || mount (nullptr, where.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr)
                           != 0)
                    return "cannot make a read-only bind mount: " + std::string (std::strerror (errno));
                // The install now writes into the read-only view of the folder.
                return describe (installVst3 (folder));
            },
            "read-only folder" },
        EngineCase{ "AFullDisk", EngineCase::inChildOwnMounts,
                    [] (const juce::File& folder)
                    {
                        // A one-megabyte tmpfs is mounted over the folder, and the run expects the
                        // install to run out of space in it.
                        if (mount ("tmpfs", path (folder).c_str(), "tmpfs", 0, "size=1m") != 0)
                            return "cannot mount a tmpfs: " + std::string (std::strerror (errno));
                        return describe (installVst3 (folder));
                    },
                    "no space left" },
        EngineCase{ "AFolderWithoutWritePermission", EngineCase::inChild,
                    [] (const juce::File& folder)
                    {
                        // Root may write anywhere: the run is made as nobody then.
                        chmod (path (folder.getParentDirectory()).c_str(), 0755);
                        // The folder is left readable and listable but not writable; the parent is
                        // opened to 0755 so that a user other than the owner can still reach the
                        // folder.
                        chmod (path (folder).c_str(), 0555);
                        // Only root swaps itself for `nobody`; when becomeUser() cannot do so, its
                        // non-empty text becomes this run's result.
                        if (const auto skip = geteuid() == 0 ? becomeUser (nobody) : std::string();
                            !skip.empty())
                            return skip;
                        // Any other user is already held back by the 0555 mode.
                        return describe (installVst3 (folder));
                    },
                    "no permission" },
        EngineCase{ "AFolderThatAnotherProcessKeepsLocked", EngineCase::here,
                    [] (const juce::File& folder)
                    {
                        // The holder keeps the folder's lock for the length of this scope,
                        // standing in for another installer's window.
                        const LockHolder otherWindow (folder);
                        // Failing to take the lock is returned as the run's text, so the lock case
                        // never runs without the lock held.
                        if (!otherWindow.problem().empty())
                            return otherWindow.problem();
                        // The install runs while the lock is still held by the holder above.
                        return describe (installVst3 (folder));
                    },
                    "in use by another installer" }),
    [] (const auto& param) { return std::string (param.param.name); });
