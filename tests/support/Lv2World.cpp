/*
 * Describes what LV2 hosts would find in a folder by running lv2ls and lv2info with LV2_PATH set
 * to it alone: one line per plug-in URI with the places its files lie, followed by any warning
 * lines the tools printed.
 */
#include "Lv2World.h"

#include "FileTree.h"

#include <cstdio>
#include <set>
#include <vector>

namespace
{
std::vector<std::string> linesOf (const std::string& command)
{
    std::vector<std::string> lines;
    // popen runs the command through the shell; when it cannot start, the list stays empty.
    if (FILE* pipe = popen (command.c_str(), "r"))
    {
        char buffer[4096];
        while (fgets (buffer, sizeof (buffer), pipe) != nullptr)
            lines.emplace_back (juce::String (buffer).trimEnd().toStdString());
        pclose (pipe);
    }
    return lines;
}

} // namespace

std::string lv2World (const juce::File& folder)
{
    const auto lilv = "LV2_PATH='" + path (folder) + "' ";
    const auto inFolder = "file://" + path (folder) + "/";
    std::string world, warnings;
    const auto noteWarnings = [&] (const std::vector<std::string>& lines)
    {
        for (const auto& line : lines)
            if (line.find ("warning") != std::string::npos)
                warnings += "\n" + line;
    };
    // "2>&1 >/dev/null" sends standard error into the pipe before standard output is discarded, so
    // only error text is read.
    noteWarnings (linesOf (lilv + "lv2ls 2>&1 >/dev/null"));

    for (const auto& uri : linesOf (lilv + "lv2ls 2>/dev/null"))
    {
        noteWarnings (linesOf (lilv + "lv2info '" + uri + "' 2>&1 >/dev/null"));
        std::set<std::string> places;
        for (const auto& line : linesOf (lilv + "lv2info '" + uri + "' 2>/dev/null"))
            for (auto at = line.find ("file://"); at != std::string::npos; at = line.find ("file://", at + 1))
            {
                // The URL ends at the first space or tab, or at the end of the line when there is
                // none.
                const auto url = line.substr (at, line.find_first_of (" \t", at) - at);
                places.insert (url.rfind (inFolder, 0) == 0 ? url.substr (
                                   inFolder.size(), url.find ('/', inFolder.size()) - inFolder.size())
                                                            : url);
            }
        world += (world.empty() ? "" : "\n") + uri + " in";
        for (const auto& place : places)
            world += " " + place;
    }
    return world + warnings;
}
