// The archives as the installer sees them: read from memory with juce::ZipFile.

#include "PayloadTestSupport.h"

#include <gtest/gtest.h>

using namespace payload_test;

// Runs once per distinct archive name found in the entry table.
class ArchiveReadTest : public testing::TestWithParam<juce::String>
{
};

TEST_P (ArchiveReadTest, EntriesStandAsTabled)
{
    const auto expected = entriesOf (GetParam());
    ASSERT_FALSE (expected.empty());

    juce::MemoryBlock bytes;
    ASSERT_TRUE (archiveFile (GetParam()).loadFileAsData (bytes))
        << archiveFile (GetParam()).getFullPathName();
    // The stream refers to bytes instead of copying them, and the ZipFile owns the stream, so
    // bytes must outlive zip; its declaration order ensures that.
    juce::ZipFile zip (new juce::MemoryInputStream (bytes, false), true);

    // Entries are compared by index, so the archive's entry order must match the table's order.
    ASSERT_EQ (zip.getNumEntries(), (int) expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto* entry = zip.getEntry ((int) i);
        ASSERT_NE (entry, nullptr);
        SCOPED_TRACE (expected[i].name);

        EXPECT_EQ (entry->filename, expected[i].name);
        // The high 16 bits of the external attributes hold the Unix mode; a table mode of 755
        // (octal) must appear there as 0755 << 16.
        EXPECT_EQ ((int) (entry->externalFileAttributes >> 16), expected[i].mode);
        EXPECT_FALSE (entry->isSymbolicLink);

        // Folder names end in "/" and carry no data; every file must be non-empty.
        if (expected[i].isFolder())
            EXPECT_EQ (entry->uncompressedSize, 0);
        else
            EXPECT_GT (entry->uncompressedSize, 0);
    }
}

// Unpacked with JUCE, which checks no CRC, every file must come out byte for byte
// as the build staged it, and nothing else may appear beside the item.
TEST_P (ArchiveReadTest, UnpacksToTheBuiltItem)
{
    ScratchFolder target;
    const auto result = unpack (GetParam(), target.get());
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto expected = entriesOf (GetParam());
    const auto staged = stagedFolder (GetParam());
    // The first path segment of the first entry names the single top-level item, e.g.
    // "Morvelle2.vst3/" gives "Morvelle2.vst3".
    const auto item = expected.front().name.upToFirstOccurrenceOf ("/", false, false);

    EXPECT_EQ (target.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_TRUE (target.get().getChildFile (item).exists());

    for (const auto& entry : expected)
    {
        SCOPED_TRACE (entry.name);
        const auto unpacked = target.get().getChildFile (entry.name);

        if (entry.isFolder())
        {
            EXPECT_TRUE (unpacked.isDirectory());
            continue;
        }

        juce::MemoryBlock built, unpackedBytes;
        ASSERT_TRUE (staged.getChildFile (entry.name).loadFileAsData (built));
        ASSERT_TRUE (unpacked.loadFileAsData (unpackedBytes));
        EXPECT_TRUE (built == unpackedBytes);
    }

    juce::Array<juce::File> everything;
    target.get().findChildFiles (everything, juce::File::findFilesAndDirectories, true);
    // The recursive count equals the table's count, so no file or folder outside the table was
    // extracted.
    EXPECT_EQ (everything.size(), (int) expected.size());
}

// Each case is named by the archive name up to its first dot, e.g. "vst3.zip" becomes "vst3".
INSTANTIATE_TEST_SUITE_P (Morvelle2, ArchiveReadTest, testing::ValuesIn (archiveNames()),
                          [] (const testing::TestParamInfo<juce::String>& archive)
                          { return archive.param.upToFirstOccurrenceOf (".", false, false).toStdString(); });
