#pragma once

#include "Installer.h"

#include <juce_core/juce_core.h>

#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

// What the install engine's tests lay out on disk around a run, and how they
// read its result.

// One of the archives the program carries.
struct Format
{
    const char* name;
    const char* itemName;
    const char* sharedObject; // the archive's largest entry
    const char* data;
    int size;
};

extern const Format vst3, clap, lv2;

void PrintTo (const Format* format, std::ostream* out);

// A copy of the carried bytes, as a test may change it.
juce::MemoryBlock archiveOf (const Format& format);

// Writes text to the file, making its folders, and gives it the mode.
void writeFile (const juce::File& file, const juce::String& text, mode_t mode = 0644);

// An older install of the carried format as a user may have it: other bytes, an
// executable shared object, and files the new release no longer carries.
void makeOlderItem (const juce::File& folder, const Format& format);

// The carried LV2 bundle's description files, which make a folder a bundle
// that hosts load, written into the item.
void writeLv2Descriptions (const juce::File& item);

// Files beside the item that no run may touch.
void makeNeighbours (const juce::File& folder);

// The entries of a small VST3 item staged by a test, in the carried archives'
// form: each folder listed before what it holds.
extern const char* const smallVst3Entries;

// A small VST3 item staged below stage, whose shared object holds the marker
// "FLIP-ME" for tests that damage its bytes.
void stageSmallVst3 (const juce::File& stage, const juce::String& topFolder = "Morvelle2.vst3");

// Replaces every occurrence of a marker by text of the same length; a test
// fails when there is none.
juce::MemoryBlock patched (juce::MemoryBlock bytes, const std::string& marker,
                           const std::string& replacement);

// An Info-ZIP archive of the listed entries below stage, made with the given zip
// options beside it as "<stage>.zip". Throws when zip fails.
juce::MemoryBlock zipFolder (const juce::File& stage, const juce::String& options,
                             const juce::String& entries);

// Uses up every inode left on the file system that the folder lies on, with
// empty files in a new folder "filler" inside it, so that not even a folder
// can be made there. Empty when done, else why not.
std::string useAllInodes (const juce::File& folder);

// Sets or clears the file's immutable flag (chattr +i), which stops root as
// well; false where the file system keeps no such flag.
bool setImmutable (const juce::File& file, bool immutable);

// Clears the flag of every file below the folder, so that it can go however
// the test ends.
struct ImmutableFilesCleared
{
    juce::File folder;
    ~ImmutableFilesCleared();
};

// The hidden folder inside an install folder where runs keep their copies.
extern const char* const workFolderName;

// The work folder in the install folder as runs make it, a folder of ours
// that nobody else may write to, with the install folder made first.
juce::File makeWorkFolderIn (const juce::File& folder);

// What runs left in an install folder, as paths relative to it: the work
// folder and everything directly in it, and copies of the item beside it, as
// the released version left them. Empty when nothing is left.
std::vector<std::string> leftoversIn (const juce::File& folder, const std::string& itemName);

// "ok", or the failure's text.
std::string errorOf (const Installer::Outcome& result);
