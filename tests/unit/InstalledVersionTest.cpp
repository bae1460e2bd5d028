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
};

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

    // In a child of its own, which a stall or a stack overflow ends without the test.
    const auto read = inChildProcess (false,
                                      [&]
                                      {
                                          alarm (20);
                                          return "version: " + InstalledVersion::read (item).toStdString();
                                      });

    EXPECT_EQ (read, "version: " + std::string (c.version)) << c.what;
}

INSTANTIATE_TEST_SUITE_P (InstalledVersion, InstalledVersionTest, testing::ValuesIn (cases),
                          [] (const testing::TestParamInfo<Case>& param)
                          { return "Case" + std::to_string (param.index); });
