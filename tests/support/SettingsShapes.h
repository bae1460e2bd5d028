#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Settings files as large as the program reads, each of a shape that has made a
// reader or writer slow: a cost that grows with the square of the count of
// something takes minutes at this size where a linear one takes milliseconds.
// Each is a whole document whose three path keys name the folders "v", "c" and
// "l" below the home folder, so that it is read, used and rewritten.
struct SettingsShape
{
    const char* name;
    // The document of at most size bytes, for a home folder at homePath.
    std::function<std::string (const std::string& homePath, size_t size)> bytes;
};

const std::vector<SettingsShape>& settingsShapes();

// The largest file the program reads (1 MiB).
constexpr size_t largestSettingsFile = 1 << 20;
