#include "XmlNode.h"

#include <cstring>

namespace
{
const char* const newLine = "\r\n";

// Attributes that stand on one line already longer than this start a new one.
constexpr int lineWrapLength = 60;

// The characters that the framework's writer writes as they are.
bool writtenAsItIs (juce::juce_wchar c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;

    return c > 0 && c < 128 && std::strchr (" .,;:-()_+=?!$#@[]/|*%~{}'\\", (int) c) != nullptr;
}

// As the framework escapes: the four markup characters by name, every other
// character outside the set above as a decimal reference. Line ends in text
// stay as they are; in a value they become references too.
void writeEscaped (juce::OutputStream& out, const juce::String& text, bool inValue)
{
    for (auto t = text.getCharPointer(); !t.isEmpty();)
    {
        const auto c = t.getAndAdvance();

        if (writtenAsItIs (c))
            out.writeByte ((char) c);
        else if (c == '&')
            out << "&amp;";
        else if (c == '"')
            out << "&quot;";
        else if (c == '>')
            out << "&gt;";
        else if (c == '<')
            out << "&lt;";
        else if ((c == '\n' || c == '\r') && !inValue)
            out.writeByte ((char) c);
        else
            out << "&#" << (int) c << ';';
    }
}

void writeElement (juce::OutputStream& out, const XmlNode& element, int indentation)
{
    out.writeRepeatedByte (' ', (size_t) indentation);
    out << '<' << element.name;

    // Continuation lines start in the column of the first attribute's name.
    const auto attributeIndentation = (size_t) (indentation + element.name.length() + 1);
    int lineLength = 0;

    for (const auto& attribute : element.attributes)
    {
        if (lineLength > lineWrapLength)
        {
            out << newLine;
            out.writeRepeatedByte (' ', attributeIndentation);
            lineLength = 0;
        }

        const auto start = out.getPosition();
        out << ' ' << attribute.name << "=\"";
        writeEscaped (out, attribute.value, true);
        out << '"';
        lineLength += (int) (out.getPosition() - start);
    }

    if (element.children.empty())
    {
        out << "/>";
        return;
    }

    out << '>';
    bool lastWasText = false;

    for (const auto& child : element.children)
    {
        if (child.isText())
        {
            writeEscaped (out, child.text, false);
            lastWasText = true;
            continue;
        }

        // An element right after text continues its line.
        if (!lastWasText)
            out << newLine;

        writeElement (out, child, lastWasText ? 0 : indentation + 2);
        lastWasText = false;
    }

    if (!lastWasText)
    {
        out << newLine;
        out.writeRepeatedByte (' ', (size_t) indentation);
    }

    out << "</" << element.name << '>';
}
} // namespace

juce::String XmlNode::valueOf (const juce::String& attributeName) const
{
    for (const auto& attribute : attributes)
        if (attribute.name == attributeName)
            return attribute.value;

    return {};
}

void XmlNode::setAttribute (const juce::String& attributeName, const juce::String& value)
{
    for (auto& attribute : attributes)
    {
        if (attribute.name == attributeName)
        {
            attribute.value = value;
            return;
        }
    }

    attributes.push_back ({ attributeName, value });
}

void XmlNode::writeTo (juce::OutputStream& out) const
{
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" << newLine << newLine;
    writeElement (out, *this, 0);
    out << newLine;
}
