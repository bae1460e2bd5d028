#include "InstalledVersion.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The whole content of a regular file, or nothing. Anything else that stands
// at the name (a pipe, a device) is never read: the screen would wait on it,
// or read without end, inside paint.
bool readRegularFile (const juce::File& file, juce::MemoryBlock& content)
{
    // Asked before opening too, since opening some devices already acts on them.
    struct stat st;
    if (stat (file.getFullPathName().toRawUTF8(), &st) != 0 || !S_ISREG (st.st_mode))
        return false;

    // Non-blocking, so that opening a pipe put there meanwhile does not wait for a writer.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    bool ok = fstat (fd, &st) == 0 && S_ISREG (st.st_mode);

    char buffer[8192];
    while (ok)
    {
        const auto got = ::read (fd, buffer, sizeof (buffer));
        if (got > 0)
            content.append (buffer, (size_t) got);
        else if (got == 0)
            break;
        else if (errno != EINTR)
            ok = false;
    }

    ::close (fd);
    return ok;
}

// juce::JSON parses nested arrays and objects by recursion, so a description
// nested far deeper than any real one would overflow the stack. Real ones nest
// a few levels.
constexpr int deepestNesting = 64;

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
    juce::MemoryBlock content;
    if (!readRegularFile (vst3Item.getChildFile ("Contents/Resources/moduleinfo.json"), content))
        return {};

    // Decoded as juce::File::loadFileAsString does: UTF-8, or UTF-16 with a byte-order mark.
    const auto text = juce::String::createStringFromData (content.getData(), (int) content.getSize());
    if (!nestsNoDeeperThan (text, deepestNesting))
        return {};

    const auto parsed = juce::JSON::parse (text);

    if (auto* object = parsed.getDynamicObject())
        return object->getProperty ("Version").toString();

    return {};
}
