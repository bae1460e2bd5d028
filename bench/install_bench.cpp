// The install engine at the real product's scale, against Info-ZIP unzip.
//
// The carried archives of the original product hold a shared object of 42 to
// 44 MB each, about 15 MB zipped. This program makes archives of that scale:
// each shared object is joined from real ELF libraries of the machine, so it
// deflates like code, and is packed in the carried layouts by the same script
// that packs the real archives. It then alternates two runs, round by round:
//
//   engine: Installer::install of the three formats over the previous install
//           (stage, inflate, verify, flush, swap, flush the folder, remove the
//           old item), with each archive freshly mapped as the executable's
//           read-only data would be;
//   unzip:  `unzip -o -q` of the same three archives into a fresh folder,
//           followed by `sync` of what it unpacked (each file and folder,
//           and the install folders), so that both sides pay for putting
//           their own files on the disk, and neither for anyone else's.
//
// It prints figures only; it judges nothing. Lines starting with "FIGURE" are
// for bench/run-benchmarks.

#include "Installer.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

// The work folder, removed on the way out of a failed run too.
std::string workFolder;

[[noreturn]] void fail (const std::string& what)
{
    std::fprintf (stderr, "install_bench: %s\n", what.c_str());
    if (!workFolder.empty())
        juce::File (juce::String::fromUTF8 (workFolder.c_str())).deleteRecursively (false);
    std::exit (2);
}

std::string join (const std::string& a, const std::string& b)
{
    return a + "/" + b;
}

//==============================================================================
// One carried format: its item, where it goes below the home folder, and its
// archive's entries in the stored order (folders first, ending in "/").
struct Format
{
    std::string key;
    std::string itemName;
    std::string installFolder;
    std::string sharedObject; // the entry that gets the large joined ELF file
    std::vector<std::string> entries;
};

std::vector<Format> carriedFormats()
{
    const std::string vst3 = "Morvelle2.vst3", clap = "Morvelle2.clap", lv2 = "Morvelle2.lv2";
    return {
        { "vst3",
          vst3,
          ".vst3",
          vst3 + "/Contents/x86_64-linux/Morvelle2.so",
          { vst3 + "/", vst3 + "/Contents/", vst3 + "/Contents/x86_64-linux/",
            vst3 + "/Contents/x86_64-linux/Morvelle2.so", vst3 + "/Contents/Resources/",
            vst3 + "/Contents/Resources/moduleinfo.json" } },
        { "clap", clap, ".clap", clap, { clap } },
        { "lv2",
          lv2,
          ".lv2",
          lv2 + "/libMorvelle2.so",
          { lv2 + "/", lv2 + "/libMorvelle2.so", lv2 + "/ui.ttl", lv2 + "/manifest.ttl", lv2 + "/dsp.ttl" } },
    };
}

struct Options
{
    int rounds = 7;
    double objectMegabytes = 42.0; // each shared object; three make 126 MB
    std::string libraryFolder = "/usr/lib/x86_64-linux-gnu";
    std::string zip = "zip";
    std::string unzip = "unzip";
    std::string makeArchive = KESTRIX_MAKE_ARCHIVE;
    std::string realStage = MORVELLE2_STAGE_DIR;
    bool keep = false;
};

//==============================================================================
// Runs a program to its end; returns its exit status. With output set, the
// program's standard output is collected there.
int runProgram (const std::vector<std::string>& args, std::string* output = nullptr)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    int pipeFds[2] = { -1, -1 };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    if (output != nullptr)
    {
        if (pipe2 (pipeFds, O_CLOEXEC) != 0)
            fail ("pipe failed");
        posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], STDOUT_FILENO);
    }

    pid_t pid = 0;
    const int error = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (error != 0)
        fail ("cannot start " + args[0] + ": " + std::strerror (error));

    if (output != nullptr)
    {
        ::close (pipeFds[1]);
        char buffer[4096];
        for (ssize_t n; (n = ::read (pipeFds[0], buffer, sizeof (buffer))) != 0;)
            if (n > 0)
                output->append (buffer, (size_t) n);
            else if (errno != EINTR)
                break;
        ::close (pipeFds[0]);
    }

    int status = 0;
    while (waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            fail ("waitpid failed: " + std::string (std::strerror (errno)));
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

// This process's peak resident memory in kB since its exec. (getrusage's ru_maxrss
// would also count the spawning parent's memory, which a spawned child shares
// until its exec.)
long peakResidentKb()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.compare (0, 6, "VmHWM:") == 0)
            return std::atol (line.c_str() + 6);
    return -1;
}

void removeAll (const std::string& path)
{
    if (runProgram ({ "rm", "-rf", "--", path }) != 0)
        fail ("could not remove " + path);
}

void makeFolder (const std::string& path)
{
    if (runProgram ({ "mkdir", "-p", "--", path }) != 0)
        fail ("could not create " + path);
}

uint64_t fileSize (const std::string& path)
{
    struct stat st;
    if (stat (path.c_str(), &st) != 0)
        fail ("cannot stat " + path);
    return (uint64_t) st.st_size;
}

//==============================================================================
// The real ELF libraries of the machine, largest first. A plug-in's shared object
// is one large C++ library, and so are the largest libraries here; those that are
// mostly tables (Unicode data, speech voices, codec tables) deflate unlike code
// and are left out.
std::vector<std::pair<uint64_t, std::string>> codeLibraries (const std::string& folder)
{
    std::vector<std::pair<uint64_t, std::string>> found;
    DIR* dir = opendir (folder.c_str());
    if (dir == nullptr)
        fail ("cannot read " + folder);

    while (const dirent* entry = readdir (dir))
    {
        const std::string name = entry->d_name;
        const auto holds = [&] (const char* word) { return name.find (word) != std::string::npos; };
        if (!holds (".so") || holds ("icudata") || holds ("flite") || holds ("codec2"))
            continue;

        const auto path = join (folder, name);
        struct stat st;
        if (lstat (path.c_str(), &st) != 0 || !S_ISREG (st.st_mode) || st.st_size < 64 * 1024)
            continue;
        char magic[4] = {};
        std::ifstream in (path, std::ios::binary);
        if (in.read (magic, 4) && std::memcmp (magic, "\177ELF", 4) == 0)
            found.emplace_back ((uint64_t) st.st_size, path);
    }
    closedir (dir);

    std::sort (found.begin(), found.end(),
               [] (const auto& a, const auto& b)
               { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    return found;
}

// Deals the libraries, largest first, to the objects, each to the one with the
// fewest bytes so far, until every object has size bytes. With this machine's
// libraries each object deflates at about 2.8:1, as the real product's do.
std::vector<std::vector<std::string>> dealLibraries (const std::string& folder, size_t objects, uint64_t size)
{
    std::vector<std::vector<std::string>> dealt (objects);
    std::vector<uint64_t> bytes (objects, 0);
    for (const auto& [librarySize, path] : codeLibraries (folder))
    {
        const auto k = (size_t) (std::min_element (bytes.begin(), bytes.end()) - bytes.begin());
        if (bytes[k] >= size)
            break;
        dealt[k].push_back (path);
        bytes[k] += librarySize;
    }
    if (*std::min_element (bytes.begin(), bytes.end()) < size)
        fail ("too few ELF libraries in " + folder + " for the payload");
    return dealt;
}

// Joins the libraries, cut off at size bytes.
void writeJoinedObject (const std::string& path, const std::vector<std::string>& libraries, uint64_t size)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer (1 << 20);
    uint64_t written = 0;

    for (const auto& library : libraries)
    {
        std::ifstream in (library, std::ios::binary);
        while (written < size && in)
        {
            in.read (buffer.data(), (std::streamsize) std::min<uint64_t> (buffer.size(), size - written));
            out.write (buffer.data(), in.gcount());
            written += (uint64_t) in.gcount();
        }
    }
    if (!out.flush() || written != size)
        fail ("could not write " + path);
}

// A small description file: the real built one where the build left it, else a stand-in.
void writeSmallFile (const std::string& path, const std::string& realCopy)
{
    std::ifstream real (realCopy, std::ios::binary);
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    if (real)
        out << real.rdbuf();
    else
        for (int i = 0; i < 20; ++i)
            out << "# stand-in description line " << i << " of " << path << "\n";
}

struct Payload
{
    std::vector<std::string> archives; // in format order
    uint64_t unpackedBytes = 0;
    uint64_t archiveBytes = 0;
};

Payload makePayload (const Options& options, const std::vector<Format>& formats, const std::string& work)
{
    const auto objectSize = (uint64_t) (options.objectMegabytes * 1e6);
    const auto libraries = dealLibraries (options.libraryFolder, formats.size(), objectSize);
    Payload payload;

    for (size_t f = 0; f < formats.size(); ++f)
    {
        const auto& format = formats[f];
        const auto stage = join (work, "stage/" + format.key);
        makeFolder (stage);
        for (const auto& entry : format.entries)
            if (entry.back() == '/')
                makeFolder (join (stage, entry));

        for (const auto& entry : format.entries)
        {
            if (entry.back() == '/')
                continue;
            const auto path = join (stage, entry);
            if (entry == format.sharedObject)
                writeJoinedObject (path, libraries[f], objectSize);
            else
                writeSmallFile (path, join (options.realStage, format.key + "/" + entry));
            payload.unpackedBytes += fileSize (path);
        }

        const auto archive = join (work, format.key + ".zip");
        std::vector<std::string> args{ "sh", options.makeArchive, options.zip, "2025-03-14 12:00:00", archive,
                                       stage };
        args.insert (args.end(), format.entries.begin(), format.entries.end());
        if (runProgram (args) != 0)
            fail ("could not pack " + archive);

        payload.archives.push_back (archive);
        payload.archiveBytes += fileSize (archive);
    }

    removeAll (join (work, "stage"));
    return payload;
}

//==============================================================================
// An archive mapped afresh for each install, as the executable's read-only data
// is paged in from the file.
class MappedFile
{
public:
    explicit MappedFile (const std::string& path)
    {
        const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            fail ("cannot open " + path);
        size = (size_t) fileSize (path);
        data = mmap (nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close (fd);
        if (data == MAP_FAILED)
            fail ("cannot map " + path);
    }

    ~MappedFile() { munmap (data, size); }

    void* data = nullptr;
    size_t size = 0;

    JUCE_DECLARE_NON_COPYABLE (MappedFile)
};

// The engine's whole run: the three formats into their folders below home.
void engineRun (const std::vector<Format>& formats, const Payload& payload, const std::string& home)
{
    for (size_t f = 0; f < formats.size(); ++f)
    {
        MappedFile archive (payload.archives[f]);
        const auto result = Installer::install (juce::File (join (home, formats[f].installFolder)),
                                                formats[f].itemName, archive.data, archive.size);
        if (result.failed())
            fail (formats[f].key + " install failed: " + result.getErrorMessage().toStdString());
    }
}

// unzip's run: the same archives into a fresh folder, which exists, then on
// to the disk, as the engine's run ends with everything flushed.
void unzipRun (const Options& options, const std::vector<Format>& formats, const Payload& payload,
               const std::string& target)
{
    for (size_t f = 0; f < formats.size(); ++f)
    {
        const auto folder = join (target, formats[f].installFolder);
        if (runProgram ({ options.unzip, "-o", "-q", payload.archives[f], "-d", folder }) != 0)
            fail ("unzip failed on " + payload.archives[f]);
    }

    std::vector<std::string> written{ "sync" };
    for (const auto& format : formats)
    {
        const auto folder = join (target, format.installFolder);
        written.push_back (folder);
        for (const auto& entry : format.entries)
            written.push_back (join (folder, entry));
    }
    if (runProgram (written) != 0)
        fail ("sync failed");
}

double secondsOf (const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double> (Clock::now() - start).count();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

//==============================================================================
// Both runs must leave the same bytes in the same places.
bool sameFiles (const std::string& a, const std::string& b)
{
    std::ifstream fa (a, std::ios::binary), fb (b, std::ios::binary);
    std::vector<char> ba (1 << 20), bb (1 << 20);
    while (fa && fb)
    {
        fa.read (ba.data(), (std::streamsize) ba.size());
        fb.read (bb.data(), (std::streamsize) bb.size());
        if (fa.gcount() != fb.gcount() || std::memcmp (ba.data(), bb.data(), (size_t) fa.gcount()) != 0)
            return false;
    }
    return !fa && !fb;
}

void checkSameResult (const std::vector<Format>& formats, const std::string& engineHome,
                      const std::string& unzipTarget)
{
    for (const auto& format : formats)
        for (const auto& entry : format.entries)
            if (entry.back() != '/')
                if (!sameFiles (join (join (engineHome, format.installFolder), entry),
                                join (join (unzipTarget, format.installFolder), entry)))
                    fail ("the engine and unzip disagree on " + entry);
}

// Peak RSS in kB of a child process of this program doing one thing, as it reports it.
long childPeak (const std::vector<std::string>& args)
{
    std::string output;
    if (runProgram (args, &output) != 0)
        fail ("the measuring child failed: " + args[1]);
    return std::atol (output.c_str());
}

std::string makeWorkFolder()
{
    const char* tmp = std::getenv ("TMPDIR");
    std::string pattern =
        std::string (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kestrix-install-bench-XXXXXX";
    if (mkdtemp (pattern.data()) == nullptr)
        fail ("cannot create a work folder from " + pattern);
    return pattern;
}

void usage()
{
    std::printf ("usage: install_bench [--quick] [--rounds N] [--object-mb MB] [--unzip PATH] [--zip PATH]\n"
                 "                     [--libraries FOLDER] [--keep]\n");
}

Options parseOptions (int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string
        {
            if (i + 1 >= argc)
                fail (arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--quick")
        {
            options.rounds = 3;
            options.objectMegabytes = 3.0;
        }
        else if (arg == "--rounds")
            options.rounds = std::max (1, std::atoi (value().c_str()));
        else if (arg == "--object-mb")
            options.objectMegabytes = std::max (0.1, std::atof (value().c_str()));
        else if (arg == "--unzip")
            options.unzip = value();
        else if (arg == "--zip")
            options.zip = value();
        else if (arg == "--libraries")
            options.libraryFolder = value();
        else if (arg == "--keep")
            options.keep = true;
        else
        {
            usage();
            std::exit (arg == "--help" ? 0 : 2);
        }
    }
    return options;
}

// The kernel's kB (KiB) in the MB (10^6 bytes) every figure here uses.
double kbToMb (long kb)
{
    return (double) kb * 1024.0 / 1e6;
}

void figure (const char* name, double value, const char* unit)
{
    std::printf ("FIGURE\t%s\t%.6g\t%s\n", name, value, unit);
}
} // namespace

//==============================================================================
int main (int argc, char** argv)
{
    const auto formats = carriedFormats();

    // The measuring children: one engine run over the install below home, or nothing
    // at all, for the program's own footprint.
    if (argc >= 2 && std::strcmp (argv[1], "--engine-child") == 0 && argc == 3 + (int) formats.size())
    {
        Payload payload;
        for (size_t f = 0; f < formats.size(); ++f)
            payload.archives.push_back (argv[3 + f]);
        engineRun (formats, payload, argv[2]);
        std::printf ("%ld\n", peakResidentKb());
        return 0;
    }
    if (argc == 2 && std::strcmp (argv[1], "--idle-child") == 0)
    {
        std::printf ("%ld\n", peakResidentKb());
        return 0;
    }

    const auto options = parseOptions (argc, argv);
    const auto work = makeWorkFolder();
    workFolder = work;
    // The engine's HOME: this program never touches the real one.
    const auto home = join (work, "home");
    makeFolder (home);
    setenv ("HOME", home.c_str(), 1);

    std::printf ("install_bench: work folder %s\n", work.c_str());
    std::printf ("making the payload: three shared objects of %.1f MB joined from ELF libraries in %s\n",
                 options.objectMegabytes, options.libraryFolder.c_str());
    std::fflush (stdout);

    Payload payload;
    const auto makeSeconds = secondsOf ([&] { payload = makePayload (options, formats, work); });
    std::printf ("payload: %.1f MB unpacked, %.1f MB in three archives (%.2f:1), made in %.1f s\n",
                 (double) payload.unpackedBytes / 1e6, (double) payload.archiveBytes / 1e6,
                 (double) payload.unpackedBytes / (double) payload.archiveBytes, makeSeconds);
    for (const auto& archive : payload.archives)
        std::printf ("  %s  %.2f MB\n", archive.c_str(), (double) fileSize (archive) / 1e6);

    // The older install every round replaces, and a first pass of each run that
    // warms the page cache; neither is counted.
    engineRun (formats, payload, home);
    const auto unzipTarget = [&] (int round) { return join (work, "unzip-" + std::to_string (round)); };
    makeFolder (unzipTarget (0));
    unzipRun (options, formats, payload, unzipTarget (0));
    removeAll (unzipTarget (0));

    std::vector<double> engineSeconds, unzipSeconds;
    std::printf ("\n%-6s %10s %10s\n", "round", "engine s", "unzip s");
    for (int round = 1; round <= options.rounds; ++round)
    {
        const auto target = unzipTarget (round);
        makeFolder (target); // unzip makes the format's folder inside it
        // Each run starts with nothing waiting to be written, and the install it
        // replaces lies on disk, as a user's older install does.
        const auto timeEngine = [&]
        {
            sync();
            engineSeconds.push_back (secondsOf ([&] { engineRun (formats, payload, home); }));
        };
        const auto timeUnzip = [&]
        {
            sync();
            unzipSeconds.push_back (secondsOf ([&] { unzipRun (options, formats, payload, target); }));
        };

        // Alternate which goes first, so neither always runs after the other's writes.
        if (round % 2 == 1)
        {
            timeEngine();
            timeUnzip();
        }
        else
        {
            timeUnzip();
            timeEngine();
        }
        std::printf ("%-6d %10.3f %10.3f\n", round, engineSeconds.back(), unzipSeconds.back());
        std::fflush (stdout);

        if (round == options.rounds)
            checkSameResult (formats, home, target);
        removeAll (target);
    }

    // Peak memory, each in a process of its own that does only that.
    std::vector<std::string> engineChild{ "/proc/self/exe", "--engine-child", home };
    engineChild.insert (engineChild.end(), payload.archives.begin(), payload.archives.end());
    const long enginePeak = childPeak (engineChild);
    const long idlePeak = childPeak ({ "/proc/self/exe", "--idle-child" });

    const double engine = median (engineSeconds), unzip = median (unzipSeconds);
    const double outputMB = (double) payload.unpackedBytes / 1e6;
    std::printf (
        "\nmedian of %d rounds: engine %.3f s (%.0f MB/s), unzip %.3f s (%.0f MB/s), engine/unzip %.2f\n",
        options.rounds, engine, outputMB / engine, unzip, outputMB / unzip, engine / unzip);
    std::printf (
        "peak RSS of a process that only runs the engine: %.1f MB (the same program idle: %.1f MB)\n",
        kbToMb (enginePeak), kbToMb (idlePeak));

    figure ("install.rounds", options.rounds, "");
    figure ("install.unpacked_mb", outputMB, "MB");
    figure ("install.archives_mb", (double) payload.archiveBytes / 1e6, "MB");
    figure ("install.engine_s", engine, "s");
    figure ("install.unzip_s", unzip, "s");
    figure ("install.ratio", engine / unzip, "x");
    figure ("install.engine_mb_s", outputMB / engine, "MB/s");
    figure ("install.unzip_mb_s", outputMB / unzip, "MB/s");
    figure ("install.engine_peak_rss_mb", kbToMb (enginePeak), "MB");
    figure ("install.idle_peak_rss_mb", kbToMb (idlePeak), "MB");

    if (options.keep)
        std::printf ("kept %s\n", work.c_str());
    else
        removeAll (work);
    return 0;
}
