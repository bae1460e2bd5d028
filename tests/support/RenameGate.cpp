// Preloaded (LD_PRELOAD) into a child process by a test: holds the process's
// renames into place (renameat2, renameat) until the test lets them go, so that
// the test can act in the moment between a program's check or write and its
// rename. The folder named by KESTRIX_RENAME_GATE gets a file "waiting" while a
// rename is held; a file "go" there lets it go. Never waits longer than a minute.

#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
void waitAtTheGate()
{
    if (const char* gate = std::getenv ("KESTRIX_RENAME_GATE"))
    {
        const std::string folder (gate);
        const int waiting = ::open ((folder + "/waiting").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (waiting >= 0)
            ::close (waiting);

        for (int tick = 0; tick < 60000 && ::access ((folder + "/go").c_str(), F_OK) != 0; ++tick)
            ::usleep (1000);
    }
}
} // namespace

extern "C" int renameat2 (int oldFolder, const char* oldName, int newFolder, const char* newName,
                          unsigned int flags)
{
    using Rename = int (*) (int, const char*, int, const char*, unsigned int);
    static const auto real = reinterpret_cast<Rename> (dlsym (RTLD_NEXT, "renameat2"));

    waitAtTheGate();
    return real (oldFolder, oldName, newFolder, newName, flags);
}

extern "C" int renameat (int oldFolder, const char* oldName, int newFolder, const char* newName)
{
    using Rename = int (*) (int, const char*, int, const char*);
    static const auto real = reinterpret_cast<Rename> (dlsym (RTLD_NEXT, "renameat"));

    waitAtTheGate();
    return real (oldFolder, oldName, newFolder, newName);
}
