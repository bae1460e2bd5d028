#pragma once

#include "XmlNode.h"

#include <cstddef>
#include <optional>

// Reads a document as a conforming XML parser (expat) reads it, in time linear
// in its size. JUCE's own reader is not used: it returns whatever part of a
// damaged document it could read without saying so, misreads some well-formed
// ones (character references with leading zeros, UTF-16 beyond the basic
// plane) and takes time that grows with the square of the number of attribute
// names or of the escapes in a value.
struct WellFormedXml
{
    // The root element with everything in it, names and values exactly as
    // expat reads them, with one exception kept from JUCE's reader, which
    // other installers of the maker use: a tab, line feed or carriage return
    // written as such inside an attribute value stays as written, where XML
    // turns it into a blank. Text made only of white space, comments and
    // processing instructions are left out, as JUCE's reader leaves them out.
    //
    // Nothing when the bytes are not one whole well-formed document in the
    // encoding that its byte-order mark or declaration names (UTF-8 without
    // either); when it carries a document type with declarations or an
    // external subset, whose entities other installers' readers expand
    // differently or not at all; or when elements nest deeper than any
    // settings file does.
    static std::optional<XmlNode> read (const void* data, size_t size);
};
