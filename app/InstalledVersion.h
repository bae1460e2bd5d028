#pragma once

#include <juce_core/juce_core.h>

// The version of an installed VST3 item, as its module description gives it.
namespace InstalledVersion
{
// The top-level "Version" of the item's Contents/Resources/moduleinfo.json in
// text form, or empty when there is none to read: no such file, one that is
// no regular file or larger than 1 MiB, or no JSON object.
juce::String read (const juce::File& vst3Item);
} // namespace InstalledVersion
