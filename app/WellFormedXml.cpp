#include "WellFormedXml.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
// One level of recursion per level of nesting, in the writer and in other
// installers' readers; a settings file has two levels at most.
constexpr int maxDepth = 256;

struct ParserDeleter
{
    void operator() (XML_Parser parser) const { XML_ParserFree (parser); }
};

bool isWhiteSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isLineBreakOrTab (char c)
{
    return c == '\t' || c == '\n' || c == '\r';
}

struct Reading
{
    XML_Parser parser = nullptr;
    std::optional<XmlNode> root;
    std::vector<XmlNode*> open; // the elements begun and not yet ended, outermost first
    std::string text;           // the character data since the last tag
    std::string tag;            // the start tag being read, as written
    bool takingTag = false;
    bool refused = false;
};

void refuse (Reading& reading)
{
    reading.refused = true;
    XML_StopParser (reading.parser, XML_FALSE);
}

juce::String fromUtf8 (const char* text, size_t length)
{
    return juce::String::fromUTF8 (text, (int) length);
}

// The bytes of one UTF-8 character that starts with this byte.
size_t utf8Length (char first)
{
    const auto byte = (unsigned char) first;
    return byte < 0xc0 ? 1 : byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
}

// Where each attribute's value stands in a start tag as written: after the
// opening quote, up to the closing one. The tag is well-formed (expat has
// read it), so a value ends at the next quote of its kind.
std::vector<std::pair<size_t, size_t>> valuesIn (const std::string& tag)
{
    std::vector<std::pair<size_t, size_t>> values;
    auto at = tag.find_first_of (" \t\n\r/>");

    for (;;)
    {
        at = tag.find_first_not_of (" \t\n\r", at);

        if (at == std::string::npos || tag[at] == '/' || tag[at] == '>')
            return values;

        at = tag.find_first_of ("\"'", tag.find ('=', at));

        if (at == std::string::npos)
            return values;

        const auto end = tag.find (tag[at], at + 1);

        if (end == std::string::npos)
            return values;

        values.emplace_back (at + 1, end - at - 1);
        at = end + 1;
    }
}

// An attribute's value as JUCE's reader reads it: the value that expat read,
// in which each tab, line feed, carriage return or CR LF pair written as such
// became one blank, with those written characters put back. Every reference
// in the written value stands for one character of expat's value, and so does
// every other written character.
std::optional<juce::String> withWrittenLineBreaks (const char* value, const char* written, size_t length)
{
    const auto valueLength = std::strlen (value);
    std::string read;
    size_t v = 0;

    for (size_t w = 0; w < length;)
    {
        if (v >= valueLength)
            return std::nullopt;

        if (isLineBreakOrTab (written[w]))
        {
            if (value[v] != ' ')
                return std::nullopt;

            const size_t count = written[w] == '\r' && w + 1 < length && written[w + 1] == '\n' ? 2 : 1;
            read.append (written + w, count);
            w += count;
            ++v;
            continue;
        }

        if (written[w] == '&')
        {
            const auto* end = static_cast<const char*> (std::memchr (written + w, ';', length - w));

            if (end == nullptr)
                return std::nullopt;

            w = (size_t) (end - written) + 1;
        }
        else
        {
            w += utf8Length (written[w]);
        }

        const auto count = std::min (utf8Length (value[v]), valueLength - v);
        read.append (value + v, count);
        v += count;
    }

    if (v != valueLength)
        return std::nullopt;

    return fromUtf8 (read.data(), read.size());
}

// Puts back the line breaks and tabs written in the element's values. Only a
// value that holds a blank can have had one.
bool keepWrittenLineBreaks (Reading& reading, XmlNode& element, const XML_Char** attributes)
{
    reading.tag.clear();
    reading.takingTag = true;
    XML_DefaultCurrent (reading.parser);
    reading.takingTag = false;

    const auto written = valuesIn (reading.tag);

    if (written.size() != element.attributes.size())
        return false;

    for (size_t i = 0; i < written.size(); ++i)
    {
        const auto* start = reading.tag.data() + written[i].first;
        const auto length = written[i].second;

        if (std::none_of (start, start + length, isLineBreakOrTab))
            continue;

        const auto value = withWrittenLineBreaks (attributes[2 * i + 1], start, length);

        if (!value.has_value())
            return false;

        element.attributes[i].value = *value;
    }

    return true;
}

// Text between two tags becomes a child of the open element only when it is
// more than white space.
void endText (Reading& reading)
{
    if (!reading.open.empty() && !std::all_of (reading.text.begin(), reading.text.end(), isWhiteSpace))
    {
        XmlNode run;
        run.text = fromUtf8 (reading.text.data(), reading.text.size());
        reading.open.back()->children.push_back (std::move (run));
    }

    reading.text.clear();
}

void XMLCALL elementStarted (void* userData, const XML_Char* name, const XML_Char** attributes)
{
    auto& reading = *static_cast<Reading*> (userData);
    endText (reading);

    if ((int) reading.open.size() >= maxDepth)
        return refuse (reading);

    XmlNode element;
    element.name = juce::String::fromUTF8 (name);
    bool blank = false;

    for (auto** a = attributes; *a != nullptr; a += 2)
    {
        element.attributes.push_back ({ juce::String::fromUTF8 (a[0]), juce::String::fromUTF8 (a[1]) });
        blank = blank || std::strchr (a[1], ' ') != nullptr;
    }

    if (blank && !keepWrittenLineBreaks (reading, element, attributes))
        return refuse (reading);

    // An open element's own place never moves: only its last child's vector grows.
    XmlNode* placed = nullptr;

    if (reading.open.empty())
    {
        placed = &reading.root.emplace (std::move (element));
    }
    else
    {
        auto& siblings = reading.open.back()->children;
        siblings.push_back (std::move (element));
        placed = &siblings.back();
    }

    reading.open.push_back (placed);
}

void XMLCALL elementEnded (void* userData, const XML_Char*)
{
    auto& reading = *static_cast<Reading*> (userData);
    endText (reading);
    reading.open.pop_back();
}

void XMLCALL charactersRead (void* userData, const XML_Char* characters, int length)
{
    auto& reading = *static_cast<Reading*> (userData);

    if (!reading.open.empty())
        reading.text.append (characters, (size_t) length);
}

// Everything that has no handler of its own comes here; only a start tag that
// is asked for is kept.
void XMLCALL otherwiseRead (void* userData, const XML_Char* characters, int length)
{
    auto& reading = *static_cast<Reading*> (userData);

    if (reading.takingTag)
        reading.tag.append (characters, (size_t) length);
}

// Called before anything inside the document type is read, so nothing
// declared there is ever expanded.
void XMLCALL doctypeStarted (void* userData, const XML_Char*, const XML_Char* systemId,
                             const XML_Char* publicId, int hasInternalSubset)
{
    auto& reading = *static_cast<Reading*> (userData);

    if (systemId != nullptr || publicId != nullptr || hasInternalSubset != 0)
        refuse (reading);
}
} // namespace

std::optional<XmlNode> WellFormedXml::read (const void* data, size_t size)
{
    if (size > (size_t) INT_MAX)
        return std::nullopt;

    // No encoding given: the document's byte-order mark or declaration names
    // it, as for every conforming reader.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate (nullptr));

    if (parser == nullptr)
        return std::nullopt;

    Reading reading;
    reading.parser = parser.get();
    XML_SetUserData (parser.get(), &reading);
    XML_SetElementHandler (parser.get(), elementStarted, elementEnded);
    XML_SetCharacterDataHandler (parser.get(), charactersRead);
    XML_SetDefaultHandlerExpand (parser.get(), otherwiseRead);
    XML_SetStartDoctypeDeclHandler (parser.get(), doctypeStarted);

    const auto status = XML_Parse (parser.get(), static_cast<const char*> (data), (int) size, XML_TRUE);

    if (status != XML_STATUS_OK || reading.refused || !reading.root.has_value())
        return std::nullopt;

    return std::move (reading.root);
}
