#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

// File operations below an open folder, for the install engine and the
// settings file's writes alike. They never follow a symbolic link, so that
// nothing another process puts at a name leads them elsewhere.

// A descriptor that closes itself; the successful path of a write closes it
// itself and checks the result.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor (int descriptor)
        : fd (descriptor)
    {
    }
    ~Descriptor() { reset(); }

    int get() const noexcept { return fd; }
    explicit operator bool() const noexcept { return fd >= 0; }
    int release() noexcept { return std::exchange (fd, -1); }

    void reset (int descriptor = -1)
    {
        if (fd >= 0)
            ::close (fd);
        fd = descriptor;
    }

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (Descriptor)
};

// The names in a folder but "." and "..". Read whole before anything is
// removed: removing entries while reading a folder may skip some.
int listFolder (int folder, std::vector<std::string>& names);

// The install engine's own: each makes what it changes durable where a run
// relies on it, and returns 0 or the errno met.
namespace InstallEngine
{
// What makes a folder an LV2 bundle: hosts load every folder of theirs that
// holds one, whatever its name.
constexpr const char* lv2Manifest = "manifest.ttl";

// A folder below another one, never through a symbolic link: its descriptor,
// or -1 with errno set.
int openFolderAt (int folder, const std::string& name);

// Makes what was written to a file or folder durable: its data and, for a
// folder, its names. A file system that offers no flush at all (EINVAL) has
// nothing more to make durable.
int flush (int fd);
int flushFolderAt (int folder, const std::string& name);

// Removes a file, a symbolic link or a folder with everything in it. Links are
// removed as links and never followed. Returns the first errno met.
int removeTreeAt (int folder, const std::string& name);

// Creates a folder and its missing parents with mode 0777 less the umask, each
// made durable in its parent.
int makeFolders (const std::string& path);
} // namespace InstallEngine
