// The archive reader on its own: the carried archives read as the framework's
// own zip reader reads them, and damaged or unsafe archives refused with their
// reason, from the directory or from an entry's bytes.

#include <gtest/gtest.h>

#include "FileTree.h"
#include "InstallFixtures.h"
#include "ScratchFolder.h"
#include "ZipArchive.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <string>

namespace
{
// The reason the archive cannot be unpacked as itemName, or "ok": the directory
// first, then each file's bytes in the stored order.
std::string reasonOf (const juce::MemoryBlock& bytes, const std::string& itemName)
{
    // The directory is read first, so a damaged or unsafe directory is reported before any entry's
    // bytes are inflated.
    ZipArchive archive;
    if (auto result = archive.read (bytes.getData(), bytes.getSize(), itemName); result.failed())
        return result.getErrorMessage().toStdString();

    // The inflater works over the archive that was just read successfully; entries are checked in
    // the order getEntries gives them, and the first failing entry's message is the one returned.
    ZipArchive::Inflater inflater (archive);
    for (const auto& entry : archive.getEntries())
    {
        // The content pointer is filled in by contentOf but not looked at here; only whether the
        // entry inflates and passes its checks matters.
        const uint8_t* content = nullptr;
        if (!entry.isFolder)
            if (auto result = inflater.contentOf (entry, content); result.failed())
                return result.getErrorMessage().toStdString();
    }
    // Reached only when the directory and every file entry have passed, which is what the
    // sound-archive case "CommentAfterTheEnd" expects.
    return "ok";
}

// Writes value little-endian, low byte first, as ZIP fields are stored: 0x06054b50 at 0 gives the
// bytes 'P', 'K', 5, 6. The caller must keep at + 4 within the block.
void write32 (juce::MemoryBlock& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
}

// Little-endian 16-bit write: a comment length of 27 becomes the bytes 27, 0.
void write16 (juce::MemoryBlock& bytes, size_t at, uint16_t value)
{
    bytes[at] = (char) (value & 0xff);
    bytes[at + 1] = (char) (value >> 8);
}

// The end record of an archive without a comment.
size_t endRecordOf (const juce::MemoryBlock& bytes)
{
    // The end of central directory record is 22 bytes when its comment length is zero, so it
    // starts 22 bytes before the end; for the 22-byte "Empty" archive that is offset 0.
    return bytes.getSize() - 22;
}

// Sets a 32-bit field of one entry's central directory header.
juce::MemoryBlock withCentralField (juce::MemoryBlock bytes, const std::string& entryName, size_t field,
                                    uint32_t value)
{
    // bytes is a copy taken by value, so the patch goes into the returned block and the caller's
    // archive stays unchanged; writing through bytes[] does not resize it, so data stays valid.
    const auto* data = static_cast<const uint8_t*> (bytes.getData());
    // Reads a little-endian 16-bit field; used for the name length, which sits at offset 28 of a
    // central header.
    const auto read16 = [&] (size_t at) { return (size_t) (data[at] | (data[at + 1] << 8)); };
    // Scans every offset for the central header signature PK\1\2, needing room for the 46-byte
    // fixed part, after which the entry's name follows.
    for (size_t at = 0; at + 46 <= bytes.getSize(); ++at)
    {
        if (data[at] != 'P' || data[at + 1] != 'K' || data[at + 2] != 1 || data[at + 3] != 2)
            continue;
        // Only an exact name match counts, and the first matching header is the one patched.
        if (std::string (reinterpret_cast<const char*> (data + at + 46), read16 (at + 28)) == entryName)
        {
            write32 (bytes, at + field, value);
            return bytes;
        }
    }
    // A non-fatal failure, so the unpatched archive is still returned and the case then also fails
    // on its reason.
    ADD_FAILURE() << "no central header for " << entryName;
    return bytes;
}

// Offset of the uncompressed size within a central directory header, as the ZIP format lays it
// out.
constexpr size_t uncompressedSizeField = 24;

// Stages the small VST3 bundle in stage and zips the listed entries with the given options; the
// cases pass flags such as "-0", "-P secret", "-Z bzip2" and "-fz".
juce::MemoryBlock smallArchive (const juce::File& stage, const juce::String& options)
{
    stageSmallVst3 (stage);
    return zipFolder (stage, options, smallVst3Entries);
}

// The size the central directory states for an entry of a small archive, as Info-ZIP lists it.
uint32_t storedSizeOf (const juce::MemoryBlock& bytes, const std::string& entryName)
{
    // The size is taken from juce::ZipFile rather than from ZipArchive, so the size cases move it
    // by exactly one from what the directory already states. Missing entries give 0 after a
    // non-fatal failure.
    juce::ZipFile zip (new juce::MemoryInputStream (bytes, false), true);
    const auto* entry = zip.getEntry (juce::String (entryName));
    EXPECT_NE (nullptr, entry) << entryName;
    return entry == nullptr ? 0 : (uint32_t) entry->uncompressedSize;
}

// The stored-size and CRC cases target smallObject, and the deflated-size case targets smallInfo.
const std::string smallObject = "Morvelle2.vst3/Contents/x86_64-linux/Morvelle2.so";
const std::string smallInfo = "Morvelle2.vst3/Contents/Resources/moduleinfo.json";
} // namespace

//==============================================================================
// Every entry of each carried archive, its kind, time and bytes, as juce::ZipFile gives them.
class CarriedArchiveTest : public testing::TestWithParam<const Format*>
{
};

TEST_P (CarriedArchiveTest, ReadsAsTheFrameworksZipReader)
{
    const auto& format = *GetParam();
    const auto bytes = archiveOf (format);
    // The stream does not keep its own copy of bytes, so bytes must outlive zip; the true lets zip
    // delete the stream.
    juce::ZipFile zip (new juce::MemoryInputStream (bytes, false), true);

    ZipArchive archive;
    ASSERT_TRUE (archive.read (bytes.getData(), bytes.getSize(), format.itemName).wasOk());
    // Equal counts let index i name the same entry in both readers, which the loop below relies
    // on.
    ASSERT_EQ ((size_t) zip.getNumEntries(), archive.getEntries().size());
    // Only the CLAP item is a single file; the VST3 and LV2 items are folders.
    EXPECT_EQ (&format != &clap, archive.itemIsFolder());

    ZipArchive::Inflater inflater (archive);
    ASSERT_TRUE (inflater.isReady());
    for (size_t i = 0; i < archive.getEntries().size(); ++i)
    {
        const auto& entry = archive.getEntries()[i];
        const auto* expected = zip.getEntry ((int) i);
        SCOPED_TRACE (entry.name);

        EXPECT_EQ (expected->filename.toStdString(), entry.name);
        EXPECT_EQ (expected->filename.endsWithChar ('/'), entry.isFolder);
        // ZipFile gives milliseconds and modificationTime whole seconds, so both are compared in
        // whole seconds: 1500 ms counts as 1.
        EXPECT_EQ (expected->fileTime.toMilliseconds() / 1000, (int64_t) entry.modificationTime().tv_sec);
        if (entry.isFolder)
            continue;

        std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry ((int) i));
        juce::MemoryBlock expectedBytes;
        stream->readIntoMemoryBlock (expectedBytes);
        const uint8_t* content = nullptr;
        // The entry's bytes from ZipArchive must hash the same as those streamed by juce::ZipFile,
        // over entry.size bytes.
        ASSERT_TRUE (inflater.contentOf (entry, content).wasOk());
        EXPECT_EQ (bytesHash (expectedBytes), bytesHash (content, entry.size));
    }
}

// Each instance is named after its format, giving the VST3, CLAP and LV2 cases their own names.
INSTANTIATE_TEST_SUITE_P (ZipArchive, CarriedArchiveTest, testing::Values (&vst3, &clap, &lv2),
                          [] (const auto& param) { return std::string (param.param->name); });

//==============================================================================
// Archives that must not be unpacked, each refused with its reason; and the
// forms a sound archive may take.
struct ReadCase
{
    // Used as the test name and by PrintTo.
    const char* name;
    const char* itemName;
    // Builds the archive bytes, given a stage folder inside a fresh scratch folder.
    std::function<juce::MemoryBlock (const juce::File& stage)> archive;
    std::string expected;
    // When set, only the leading part of the reason is compared, for cases where the rest depends
    // on which check fails.
    bool prefixOnly = false;
};

// Prints a case by its name, so gtest does not dump the struct, which holds a std::function.
void PrintTo (const ReadCase& c, std::ostream* out)
{
    *out << c.name;
}

class DamagedArchiveTest : public testing::TestWithParam<ReadCase>
{
};

TEST_P (DamagedArchiveTest, GivesTheReason)
{
    const auto& c = GetParam();
    ScratchFolder scratch;
    const auto reason = reasonOf (c.archive (scratch / "stage"), c.itemName);

    if (c.prefixOnly)
        EXPECT_EQ (c.expected, reason.substr (0, c.expected.size())) << reason;
    else
        EXPECT_EQ (c.expected, reason);
}

INSTANTIATE_TEST_SUITE_P (
    ZipArchive, DamagedArchiveTest,
    testing::Values (
        ReadCase{ "Empty", "Morvelle2.vst3",
                  [] (const juce::File&)
                  {
                      // A bare end record of zeros apart from its signature states no entries, so
                      // the item is not found.
                      juce::MemoryBlock bytes (22, true);
                      write32 (bytes, 0, 0x06054b50);
                      return bytes;
                  },
                  "archive does not hold Morvelle2.vst3" },
        ReadCase{ "CutShortByOneByte", "Morvelle2.clap",
                  [] (const juce::File&) { return juce::MemoryBlock (clap.data, (size_t) clap.size - 1); },
                  "archive is damaged: it has no end of central directory" },
        ReadCase{ "CommentAfterTheEnd", "Morvelle2.vst3",
                  [] (const juce::File& stage)
                  {
                      auto bytes = smallArchive (stage, "");
                      const std::string comment = "built by the release script";
                      // Sets the comment length at offset 20 to 27 and appends the comment, so the
                      // end record no longer ends the file; the reader must still find it.
                      write16 (bytes, endRecordOf (bytes) + 20, (uint16_t) comment.size());
                      bytes.append (comment.data(), comment.size());
                      return bytes;
                  },
                  "ok" },
        ReadCase{ "SpansSeveralDisks", "Morvelle2.vst3",
                  [] (const juce::File& stage)
                  {
                      auto bytes = smallArchive (stage, "");
                      // Offset 4 of the end record is the number of this disk.
                      write16 (bytes, endRecordOf (bytes) + 4, 1);
                      return bytes;
                  },
                  "archive is damaged: it spans several disks" },
        ReadCase{ "DirectoryOutside", "Morvelle2.vst3",
                  [] (const juce::File& stage)
                  {
                      auto bytes = smallArchive (stage, "");
                      // Offset 16 is where the central directory starts; the archive's size points
                      // one past its last byte.
                      write32 (bytes, endRecordOf (bytes) + 16, (uint32_t) bytes.getSize());
                      return bytes;
                  },
                  "archive is damaged: its central directory lies outside it" },
        ReadCase{ "LocalHeaderMissing", "Morvelle2.vst3",
                  [] (const juce::File& stage)
                  { return patched (smallArchive (stage, ""), "PK\x03\x04", "PK\x03\x05"); },
                  "archive is damaged: Morvelle2.vst3/ has no local header" },
        ReadCase{ "EntryTwice", "Morvelle2.vst3",
                  [] (const juce::File& stage)
                  {
                      writeFile (stage.getChildFile ("Morvelle2.vst3/a.txt"), "first");
                      writeFile (stage.getChildFile ("Morvelle2.vst3/b.txt"), "other");
                      // The replacement names have the same length as the names they replace, so
                      // every stored length and offset stays right; here and below only the name
                      // bytes change.
                      return patched (
                          zipFolder (stage, "", "Morvelle2.vst3/ Morvelle2.vst3/a.txt Morvelle2.vst3/b.txt"),
                          "b.txt", "a.txt");
                  },
                  "archive is damaged: Morvelle2.vst3/a.txt appears twice" },
        ReadCase{ "ItemAsFileAndFolder", "Morvelle2.clap",
                  [] (const juce::File& stage)
                  {
                      writeFile (stage.getChildFile ("Morvelle2.clap"), "a file");
                      writeFile (stage.getChildFile ("Morvelle2.claq/x.txt"), "inside a folder");
                      // Renaming the folder's entries makes Morvelle2.clap appear both as a file
                      // and as a folder.
                      return patched (
                          zipFolder (stage, "", "Morvelle2.clap Morvelle2.claq/ Morvelle2.claq/x.txt"),
                          "Morvelle2.claq", "Morvelle2.clap");
                  },
                  "archive holds Morvelle2.clap both as a file and as a folder" },
        ReadCase{ "EntryOutsideItem", "Morvelle2.vst3",
                  [] (const juce::File& stage)
                  {
                      stageSmallVst3 (stage);
                      writeFile (stage.getChildFile ("Other.vst3/evil.so"), "not ours");
                      return zipFolder (stage, "", juce::String (smallVst3Entries) + " Other.vst3/evil.so");
                  },
                  "archive entry Other.vst3/evil.so lies outside Morvelle2.vst3" },
        ReadCase{ "AbsoluteEntry", "Morvelle2.vst3",
                  [] (const juce::File& stage)
                  {
                      // Staged under a name one letter longer, so swapping Q for a slash gives an
                      // absolute name of the same length.
                      stageSmallVst3 (stage, "QMorvelle2.vst3");
                      return patched (
                          zipFolder (stage, "", "QMorvelle2.vst3/Contents/Resources/moduleinfo.json"),
                          "QMorvelle2", "/Morvelle2");
                  },
                  "archive entry /Morvelle2.vst3/Contents/Resources/moduleinfo.json has an unsafe name" },
        ReadCase{ "SymbolicLinkEntry", "Morvelle2.vst3",
                  [] (const juce::File& stage)
                  {
                      stageSmallVst3 (stage);
                      makeLink (stage.getChildFile ("Morvelle2.vst3/Contents/link"), juce::File ("/etc"));
                      // With -y the link itself is stored rather than what it points to.
                      return zipFolder (stage, "-y",
                                        juce::String (smallVst3Entries) + " Morvelle2.vst3/Contents/link");
                  },
                  "archive entry Morvelle2.vst3/Contents/link is a symbolic link" },
        ReadCase{ "EncryptedEntry", "Morvelle2.vst3",
                  [] (const juce::File& stage) { return smallArchive (stage, "-P secret"); },
                  "archive entry Morvelle2.vst3/Contents/Resources/moduleinfo.json is encrypted" },
        ReadCase{ "UnknownMethod", "Morvelle2.vst3",
                  [] (const juce::File& stage) { return smallArchive (stage, "-Z bzip2"); },
                  "archive entry Morvelle2.vst3/Contents/Resources/moduleinfo.json uses unsupported "
                  "compression method 12" },
        ReadCase{ "Zip64", "Morvelle2.vst3",
                  [] (const juce::File& stage) { return smallArchive (stage, "-fz"); },
                  "archive uses ZIP64, which is not supported" },
        ReadCase{ "StoredBytesFlipped", "Morvelle2.vst3",
                  [] (const juce::File& stage)
                  { return patched (smallArchive (stage, "-0"), "FLIP-ME", "FLIQ-ME"); },
                  "archive is damaged: " + smallObject + " fails its CRC check" },
        ReadCase{ "StoredSizeTooLarge", "Morvelle2.vst3",
                  [] (const juce::File& stage)
                  {
                      const auto bytes = smallArchive (stage, "-0");
                      return withCentralField (bytes, smallObject, uncompressedSizeField,
                                               storedSizeOf (bytes, smallObject) + 1);
                  },
                  "archive is damaged: " + smallObject + " does not have its stated size" },
        ReadCase{ "DeflatedSizeTooSmall", "Morvelle2.vst3",
                  [] (const juce::File& stage)
                  {
                      const auto bytes = smallArchive (stage, "");
                      return withCentralField (bytes, smallInfo, uncompressedSizeField,
                                               storedSizeOf (bytes, smallInfo) - 1);
                  },
                  "archive is damaged: " + smallInfo + " does not have its stated size" },
        ReadCase{ "DeflatedBytesFlipped", "Morvelle2.vst3",
                  [] (const juce::File&)
                  {
                      auto bytes = archiveOf (vst3);
                      // Flips bits at the archive's midpoint, which lands inside the shared
                      // object's data; which check then fails is not fixed, hence prefixOnly.
                      bytes[bytes.getSize() / 2] ^= 0x5a;
                      return bytes;
                  },
                  std::string ("archive is damaged: ") + vst3.sharedObject + " ", true }),
    [] (const auto& param) { return std::string (param.param.name); });
