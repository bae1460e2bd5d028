#include "WellFormedXml.h"

#include <expat.h>

#include <climits>
#include <memory>

namespace
{
// Names in an outline line are split by a character that no XML name holds.
const juce::String separator = juce::String::charToString (1);

// JUCE's reader, and the outline below, take one level of recursion per level
// of nesting; a settings file has two levels at most.
constexpr int maxDepth = 256;

struct ParserDeleter
{
    void operator() (XML_Parser parser) const { XML_ParserFree (parser); }
};

struct Reading
{
    XML_Parser parser = nullptr;
    juce::StringArray lines;
    int depth = 0;
    bool refused = false;
};

void refuse (Reading& reading)
{
    reading.refused = true;
    XML_StopParser (reading.parser, XML_FALSE);
}

void XMLCALL elementStarted (void* userData, const XML_Char* name, const XML_Char** attributes)
{
    auto& reading = *static_cast<Reading*> (userData);

    if (++reading.depth > maxDepth)
        return refuse (reading);

    auto line = juce::String::fromUTF8 (name);

    for (auto** a = attributes; *a != nullptr; a += 2)
        line << separator << juce::String::fromUTF8 (*a);

    reading.lines.add (line);
}

void XMLCALL elementEnded (void* userData, const XML_Char*)
{
    --static_cast<Reading*> (userData)->depth;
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

void addOutline (const juce::XmlElement& element, juce::StringArray& lines)
{
    auto line = element.getTagName();

    for (int i = 0; i < element.getNumAttributes(); ++i)
        line << separator << element.getAttributeName (i);

    lines.add (line);

    for (auto* child : element.getChildIterator())
        if (!child->isTextElement())
            addOutline (*child, lines);
}
} // namespace

std::optional<juce::StringArray> WellFormedXml::outline (const void* data, size_t size)
{
    if (size > (size_t) INT_MAX)
        return std::nullopt;

    // UTF-8 whatever the declaration says, as JUCE's reader takes the bytes.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));

    if (parser == nullptr)
        return std::nullopt;

    Reading reading;
    reading.parser = parser.get();
    XML_SetUserData (parser.get(), &reading);
    XML_SetElementHandler (parser.get(), elementStarted, elementEnded);
    XML_SetStartDoctypeDeclHandler (parser.get(), doctypeStarted);

    const auto status = XML_Parse (parser.get(), static_cast<const char*> (data), (int) size, XML_TRUE);

    if (status != XML_STATUS_OK || reading.refused)
        return std::nullopt;

    return reading.lines;
}

juce::StringArray WellFormedXml::outlineOf (const juce::XmlElement& root)
{
    juce::StringArray lines;
    addOutline (root, lines);
    return lines;
}
