#pragma once

#include <juce_core/juce_core.h>

// Puts one plug-in item (a bundle folder or a single file) into an install folder
// from a zip archive held in memory, or takes it out again.
//
// An install unpacks and verifies the whole item under a hidden name beside the
// installed one and only then swaps it in, so a failure at any point leaves the
// old item exactly as it was, and a host that has the old shared object loaded
// keeps running on it. Hidden copies left by a run that was killed are cleared
// by the next run for the same item.
//
// A failed result carries the reason, worded for the user.
class Installer
{
public:
    // Replaces installFolder/itemName with the archive's single top-level entry of
    // that name. A missing install folder is created with its parents.
    static juce::Result install (const juce::File& installFolder, const juce::String& itemName,
                                 const void* archiveData, size_t archiveSize);

    // Removes installFolder/itemName (a folder, a file or a symbolic link); keeps the folder.
    static juce::Result uninstall (const juce::File& installFolder, const juce::String& itemName);
};
