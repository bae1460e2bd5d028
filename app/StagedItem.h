#pragma once

#include "Descriptor.h"
#include "ItemPaths.h"

#include <string>
#include <vector>

class ZipArchive;

namespace InstallEngine
{
// The item unpacked under a copy's name in the work folder. Unless it is
// swapped in, it is removed again when it goes out of scope.
class StagedItem
{
public:
    StagedItem (int workFolder, const ItemPaths& itemPaths);
    ~StagedItem();

    // Makes the staged copy's top: a folder, or the file that the item is.
    Outcome create (bool isFolder);

    // Unpacks and checks the archive's item into the staged copy, and makes
    // every file and folder of it durable.
    Outcome unpack (const ZipArchive& archive);

    // Moves the unpacked item into the item's place in the install folder and
    // makes the move durable. Anything that stood there is moved into the work
    // folder, under the name given back in replaced. Should the flush fail, what
    // stood there goes back into its place.
    Outcome swapIn (int folder, std::string& replaced);

private:
    const int work;
    const ItemPaths& paths;
    std::string name;                 // of the staged copy in the work folder
    Descriptor file;                  // the item itself while it is a single file not yet written
    std::vector<std::string> folders; // made in the staged copy, relative to it, in order
    std::string replacedName;         // where what stood in the item's place went

    // How the new item went into its place, so that it can be taken out again.
    enum class Placed
    {
        intoEmptyPlace,
        byExchange,
        besideSetAside
    } placed = Placed::intoEmptyPlace;

    Outcome cannotReplace (int error) const;
    Outcome place (int folder);
    void putBack (int folder);
    int makeFoldersBelow (const std::string& relative);

    JUCE_DECLARE_NON_COPYABLE (StagedItem)
};
} // namespace InstallEngine
