// Who may read and change the shared settings file after one choice rewrites
// it: a new file takes the old one's place, and it must give nobody access the
// old one did not give, and take none away: permission bits, owner and group,
// access-control list and the user's extended attributes. Where the file
// system will not take the old list, the narrower permission wins.
//
// Lists and user attributes need a file system that holds them; where the
// temporary folder's does not, the cases run on a tmpfs of their own, in a
// child process with its own mounts.

#include <gtest/gtest.h>

#include "FileTree.h"
#include "ForkedChild.h"
#include "ScratchFolder.h"
#include "SettingsFile.h"
#include "TemporaryHome.h"
#include "TracedChild.h"

#include <acl/libacl.h>
#include <sys/acl.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace
{
// A file's access-control list as text with numeric ids; empty when it has
// none beyond its mode.
std::string accessListOf (const juce::File& file)
{
    const auto p = path (file);
    if (acl_extended_file_nofollow (p.c_str()) != 1)
        return {};

    acl_t list = acl_get_file (p.c_str(), ACL_TYPE_ACCESS);
    char* text = list != nullptr ? acl_to_any_text (list, nullptr, ',', TEXT_NUMERIC_IDS) : nullptr;
    const std::string result = text != nullptr ? text : "(unreadable)";
    acl_free (text);
    acl_free (list);
    return result;
}

bool setAccessList (const juce::File& file, const char* text, acl_type_t type = ACL_TYPE_ACCESS)
{
    acl_t list = acl_from_text (text);
    const bool set = list != nullptr && acl_set_file (path (file).c_str(), type, list) == 0;
    acl_free (list);
    return set;
}

// A file's "user." attributes, one "name=value" a line.
std::string userAttributesOf (const juce::File& file)
{
    const auto p = path (file);
    std::vector<char> names (65536);
    const auto size = llistxattr (p.c_str(), names.data(), names.size());
    std::map<std::string, std::string> found;
    for (ssize_t at = 0; at < size; at += (ssize_t) std::strlen (names.data() + at) + 1)
    {
        const std::string name (names.data() + at);
        if (name.rfind ("user.", 0) != 0)
            continue;
        std::vector<char> value (65536);
        const auto got = lgetxattr (p.c_str(), name.c_str(), value.data(), value.size());
        found[name] = got >= 0 ? std::string (value.data(), (size_t) got) : "(unreadable)";
    }

    std::string text;
    for (const auto& [name, value] : found)
        text += name + "=" + value + "\n";
    return text;
}

// Why a folder cannot hold access-control lists and user attributes; empty when it can.
std::string whyNoListsIn (const juce::File& folder)
{
    const auto probe = folder.getChildFile ("probe");
    if (!probe.replaceWithText ("probe"))
        return "cannot write in " + path (folder);
    std::string why;
    if (setxattr (path (probe).c_str(), "user.kestrix-probe", "1", 1, 0) != 0)
        why = "no user attributes on " + path (folder) + ": " + std::strerror (errno);
    else if (!setAccessList (probe, "u::rw-,u:65534:r--,g::---,m::r--,o::---"))
        why = "no access-control lists on " + path (folder) + ": " + std::strerror (errno);
    probe.deleteFile();
    return why;
}

// Runs body with a folder that holds lists and user attributes: a scratch
// folder, or, where its file system holds neither, a tmpfs mounted on it in a
// child process. Returns body's text, or "skip: " and why there is no such folder.
std::string withFolderForLists (const std::function<std::string (const juce::File& folder)>& body)
{
    ScratchFolder scratch;
    if (whyNoListsIn (scratch.root).empty())
        return body (scratch.root);

    return inChildProcess (
        true,
        [&]() -> std::string
        {
            if (mount ("kestrix-lists", path (scratch.root).c_str(), "tmpfs", 0, "mode=0755") != 0)
                return "skip: cannot mount a tmpfs: " + std::string (std::strerror (errno));
            if (const auto why = whyNoListsIn (scratch.root); !why.empty())
                return "skip: " + why;
            return body (scratch.root);
        });
}

// Runs body with a home folder, made the program's home for the while, in a
// folder that holds lists and user attributes (see withFolderForLists).
std::string withHomeForLists (const std::function<std::string (const juce::File& home)>& body)
{
    return withFolderForLists (
        [&] (const juce::File& folder)
        {
            const auto home = folder.getChildFile ("home");
            home.createDirectory();
            const HomeAt atHome (home);
            return body (home);
        });
}

struct AccessCase
{
    const char* what;
    mode_t mode;
    const char* list = nullptr;          // the file's access-control list
    const char* userAttribute = nullptr; // a "user." attribute's name
    const char* folderDefault = nullptr; // the settings folder's default list
};

// The file as the case has it, made by start-up in a fresh settings folder.
std::string prepare (const juce::File& home, const AccessCase& c, bool anotherOwner)
{
    const auto folder = settingsFolderOf (home);
    const auto file = settingsFileOf (home);
    folder.deleteRecursively();
    folder.createDirectory();
    if (c.folderDefault != nullptr && !setAccessList (folder, c.folderDefault, ACL_TYPE_DEFAULT))
        return "cannot set the folder's default list";

    std::array<juce::File, 3> installDir{ home.getChildFile (".vst3"), home.getChildFile (".clap"),
                                          home.getChildFile (".lv2") };
    SettingsFile::applyAtStartup (folder, installDir);

    const auto p = path (file);
    if ((removexattr (p.c_str(), "system.posix_acl_access") != 0 && errno != ENODATA)
        || chmod (p.c_str(), c.mode) != 0)
        return "cannot set the mode";
    if (c.list != nullptr && !setAccessList (file, c.list))
        return "cannot set the list";
    if (c.userAttribute != nullptr && setxattr (p.c_str(), c.userAttribute, "kept\0value", 10, 0) != 0)
        return "cannot set the user attribute";
    if (anotherOwner && chown (p.c_str(), 4321, 8765) != 0)
        return "cannot give the file away";
    return {};
}

struct Access
{
    struct stat info = {};
    std::string list, userAttributes;
};

Access accessOf (const juce::File& file)
{
    Access access;
    stat (path (file).c_str(), &access.info);
    access.list = accessListOf (file);
    access.userAttributes = userAttributesOf (file);
    return access;
}

// What differs between the access before and after, one line each.
std::string differences (const Access& before, const Access& after)
{
    std::string text;
    const auto compare = [&text] (const char* what, const std::string& was, const std::string& is)
    {
        if (was != is)
            text += std::string (what) + " was \"" + was + "\", is \"" + is + "\"\n";
    };
    compare ("mode", octal (before.info.st_mode & 07777), octal (after.info.st_mode & 07777));
    compare ("owner", std::to_string (before.info.st_uid), std::to_string (after.info.st_uid));
    compare ("group", std::to_string (before.info.st_gid), std::to_string (after.info.st_gid));
    compare ("list", before.list, after.list);
    compare ("user attributes", before.userAttributes, after.userAttributes);
    return text;
}

const AccessCase accessCases[] = {
    { "0600", 0600 },
    { "0640", 0640 },
    // The mask (r) shows as the group's bits of the mode: 0640.
    { "0600 with a named user's entry", 0600, "u::rw-,u:65534:r--,g::---,m::r--,o::---" },
    { "0640 with a named group's entry", 0640, "u::rw-,g::r--,g:4242:rw-,m::rw-,o::---" },
    { "a user attribute", 0644, nullptr, "user.kestrix.test" },
    // A new file in this folder takes over a list that names a group; the old
    // file had none, so the new one must not have it either.
    { "0640 in a folder whose default list names a group", 0640, nullptr, nullptr,
      "u::rwx,g::rwx,g:4242:rwx,m::rwx,o::rwx" },
};
} // namespace

TEST (SettingsAccess, ARewriteKeepsModeOwnerAccessListAndUserAttributes)
{
    const auto report = withHomeForLists (
        [] (const juce::File& home)
        {
            const auto file = settingsFileOf (home);
            const auto chosen = home.getChildFile ("chosen").getFullPathName();

            // Another user and group, where this process may set them (as root).
            std::string failures;
            for (const bool anotherOwner : { false, geteuid() == 0 })
                for (const auto& c : accessCases)
                {
                    const auto where = std::string (c.what) + (anotherOwner ? ", another owner" : "") + ": ";
                    if (const auto problem = prepare (home, c, anotherOwner); !problem.empty())
                    {
                        failures += where + problem + "\n";
                        continue;
                    }

                    const auto before = accessOf (file);
                    if (!SettingsFile::writeSetting (file, "CLAP_Path", chosen))
                        failures += where + "not saved\n";

                    const auto after = accessOf (file);
                    if (after.info.st_ino == before.info.st_ino)
                        failures += where + "no new file took the old one's place\n";
                    if (const auto changed = differences (before, after); !changed.empty())
                        failures += where + changed;
                    const auto root = SettingsFile::readRoot (file);
                    if (!root.has_value() || root->valueOf ("CLAP_Path") != chosen)
                        failures += where + "the choice is not in the file\n";
                }
            return failures;
        });

    if (isSkip (report))
        GTEST_SKIP() << report;
    EXPECT_EQ (report, "");
}

// Where the new file takes no list (strace makes the kernel refuse it), it
// gets the mode that gives nobody more than the old list did: the users and
// groups the list named lose their access, the owning group keeps what both
// its entry and the mask allowed. The user attribute is kept all the same.
TEST (SettingsAccess, WhereTheNewFileTakesNoListTheNarrowerModeWins)
{
    struct Case
    {
        const char* what;
        const char* list;
        const char* mode; // after the rewrite
    };

    const Case cases[] = {
        { "a named user may read", "u::rw-,u:65534:r--,g::---,m::r--,o::---", "600" },
        { "a named group may write, the owning group read", "u::rw-,g::r--,g:4242:rw-,m::rw-,o::r--", "644" },
        { "the mask takes the owning group's writing", "u::rw-,g::rw-,u:65534:r--,m::r--,o::---", "640" },
    };

    const auto report = withHomeForLists (
        [&] (const juce::File& home)
        {
            const auto file = settingsFileOf (home);

            std::string failures;
            for (const auto& c : cases)
            {
                const auto where = std::string (c.what) + ": ";
                const AccessCase access{ c.what, 0600, c.list, "user.kestrix.test" };
                if (const auto problem = prepare (home, access, false); !problem.empty())
                    return where + problem;
                const auto before = accessOf (file);

                // The list is the first extended attribute the rewrite sets.
                TracedChild child (
                    { "-e", "trace=fsetxattr", "-e", "inject=fsetxattr:error=EOPNOTSUPP:when=1" },
                    home.getChildFile ("strace.log"),
                    [&] {
                        return std::string (SettingsFile::writeSetting (file, "CLAP_Path", "/chosen")
                                                ? "saved"
                                                : "not saved");
                    });
                const auto ending = child.finish();
                if (!ending.problem.empty())
                    return "skip: " + ending.problem;

                const auto after = accessOf (file);
                const auto expect =
                    [&] (const std::string& what, const std::string& expected, const std::string& found)
                {
                    if (expected != found)
                        failures += where + what + " \"" + found + "\", expected \"" + expected + "\"\n";
                };
                expect ("the rewrite was", "saved", ending.text);
                expect ("the mode is", c.mode, octal (after.info.st_mode & 07777));
                expect ("the list is", "", after.list);
                expect ("the user attributes are", before.userAttributes, after.userAttributes);
            }
            return failures;
        });

    if (isSkip (report))
        GTEST_SKIP() << report;
    EXPECT_EQ (report, "");
}

// The list and the mode of a rewrite are never given the other way round: the
// old mode's group bits are its list's mask, so for a moment the group could
// open the new file, and keep reading it after the list is in place.
TEST (SettingsAccess, TheNewFileNeverOpensToTheGroupBeforeItTakesTheList)
{
    const auto report = withHomeForLists (
        [] (const juce::File& home)
        {
            const auto file = settingsFileOf (home);
            const AccessCase c{ "a named user may read", 0600, "u::rw-,u:65534:r--,g::---,m::r--,o::---" };
            if (const auto problem = prepare (home, c, false); !problem.empty())
                return problem;

            const auto log = home.getChildFile ("strace.log");
            TracedChild child (
                { "-s", "64", "-e", "trace=fchmod,fchmodat,chmod,fsetxattr" }, log,
                [&] {
                    return std::string (
                        SettingsFile::writeSetting (file, "CLAP_Path", "/chosen") ? "saved" : "not saved");
                });
            const auto ending = child.finish();
            if (!ending.problem.empty())
                return "skip: " + ending.problem;
            if (ending.text != "saved")
                return "the rewrite was " + ending.text;

            juce::StringArray lines;
            log.readLines (lines);
            for (const auto& line : lines)
            {
                if (line.contains ("system.posix_acl_access"))
                    return std::string();
                // "fchmod(3</…>, 0640) = 0": the mode follows the last comma.
                const auto mode = std::strtoul (
                    line.fromLastOccurrenceOf (",", false, false).trimStart().toRawUTF8(), nullptr, 8);
                if (line.contains ("chmod") && (mode & 077) != 0)
                    return "before the list: " + line.toStdString();
            }
            return std::string ("the list was never set:\n") + lines.joinIntoString ("\n").toStdString();
        });

    if (isSkip (report))
        GTEST_SKIP() << report;
    EXPECT_EQ (report, "");
}
