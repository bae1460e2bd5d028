#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
// The framework's own step of its message loop (Linux); not in its headers.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// Delivers every message posted so far, as the message loop would: button
// clicks, asynchronous updates and the like.
inline void pumpMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}
