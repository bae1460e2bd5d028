#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/types.h>

// Folders on disk for the tests, read back as text so that a test can say
// exactly what a run changed: snapshots of whole folders, the form of one
// installed item, and hashes of bytes.

std::string path (const juce::File& file);

// A symbolic link to the target as written, with the link's folders made.
// Throws when it cannot be made.
void makeLink (const juce::File& link, const std::string& target);
void makeLink (const juce::File& link, const juce::File& target);

// Gives the file, or the folder and everything in it, to the user and the
// group of the same number, never following a link.
void giveTo (const juce::File& file, uid_t user);

std::string octal (unsigned value);

// The process's umask, left as it is.
mode_t currentUmask();

// Everything in the file that the name stands for when it is opened (JUCE's
// loadFileAsData also compares with the size of whatever holds the name just
// after, and so fails while the file is being replaced). Empty when it cannot
// be read.
std::string readBytes (const juce::File& file);

// The size and a hash of the bytes: equal for equal bytes, and almost surely
// different for any others.
std::string bytesHash (const void* data, size_t size);
std::string bytesHash (const juce::MemoryBlock& bytes);
std::string bytesHash (const juce::File& file);

// Calls visit with the name of each entry of a folder but "." and "..".
// Returns false, visiting nothing, when the folder cannot be opened.
template <typename Visit>
bool forEachChild (const std::string& folder, Visit&& visit)
{
    DIR* dir = opendir (folder.c_str());
    if (dir == nullptr)
        return false;
    while (const dirent* entry = readdir (dir))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            visit (std::string (entry->d_name));
    closedir (dir);
    return true;
}

//==============================================================================
// Everything below a folder, one line per relative path, never following a
// link or opening anything but a plain file: kind, mode and inode, and for a
// file its modification time and bytes, for a link its target. The inode and
// time make sure that a rewritten copy never passes for the untouched original.
// Empty when the folder is missing; throws when an entry cannot be read.
using Tree = std::map<std::string, std::string>;

Tree snapshot (const juce::File& folder);

//==============================================================================
// An item as it lies on disk, keyed relative to the item ("." is the item
// itself): kind, mode, and for files the time in whole seconds (as a zip keeps
// it) and bytes. Empty when absent.
using Item = std::map<std::string, std::string>;

Item itemAt (const juce::File& item);

// What an install of the item from the archive must give, read with the
// framework's own zip reader: every entry, folders 0777 and files 0644 less the
// mask, each file with its stored time. An entry outside the item keeps its
// whole name behind "outside the item: ", so that it never matches.
Item itemInArchive (const juce::MemoryBlock& archive, const std::string& itemName, mode_t mask);
