// The shared settings file at the largest size the program reads, in every
// shape that has made a reader or writer slow: each is read once, as start-up
// reads it, and rewritten once, as a choice on the install-folders page
// rewrites it. Most of them grow past the size that is read once rewritten
// (escapes, line wrapping, indentation) and are then not written; for those, a
// file of the shape a tenth smaller each time is tried until one is written.
//
// It prints figures only; it judges nothing. Lines starting with "FIGURE" are
// for bench/run-benchmarks.

#include "SettingsFile.h"
#include "SettingsShapes.h"
#include "TemporaryHome.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
template <typename Step>
double millisecondsOf (Step&& step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

struct Rewrite
{
    double ms = 0;
    bool saved = false;
};

Rewrite rewrite (const juce::File& file, const juce::String& value)
{
    Rewrite result;
    result.ms =
        millisecondsOf ([&] { result.saved = SettingsFile::writeSetting (file, "CLAP_Path", value); });
    return result;
}

bool put (const juce::File& file, const std::string& bytes)
{
    return file.replaceWithData (bytes.data(), bytes.size());
}
} // namespace

int main (int argc, char** argv)
{
    auto size = largestSettingsFile;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--quick") == 0)
            size /= 64;
        else
        {
            std::printf ("usage: settings_bench [--quick]\n");
            return std::strcmp (argv[i], "--help") == 0 ? 0 : 2;
        }
    }

    // Start-up reads HOME: it gets a fresh folder, never the real one.
    TemporaryHome home;
    const auto folder = home.makeSettingsFolder();
    const auto file = SettingsFile::fileIn (folder);
    const auto h = home.folder().getFullPathName().toStdString();
    const auto chosen = home.child ("chosen").getFullPathName();

    double slowestRead = 0, slowestRewrite = 0, slowestSaved = 0;
    int tooLarge = 0;
    std::printf ("%-34s %10s %22s %26s\n", "shape", "read", "rewrite", "saved rewrite");

    for (const auto& shape : settingsShapes())
    {
        const auto bytes = shape.bytes (h, size);
        if (!put (file, bytes))
        {
            std::fprintf (stderr, "settings_bench: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }

        std::array<juce::File, 3> installDir{ home.child (".vst3"), home.child (".clap"),
                                              home.child (".lv2") };
        const auto readMs = millisecondsOf ([&] { SettingsFile::applyAtStartup (folder, installDir); });
        if (installDir[1] != home.child ("c"))
        {
            std::fprintf (stderr, "settings_bench: the %s file was not read\n", shape.name);
            return 1;
        }

        const auto attempt = rewrite (file, chosen);

        // Smaller files of the shape until one is written.
        auto saved = attempt;
        auto savedSize = bytes.size();
        while (!saved.saved && savedSize > 1024)
        {
            const auto smaller = shape.bytes (h, savedSize * 9 / 10);
            savedSize = smaller.size();
            if (put (file, smaller))
                saved = rewrite (file, chosen);
        }

        std::printf ("%-34s %7.1f ms %9.1f ms (%s) %11.1f ms at %7zu bytes\n", shape.name, readMs, attempt.ms,
                     attempt.saved ? "saved" : "too large", saved.ms, savedSize);
        slowestRead = std::max (slowestRead, readMs);
        slowestRewrite = std::max (slowestRewrite, attempt.ms);
        slowestSaved = std::max (slowestSaved, saved.ms);
        tooLarge += attempt.saved ? 0 : 1;
    }

    std::printf ("FIGURE\tsettings.size_bytes\t%zu\tbytes\n", size);
    std::printf ("FIGURE\tsettings.shapes\t%zu\tshapes\n", settingsShapes().size());
    std::printf ("FIGURE\tsettings.too_large\t%d\tshapes\n", tooLarge);
    std::printf ("FIGURE\tsettings.slowest_read_ms\t%.6g\tms\n", slowestRead);
    std::printf ("FIGURE\tsettings.slowest_rewrite_ms\t%.6g\tms\n", slowestRewrite);
    std::printf ("FIGURE\tsettings.slowest_saved_rewrite_ms\t%.6g\tms\n", slowestSaved);
    return 0;
}
