#pragma once

#include "Installer.h"

#include <string>

// Where a run's item lives, and the words of the run's messages, which name
// its paths in full.
namespace InstallEngine
{
using Outcome = Installer::Outcome;
using Problem = Installer::Problem;

struct ItemPaths
{
    std::string folder;   // the install folder
    std::string itemName; // a plain name inside it
    std::string item;     // the two joined

    // Fails for no install folder, or a name that is not a plain one.
    static Outcome of (const juce::File& installFolder, const juce::String& itemName, ItemPaths& paths);
};

std::string join (const std::string& folder, const std::string& name);

// A path as readable text, whatever bytes its names hold.
juce::String toText (const std::string& path);

juce::String errnoText (int error);

// "what: the system's words for the error", as the problem that it stands for.
Outcome failedWith (int error, const juce::String& what);

Outcome cannotWrite (const std::string& visiblePath, int error);
} // namespace InstallEngine
