#pragma once

#include <juce_core/juce_core.h>

// Puts one plug-in item (a bundle folder or a single file) into an install folder
// from a zip archive held in memory, or takes it out again.
//
// An install unpacks, verifies and flushes the whole item in a hidden work
// folder inside the install folder, where no host looks for plug-ins, and only
// then swaps it in and flushes the folder, so a failure at any point, a power
// cut included, leaves the old item exactly as it was, and a host that has the
// old shared object loaded keeps running on it. The work folder is used only
// while it is the user's own, writable by nobody else. Runs on one install
// folder take turns; a run waits a few seconds at most for its turn. Copies
// left by a run that was killed are cleared at the program's start and by the
// next run in the same folder.
class Installer
{
public:
    // What stopped a run, so that the screen can name it in a few words.
    enum class Problem
    {
        none,
        noFolderSet,
        unusableFolder, // the settings file names a folder that cannot be used
        notAFolder,
        noSpace,
        readOnly,
        noPermission,
        damagedArchive,
        diskError,
        inUse, // another process kept the install folder's lock for the whole wait
        other
    };

    // A run's result: success, or the problem and a message worded for the
    // user that names the full paths involved. A success may carry a note on
    // something that went wrong after the item was in place.
    struct Outcome
    {
        Problem problem = Problem::none;
        juce::String message;

        static Outcome ok (const juce::String& note = {}) { return { Problem::none, note }; }
        static Outcome fail (Problem kind, const juce::String& text)
        {
            jassert (kind != Problem::none);
            return { kind, text };
        }

        bool wasOk() const noexcept { return problem == Problem::none; }
        bool failed() const noexcept { return !wasOk(); }
        const juce::String& getErrorMessage() const noexcept { return message; }
    };

    // Replaces installFolder/itemName with the archive's single top-level entry of
    // that name. A missing install folder is created with its parents.
    static Outcome install (const juce::File& installFolder, const juce::String& itemName,
                            const void* archiveData, size_t archiveSize);

    // Removes installFolder/itemName (a folder, a file or a symbolic link); keeps the folder.
    // Hosts see the item whole or gone, never half removed. Once it has left
    // its place the run succeeds, with a note on any copy of it that resists
    // removal, which the next clearing tries again.
    static Outcome uninstall (const juce::File& installFolder, const juce::String& itemName);

    // Clears what runs that were killed left in the install folder for this item,
    // and the work folder with it. Never waits: while another run has the folder,
    // it leaves the clearing to the next run.
    static void clearLeftovers (const juce::File& installFolder, const juce::String& itemName);

    // The problem that a system error number stands for.
    static Problem problemOfError (int error);
};
