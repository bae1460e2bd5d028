#pragma once

#include "Descriptor.h"
#include "ItemPaths.h"

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace InstallEngine
{
// One run's hold on an install folder: the folder, opened and locked for the
// whole run, and the work folder inside it while the run needs one. Runs on
// one folder take turns, from the clearing of leftovers to the end of the
// run, so that none takes another's copies for leftovers. The lock is the
// folder's own flock, released with its descriptor however the run ends, so
// a killed run never leaves a stale lock or a lock file behind.
// When the turn ends the work folder goes again; should something in it
// resist removal, it stays for the next run to clear.
class FolderTurn
{
public:
    FolderTurn() = default;
    ~FolderTurn();

    // Opens the install folder and waits for the run that has it, if any, a
    // few seconds at most. Returns 0, the errno of the open, or EWOULDBLOCK
    // when another process kept the folder for the whole wait.
    int take (const std::string& path);

    // Like take, but gives up at once while another run has the folder.
    int tryTake (const std::string& path);

    bool isTaken() const noexcept { return static_cast<bool> (folder); }
    int installFolder() const noexcept { return folder.get(); }

    // Clears what killed runs left behind: every copy in the work folder, and
    // the item's copies beside it (the released version left them there, and
    // so does an uninstall on a disk too full for a work folder). A run that
    // died between setting an old item aside and renaming the new one in left
    // no item; its set-aside copy, which is whole, goes back into its place.
    // Likewise an uninstall that died after setting the item's manifest aside.
    void clearLeftovers (const ItemPaths& paths);

    // Makes the work folder, or takes the one that stands at its name when it
    // is a real folder of ours that nobody else may write to, as runs make it
    // (0700). Any other could hand the run copies that someone else put there
    // or changes, so it is removed where this user may remove it, and made
    // anew; anything else at its name is removed, never followed. cannot words
    // a failure to make it.
    Outcome makeWorkFolder (const std::function<Outcome (int error)>& cannot);

    int workFolder() const noexcept { return work.get(); }
    std::string workFolderPath() const;

private:
    std::string folderPath;
    Descriptor folder, work;

    int open (const std::string& path, int maxWaitMs);
    int openWork (bool create, const char*& refused);
    bool mayTakeOut (const struct stat& entry) const;
    void putBackSetAside (int from, std::vector<std::string>& names);
    void putBackManifest (const ItemPaths& paths, std::vector<std::string>& names);

    JUCE_DECLARE_NON_COPYABLE (FolderTurn)
};
} // namespace InstallEngine
