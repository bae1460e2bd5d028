#pragma once

#include "Installer.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

// What one install or uninstall run did to each format it handled, worded for
// the user: a help line short enough to read whole, and the full messages,
// with their paths, for anyone who started the program from a terminal.
class RunReport
{
public:
    explicit RunReport (bool uninstall = false);

    // Formats are added in the order the run handled them.
    void add (const juce::String& format, const Installer::Outcome& outcome);

    bool failed() const;

    // "Failed: VST3 (no space left), LV2 (read-only folder) · installed: CLAP":
    // each failed format with its reason, then the formats that did install. A
    // line wider than maxWidth in the font is shortened (shorter words, then
    // the installed formats, then the reasons) until it fits, or is as short
    // as it gets. Empty when nothing failed.
    juce::String helpLine (const juce::Font& font, float maxWidth) const;

    // One line per failed format, with the engine's whole message, and one per
    // format that succeeded with a note.
    juce::StringArray fullMessages() const;

    // The reason in a few words; the short form where room is scarce.
    static juce::String reason (Installer::Problem, bool shortForm = false);

private:
    struct Entry
    {
        juce::String format;
        Installer::Outcome outcome;
    };

    juce::String line (bool shortReasons, bool withReasons, bool withDone) const;

    bool uninstall;
    std::vector<Entry> entries;
};
