#pragma once

#include <juce_core/juce_core.h>

#include <string>

// The LV2 world as lilv sees it with the folder as its only path: each plug-in's
// URI and the entries of the folder that its files come from, then lilv's
// warnings (a duplicate plug-in, for one). Its errors about folders that hold
// no manifest concern no plug-in.
std::string lv2World (const juce::File& folder);
