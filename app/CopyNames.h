#pragma once

#include <string>

// The names under which runs keep copies of an item.
//
// A run keeps its copies of an item in a work folder inside the install
// folder: on the same file system, so that an item is swapped in by a rename,
// and one level down, where no host looks for plug-ins. LV2 hosts load every
// folder of theirs that holds a manifest, hidden ones too; VST3 and CLAP hosts
// also search sub-folders by name, so neither the work folder nor a copy in it
// has a name that ends in a plug-in extension.
//
// A copy's name: a dot, the item's name, its kind and a random suffix.
//   "new":      an item being unpacked (after an exchange, the old item);
//   "old":      the old item set aside while a new one is renamed in;
//   "gone":     an item being removed;
//   "manifest": the manifest of an LV2 item being removed without a work folder.
// The released version left these copies directly beside the item; they are
// still recognised there and cleared.
namespace InstallEngine
{
constexpr const char* workFolderName = ".kestrix-work";

// A fresh copy's name of the given kind, with a new random suffix.
std::string copyName (const std::string& itemName, const char* kind);

// A copy's name of the given kind that nothing in the folder uses yet.
std::string unusedCopyName (int folder, const std::string& itemName, const char* kind);

// Splits a copy's name into its item's name and its kind; false for any other name.
bool parseCopyName (const std::string& name, std::string& itemName, std::string& kind);

// Removes a copy. A later run puts a set-aside copy back when its item is
// missing, so that name only ever holds a whole copy: it is renamed first,
// since a kill may cut the removal short. Returns 0 or the first errno met.
int removeCopy (int folder, std::string name);
} // namespace InstallEngine
