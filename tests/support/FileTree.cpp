/*
 * Helpers that turn files on disk into comparable text: snapshot walks a whole folder and records
 * one line per relative path, itemAt records one installed item keyed from ".", and itemInArchive
 * builds the same Item form from a zip held in memory, so a test can compare the disk with the
 * archive directly. Both walkers use lstat and recurse through forEachChild, so a link is
 * described rather than followed. Every regular file's bytes become bytesHash text, which joins
 * the byte count with std::hash. The link and ownership helpers lay out fixtures for these walks.
 */
#include "FileTree.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string path (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

void makeLink (const juce::File& link, const std::string& target)
{
    link.getParentDirectory().createDirectory();
    // symlink stores the target text exactly as given, so a relative target is resolved later
    // against the link's own folder, not the current directory.
    if (symlink (target.c_str(), path (link).c_str()) != 0)
        throw std::runtime_error ("cannot link " + path (link));
}

void makeLink (const juce::File& link, const juce::File& target)
{
    makeLink (link, path (target));
}

void giveTo (const juce::File& file, uid_t user)
{
    // lchown changes a link itself rather than what it points at, and the isSymbolicLink check
    // below likewise keeps the recursion out of a linked folder.
    lchown (path (file).c_str(), user, user);
    if (file.isDirectory() && !file.isSymbolicLink())
        forEachChild (path (file),
                      [&] (const std::string& name) { giveTo (file.getChildFile (name), user); });
}

std::string octal (unsigned value)
{
    std::ostringstream out;
    out << std::oct << value;
    return out.str();
}

mode_t currentUmask()
{
    // The mask can only be read by setting it, so it is set to 0 and put straight back; between
    // the two calls the process briefly has mask 0.
    const auto mask = umask (0);
    umask (mask);
    return mask;
}

std::string readBytes (const juce::File& file)
{
    std::ifstream in (path (file), std::ios::binary);
    // istreambuf_iterator copies raw bytes to the end of the stream; a file that cannot be opened
    // yields an empty string.
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

std::string bytesHash (const void* data, size_t size)
{
    // The size prefix keeps inputs of different lengths apart even if their hashes met: "abc"
    // gives "3:" followed by the decimal hash.
    return std::to_string (size) + ":"
           + std::to_string (std::hash<std::string_view>() ({ static_cast<const char*> (data), size }));
}

std::string bytesHash (const juce::MemoryBlock& bytes)
{
    return bytesHash (bytes.getData(), bytes.getSize());
}

std::string bytesHash (const juce::File& file)
{
    const auto bytes = readBytes (file);
    return bytesHash (bytes.data(), bytes.size());
}

//==============================================================================
namespace
{
std::string linkTarget (const std::string& where)
{
    // readlink neither ends the text with a null nor reports truncation, so a result that fills
    // the buffer may be cut off: a 5000-byte target returns 4096, the buffer doubles to 8192 and
    // the next call returns 5000.
    std::vector<char> target (4096);
    for (;;)
    {
        const auto got = readlink (where.c_str(), target.data(), target.size());
        if (got < 0)
            throw std::runtime_error ("cannot read the link " + where);
        if ((size_t) got < target.size())
            return std::string (target.data(), (size_t) got);
        target.resize (target.size() * 2);
    }
}

void addToSnapshot (Tree& tree, const std::string& where, const std::string& relative)
{
    struct stat st;
    if (lstat (where.c_str(), &st) != 0)
        throw std::runtime_error ("cannot stat " + where);

    // The mask keeps permission, setuid, setgid and sticky bits and drops the type bits: mode
    // 0100644 gives "644".
    const auto modeAndInode = octal (st.st_mode & 07777) + " inode " + std::to_string (st.st_ino);
    if (S_ISREG (st.st_mode))
        tree[relative] = "file " + modeAndInode + " time " + std::to_string (st.st_mtim.tv_sec) + "."
                         + std::to_string (st.st_mtim.tv_nsec) + " bytes " + bytesHash (juce::File (where));
    else if (S_ISLNK (st.st_mode))
        tree[relative] = "link " + modeAndInode + " to " + linkTarget (where);
    else if (S_ISDIR (st.st_mode))
        tree[relative] = "folder " + modeAndInode; // its time changes with every name made and removed inside
    else if (S_ISFIFO (st.st_mode))
        tree[relative] = "pipe " + modeAndInode;
    else
        tree[relative] = "other " + octal (st.st_mode) + " inode " + std::to_string (st.st_ino);

    // The folder's own line is written before its contents; a folder that cannot be opened throws
    // rather than looking empty.
    if (S_ISDIR (st.st_mode)
        && !forEachChild (where, [&] (const std::string& name)
                          { addToSnapshot (tree, where + "/" + name, relative + "/" + name); }))
        throw std::runtime_error ("cannot read the folder " + where);
}

void addToItem (Item& item, const std::string& where, const std::string& relative)
{
    struct stat st;
    // A path that does not exist adds nothing, which is how itemAt of an absent item gives an
    // empty map.
    if (lstat (where.c_str(), &st) != 0)
        return;

    if (S_ISDIR (st.st_mode))
    {
        item[relative] = "folder " + octal (st.st_mode & 07777);
        forEachChild (
            where, [&] (const std::string& name)
            { addToItem (item, where + "/" + name, relative == "." ? name : relative + "/" + name); });
    }
    else if (S_ISREG (st.st_mode))
    {
        // No inode and only whole seconds, so a fresh install can equal the archive's expectation.
        item[relative] = "file " + octal (st.st_mode & 07777) + " time " + std::to_string (st.st_mtim.tv_sec)
                         + " bytes " + bytesHash (juce::File (where));
    }
    else
    {
        // Links land here too, with their full mode, never followed.
        item[relative] = "other " + octal (st.st_mode);
    }
}
} // namespace

Tree snapshot (const juce::File& folder)
{
    Tree tree;
    const auto root = path (folder);
    // Only what lies inside the folder is recorded, not the folder itself; when it cannot be
    // opened forEachChild visits nothing and the tree stays empty.
    forEachChild (root, [&] (const std::string& name) { addToSnapshot (tree, root + "/" + name, name); });
    return tree;
}

Item itemAt (const juce::File& item)
{
    Item tree;
    addToItem (tree, path (item), ".");
    return tree;
}

Item itemInArchive (const juce::MemoryBlock& archive, const std::string& itemName, mode_t mask)
{
    Item item;
    // The stream reads the block without keeping a copy, and the zip reader takes ownership of the
    // stream.
    juce::ZipFile zip (new juce::MemoryInputStream (archive, false), true);
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        const auto name = entry->filename.trimCharactersAtEnd ("/").toStdString();
        // rfind at 0 tests for a prefix: with item "A.vst3", "A.vst3/" becomes ".",
        // "A.vst3/Contents/x.so" becomes "Contents/x.so", and "B/x" becomes "outside the item:
        // B/x".
        const auto relative = name == itemName                      ? std::string (".")
                              : name.rfind (itemName + "/", 0) == 0 ? name.substr (itemName.size() + 1)
                                                                    : "outside the item: " + name;
        // A folder entry is recognised by the trailing slash of its stored name, so the untrimmed
        // name is checked here.
        if (entry->filename.endsWithChar ('/'))
        {
            // With mask 022 a folder is expected as 755 and a file below as 644.
            item[relative] = "folder " + octal (0777 & ~mask);
            continue;
        }

        std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (i));
        juce::MemoryBlock bytes;
        stream->readIntoMemoryBlock (bytes);
        // Dividing the milliseconds by 1000 truncates to whole seconds, the same unit itemAt takes
        // from tv_sec.
        item[relative] = "file " + octal (0644 & ~mask) + " time "
                         + std::to_string (entry->fileTime.toMilliseconds() / 1000) + " bytes "
                         + bytesHash (bytes);
    }
    return item;
}
