#pragma once

#include "Installer.h"

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>

// What the install engine's tests lay out on disk around a run, and how they
// read its result.

// Writes text to the file, making its folders, and gives it the mode.
void writeFile (const juce::File& file, const juce::String& text, mode_t mode = 0644);

// Files beside the item that no run may touch.
void makeNeighbours (const juce::File& folder);

// The entries of a small VST3 item staged by a test, in the carried archives'
// form: each folder listed before what it holds.
extern const char* const smallVst3Entries;

// An Info-ZIP archive of the listed entries below stage, made with the given zip
// options beside it as "<stage>.zip". Throws when zip fails.
juce::MemoryBlock zipFolder (const juce::File& stage, const juce::String& options,
                             const juce::String& entries);

// "ok", or the failure's text.
std::string errorOf (const Installer::Outcome& result);
