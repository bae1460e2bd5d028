#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

// What a conforming XML parser (expat) finds in a document, to hold JUCE's own
// reader to: that reader returns whatever part of a damaged document it could
// read, without saying so, and what it returns would then be written back as
// if it were the whole.
struct WellFormedXml
{
    // One line per element, in document order: its name, then the names of its
    // attributes in their order. Nothing when the bytes are not one whole
    // well-formed document read as UTF-8; when they carry a document type with
    // declarations or an external subset, whose entities JUCE's reader expands
    // differently or not at all; or when elements nest deeper than any
    // settings file does, which JUCE's reader would follow until the stack
    // runs out.
    static std::optional<juce::StringArray> outline (const void* data, size_t size);

    // The same outline of an element that JUCE's reader made, text elements left out.
    static juce::StringArray outlineOf (const juce::XmlElement& root);
};
