#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// An XML element held as plain data: its name, its attributes in their order,
// and its children, elements and runs of text. It is written in exactly the
// bytes that juce::XmlElement::writeTo gives with a default-constructed
// TextFormat, so a file written from it cannot be told from one that the
// framework wrote. Unlike juce::XmlElement, which keeps attributes in a linked
// list that every lookup walks from its start, and pools every name in one
// sorted array, it is built, changed and written in time linear in its size.
struct XmlNode
{
    struct Attribute
    {
        juce::String name, value;
    };

    juce::String name; // empty for a run of text
    std::vector<Attribute> attributes;
    std::vector<XmlNode> children;
    juce::String text; // a run of text's characters

    bool isText() const noexcept { return name.isEmpty(); }

    // The value of the attribute of that name (names match exactly), empty when there is none.
    juce::String valueOf (const juce::String& attributeName) const;

    // Gives an existing attribute its new value in its place, or appends it.
    void setAttribute (const juce::String& attributeName, const juce::String& value);

    // The whole document: the declaration, an empty line, the element, all
    // with CR LF line ends.
    void writeTo (juce::OutputStream& out) const;
};
