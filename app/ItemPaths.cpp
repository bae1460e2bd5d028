/*
 * Builds the paths of one run's item from an install folder and a plain name inside it, and turns
 * system error numbers into failed outcomes. `of` checks both inputs before it joins them.
 * `failedWith` and `cannotWrite` pick the problem kind from the error number and add the system's
 * wording. Paths inside messages go through `toText`, so names with any bytes stay readable.
 */
#include "ItemPaths.h"

#include "ZipArchive.h"

#include <cstring>

namespace InstallEngine
{
Outcome ItemPaths::of (const juce::File& installFolder, const juce::String& itemName, ItemPaths& paths)
{
    // An empty full path is taken to mean that no folder was set, and nothing further is filled
    // in.
    paths.folder = installFolder.getFullPathName().toStdString();
    if (paths.folder.empty())
        return Outcome::fail (Problem::noFolderSet, "no install folder set");

    paths.itemName = itemName.toStdString();
    // An empty name would make the install folder itself the item.
    if (paths.itemName.empty() || paths.itemName == "." || paths.itemName == ".."
        || paths.itemName.find_first_of (std::string ("/\0", 2)) != std::string::npos)
        return Outcome::fail (Problem::other, "invalid item name \"" + itemName + "\"");

    paths.item = join (paths.folder, paths.itemName);
    return Outcome::ok();
}

std::string join (const std::string& folder, const std::string& name)
{
    // Needs a non-empty folder, since `back()` is read unchecked. For example, "/home/u/.vst3" and
    // "x.vst3" give "/home/u/.vst3/x.vst3", while "/" and "x" give "/x".
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

juce::String toText (const std::string& path)
{
    return ZipArchive::readable (path);
}

juce::String errnoText (int error)
{
    return juce::String::fromUTF8 (std::strerror (error));
}

Outcome failedWith (int error, const juce::String& what)
{
    return Outcome::fail (Installer::problemOfError (error), what + ": " + errnoText (error));
}

Outcome cannotWrite (const std::string& visiblePath, int error)
{
    return failedWith (error, "could not write " + toText (visiblePath));
}
} // namespace InstallEngine
