#include "InstalledVersion.h"

#include "RegularFile.h"

namespace
{
// juce::JSON parses nested arrays and objects by recursion, so a description
// nested far deeper than any real one would overflow the stack. Real ones nest
// a few levels.
constexpr int deepestNesting = 64;

// A real description is a few kilobytes. One far larger is no description of
// ours, and reading it whole on every paint would stall the screen.
constexpr juce::int64 largestDescription = 1 << 20;

bool nestsNoDeeperThan (const juce::String& text, int limit)
{
    int depth = 0;
    juce::juce_wchar quote = 0; // of the string being read; the parser takes both kinds
    bool escaped = false;

    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }

    return true;
}
} // namespace

juce::String InstalledVersion::read (const juce::File& vst3Item)
{
    // Read on every paint: anything but a regular file there must not stall or stop the screen.
    const auto content =
        RegularFile::read (vst3Item.getChildFile ("Contents/Resources/moduleinfo.json"), largestDescription);
    if (!content.has_value())
        return {};

    // Decoded as juce::File::loadFileAsString does: UTF-8, or UTF-16 with a byte-order mark.
    const auto text =
        juce::String::createStringFromData (content->bytes.getData(), (int) content->bytes.getSize());
    if (!nestsNoDeeperThan (text, deepestNesting))
        return {};

    const auto parsed = juce::JSON::parse (text);

    if (auto* object = parsed.getDynamicObject())
        return object->getProperty ("Version").toString();

    return {};
}
