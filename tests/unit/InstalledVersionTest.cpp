// The version that the VST3 tile shows, read from the installed item's module
// description: whatever stands at that name, the screen neither waits on it
// nor dies of it, and a description it cannot use gives no version.

#include <gtest/gtest.h>

#include "ForkedChild.h"
#include "InstalledVersion.h"
#include "ScratchFolder.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::String repeated (const char* text, int times)
{
    return juce::String::repeatedString (text, times);
}

// Writes the description's text as UTF-8.
std::function<void (const juce::File&)> text (const juce::String& content)
{
    return [content] (const juce::File& description) { description.replaceWithText (content); };
}

// The version at the start of a description, padded with blanks to the size,
// or, sparse, with zero bytes that take no disk space.
std::function<void (const juce::File&)> sized (juce::int64 size, bool sparse = false)
{
    return [size, sparse] (const juce::File& description)
    {
        const std::string start = "{ \"Version\": \"2.2.0\" }";
        auto bytes = start;
        if (!sparse)
            bytes.resize ((size_t) size, ' ');
        description.replaceWithData (bytes.data(), bytes.size());
        truncate (description.getFullPathName().toRawUTF8(), size);
    };
}

constexpr juce::int64 mebibyte = 1 << 20;

struct Case
{
    const char* what;
    std::function<void (const juce::File&)> make; // puts something at the description's path
    const char* version;
};

const Case cases[] = {
    { "trailing commas, as the carried descriptions have them",
      text (
          "{\n  \"Name\": \"Morvelle2\",\n  \"Version\": \"2.2.0\",\n  \"Classes\": [ { \"Version\": \"9\", }, ],\n}\n"),
      "2.2.0" },
    { "no description", [] (const juce::File&) {}, "" },
    { "a top-level array", text ("[ { \"Version\": \"2.2.0\" } ]"), "" },
    { "only a nested version", text ("{ \"Classes\": [ { \"Version\": \"2.2.0\" } ] }"), "" },
    { "a version that is a number", text ("{ \"Version\": 3 }"), "3" },
    { "not JSON", text ("Version 2.2.0"), "" },
    { "UTF-16 with a byte-order mark",
      [] (const juce::File& f)
      {
          const auto utf16 = juce::String ("{ \"Version\": \"2.2.0\" }").toUTF16();
          juce::MemoryBlock bytes ("\xff\xfe", 2);
          bytes.append (utf16.getAddress(), juce::CharPointer_UTF16::getBytesRequiredFor (utf16));
          f.replaceWithData (bytes.getData(), bytes.getSize());
      },
      "2.2.0" },
    { "a link to a description",
      [] (const juce::File& f)
      {
          const auto target = f.getSiblingFile ("real.json");
          target.replaceWithText ("{ \"Version\": \"2.2.0\" }");
          symlink (target.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8());
      },
      "2.2.0" },
    { "a folder", [] (const juce::File& f) { f.createDirectory(); }, "" },
    { "a named pipe that nothing writes to",
      [] (const juce::File& f) { mkfifo (f.getFullPathName().toRawUTF8(), 0644); }, "" },
    { "a link to a device",
      [] (const juce::File& f) { symlink ("/dev/zero", f.getFullPathName().toRawUTF8()); }, "" },
    { "arrays nested a hundred thousand deep", text (repeated ("[", 100000)), "" },
    { "a version beside objects nested a hundred thousand deep",
      text ("{ \"Version\": \"2.2.0\", \"x\": " + repeated ("{\"a\":", 100000)), "" },
    { "nesting as deep as a real description may go",
      text ("{ \"Version\": \"2.2.0\", \"x\": " + repeated ("[", 63) + repeated ("]", 63) + " }"), "2.2.0" },
    { "brackets inside strings",
      text ("{ \"Version\": \"2.2.0\", \"x\": \"" + repeated ("[", 100000) + "\", \"y\": '\\'"
            + repeated ("{", 100) + "' }"),
      "2.2.0" },
    { "a description of 1 MiB", sized (mebibyte), "2.2.0" },
    { "a description one byte over 1 MiB", sized (mebibyte + 1), "" },
    { "a sparse description of 6 GiB", sized (6 * 1024 * mebibyte, true), "" },
};

long peakMemoryKiB()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The case's words in place of its bytes in gtest's messages.
[[maybe_unused]] void PrintTo (const Case& c, std::ostream* out)
{
    *out << c.what;
}

class InstalledVersionTest : public ::testing::TestWithParam<Case>
{
};
} // namespace

TEST_P (InstalledVersionTest, IsReadWithoutWaitingOrDying)
{
    const auto& c = GetParam();
    ScratchFolder scratch;
    const auto item = scratch / "Morvelle2.vst3";
    const auto description = item.getChildFile ("Contents/Resources/moduleinfo.json");
    ASSERT_TRUE (description.getParentDirectory().createDirectory());
    c.make (description);

    // In a child of its own, which a stall or a stack overflow ends without the
    // test. A description is never read whole when it is large: its peak memory
    // shows that.
    const auto read =
        inChildProcess (false,
                        [&]
                        {
                            alarm (20);
                            const auto before = peakMemoryKiB();
                            auto text = "version: " + InstalledVersion::read (item).toStdString();
                            if (const auto grown = peakMemoryKiB() - before; grown > 64 * 1024)
                                text += " (read into " + std::to_string (grown / 1024) + " MiB)";
                            return text;
                        });

    EXPECT_EQ (read, "version: " + std::string (c.version)) << c.what;
}

INSTANTIATE_TEST_SUITE_P (InstalledVersion, InstalledVersionTest, testing::ValuesIn (cases),
                          [] (const testing::TestParamInfo<Case>& param)
                          { return "Case" + std::to_string (param.index); });
