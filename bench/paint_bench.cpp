// The main screen's paint, whole, into an image at 600 and at 1200 pixels, with
// the VST3 item installed in a temporary home, so that every paint reads the
// item's module description from disk as the running program does.
//
// It prints figures only; it judges nothing. Lines starting with "FIGURE" are
// for bench/run-benchmarks.

#include "Installer.h"
#include "MainComponent.h"
#include "MainComponentInspector.h"
#include "TemporaryHome.h"

#include <BinaryData.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct Spread
{
    double min, median, p90;
};

Spread spreadOf (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    return { values.front(), median, values[std::min (n - 1, n * 9 / 10)] };
}

// Microseconds of each of count paints of the whole screen at size x size, after a
// few unmeasured ones that fill the glyph and path caches.
Spread timePaints (MainComponent& screen, int size, int count)
{
    screen.setSize (size, size);
    MainComponentInspector inspect (screen);

    for (int i = 0; i < 5; ++i)
        inspect.paint();

    std::vector<double> micros;
    for (int i = 0; i < count; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto image = inspect.paint();
        micros.push_back (
            std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count());
        // Keep the painted image alive until the clock has stopped.
        if (image.getWidth() != size)
            std::abort();
    }
    return spreadOf (micros);
}

void report (const char* label, const char* key, int size, int count, Spread s)
{
    std::printf ("%-34s %5d px %6d paints: median %8.0f us  min %8.0f  p90 %8.0f\n", label, size, count,
                 s.median, s.min, s.p90);
    std::printf ("FIGURE\tpaint.%s_%d_us\t%.6g\tus\n", key, size, s.median);
}
} // namespace

int main (int argc, char** argv)
{
    int count = 400;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--quick") == 0)
            count = 20;
        else if (std::strcmp (argv[i], "--paints") == 0 && i + 1 < argc)
            count = std::max (1, std::atoi (argv[++i]));
        else
        {
            std::printf ("usage: paint_bench [--quick] [--paints N]\n");
            return std::strcmp (argv[i], "--help") == 0 ? 0 : 2;
        }
    }

    // The screen reads HOME: it gets a fresh folder, never the real one.
    TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    int result = 0;
    {
        MainComponent screen;

        // Nothing installed: the tiles ask the disk, but find no module description to read.
        for (int size : { 600, 1200 })
            report ("nothing installed", "empty", size, count, timePaints (screen, size, count));

        const auto installed = Installer::install (home.child (".vst3"), "Morvelle2.vst3",
                                                   BinaryData::vst3_zip, (size_t) BinaryData::vst3_zipSize);
        if (installed.failed())
        {
            std::fprintf (stderr, "paint_bench: installing the VST3 item failed: %s\n",
                          installed.getErrorMessage().toRawUTF8());
            result = 1;
        }
        else
        {
            for (int size : { 600, 1200 })
                report ("VST3 installed (reads its module)", "vst3", size, count,
                        timePaints (screen, size, count));
        }
    }

    juce::DeletedAtShutdown::deleteAll();
    return result;
}
