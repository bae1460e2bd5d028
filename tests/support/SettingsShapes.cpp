/*
 * Builds the list of oversized settings documents. shape fixes the XML prolog and a root element
 * carrying the three path attributes, then appends generated pieces until the next one would
 * overflow. attributes, content and value decide whether the pieces land in the start tag, as
 * child content or inside one attribute value. The list is built once, on the first call, and
 * returned by reference.
 */
#include "SettingsShapes.h"

#include <cstdio>

namespace
{
// A shape whose root holds the three keys, then open, as many pieces as fit,
// and close.
SettingsShape shape (const char* name, const std::string& open,
                     std::function<std::string (size_t index)> piece, const std::string& close)
{
    // Everything is captured by copy, so each shape's function stays usable after this helper
    // returns.
    return { name, [open, piece, close] (const std::string& homePath, size_t size)
             {
                 std::string bytes =
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Kestrix_Settings VST3_Path=\""
                     + homePath + "/v\" CLAP_Path=\"" + homePath + "/c\" LV2_Path=\"" + homePath + "/l\""
                     + open;

                 for (size_t i = 0;; ++i)
                 {
                     const auto next = piece (i);
                     // A piece is added only if the closing text still fits after it: with bytes
                     // at 80, a 13-byte piece and a 4-byte close, 97 is within 100 and the piece
                     // goes in; the next one would reach 110, so the loop stops.
                     if (bytes.size() + next.size() + close.size() > size)
                         break;
                     bytes += next;
                 }

                 return bytes + close;
             } };
}

// Closes a root that stays self-closing; endOfRoot closes one that holds content.
const std::string endOfTag = "/>\r\n";
const std::string endOfRoot = "</Kestrix_Settings>\r\n";

SettingsShape attributes (const char* name, std::function<std::string (size_t)> piece)
{
    // The pieces become extra attributes of the root's start tag, which then closes itself.
    return shape (name, {}, std::move (piece), endOfTag);
}

SettingsShape content (const char* name, const std::string& unit)
{
    return shape (
        name, ">", [unit] (size_t) { return unit; }, endOfRoot);
}

SettingsShape value (const char* name, const std::string& unit)
{
    // The unit repeats inside a single Other attribute, giving one value of nearly the whole size,
    // and the quote closes it before the tag ends.
    return shape (
        name, " Other=\"", [unit] (size_t) { return unit; }, "\"" + endOfTag);
}

std::string repeated (const std::string& text, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += text;
    return out;
}
} // namespace

const std::vector<SettingsShape>& settingsShapes()
{
    static const std::vector<SettingsShape> shapes{
        // The most attributes that fit, as in " a0=\"\" a1=\"\"".
        attributes ("short attributes", [] (size_t i) { return " a" + std::to_string (i) + "=\"\""; }),
        // Names falling in sort order: the worst order for a reader that keeps
        // names in a sorted array.
        attributes ("attributes in falling name order",
                    [] (size_t i)
                    {
                        char name[16];
                        // The remainder keeps the number within six digits, so names fall a999999,
                        // a999998 and so on, and eight characters plus the terminator fit the
                        // buffer.
                        std::snprintf (name, sizeof (name), "a%06u", 999999u - (unsigned) (i % 1000000));
                        return std::string (" ") + name + "=\"\"";
                    }),
        content ("empty elements", "<a/>"),
        content ("elements with attributes", "<a b=\"1\" c=\"2\"/>"),
        // As deep as is read: 256 levels, the root included.
        content ("elements nested 256 deep", repeated ("<a>", 255) + repeated ("</a>", 255)),
        value ("one long value", "x"),
        value ("a value of escapes", "&lt;"),
        value ("a value of references", "x&#10;"),
        value ("a value of tabs and line breaks", "\t \r\n"),
        value ("a value of two-byte characters", "\xc3\xa9"),
        content ("text of escapes", "&amp;"),
    };
    return shapes;
}
