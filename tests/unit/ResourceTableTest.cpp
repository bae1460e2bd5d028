// The generated resource table: order, names, sizes, trailing zero bytes and
// both lookups, checked against the files the build fed into it.

#include <gtest/gtest.h>

#include <BinaryData.h>
#include <juce_core/juce_core.h>

#include <cstring>

namespace
{
// One row of the expected resource table; the tests walk these rows instead of naming each
// BinaryData symbol again.
struct Expected
{
    const char* identifier;
    const char* fileName;
    const char* data;
    // The resource's own byte count, without the trailing zero bytes checked further down.
    int size;
    // Selects the check in EndsTextWithOneZeroByteAndBinaryWithTwo: text rows get one trailing
    // zero byte and no zero inside, the others get two trailing zero bytes.
    bool isText;
};

// The table in index order; every user passes a pointer with its own size constant.
const Expected table[] = {
    { "lv2_zip", "lv2.zip", BinaryData::lv2_zip, BinaryData::lv2_zipSize, false },
    { "clap_zip", "clap.zip", BinaryData::clap_zip, BinaryData::clap_zipSize, false },
    { "vst3_zip", "vst3.zip", BinaryData::vst3_zip, BinaryData::vst3_zipSize, false },
    { "SFProRoundedRegular_otf", "SF-Pro-Rounded-Regular.otf", BinaryData::SFProRoundedRegular_otf,
      BinaryData::SFProRoundedRegular_otfSize, false },
    { "SFProRoundedSemibold_otf", "SF-Pro-Rounded-Semibold.otf", BinaryData::SFProRoundedSemibold_otf,
      BinaryData::SFProRoundedSemibold_otfSize, false },
    { "tq_zumbo_png", "tq_zumbo.png", BinaryData::tq_zumbo_png, BinaryData::tq_zumbo_pngSize, false },
    { "icon_aax_svg", "icon_aax.svg", BinaryData::icon_aax_svg, BinaryData::icon_aax_svgSize, true },
    { "icon_auv2_svg", "icon_auv2.svg", BinaryData::icon_auv2_svg, BinaryData::icon_auv2_svgSize, true },
    { "icon_auv3_svg", "icon_auv3.svg", BinaryData::icon_auv3_svg, BinaryData::icon_auv3_svgSize, true },
    { "icon_clap_svg", "icon_clap.svg", BinaryData::icon_clap_svg, BinaryData::icon_clap_svgSize, true },
    { "icon_discord_svg", "icon_discord.svg", BinaryData::icon_discord_svg, BinaryData::icon_discord_svgSize,
      true },
    { "icon_eula_svg", "icon_eula.svg", BinaryData::icon_eula_svg, BinaryData::icon_eula_svgSize, true },
    { "icon_help_svg", "icon_help.svg", BinaryData::icon_help_svg, BinaryData::icon_help_svgSize, true },
    { "icon_install_svg", "icon_install.svg", BinaryData::icon_install_svg, BinaryData::icon_install_svgSize,
      true },
    { "icon_lv2_svg", "icon_lv2.svg", BinaryData::icon_lv2_svg, BinaryData::icon_lv2_svgSize, true },
    { "icon_mail_svg", "icon_mail.svg", BinaryData::icon_mail_svg, BinaryData::icon_mail_svgSize, true },
    { "icon_manual_svg", "icon_manual.svg", BinaryData::icon_manual_svg, BinaryData::icon_manual_svgSize,
      true },
    { "icon_success_svg", "icon_success.svg", BinaryData::icon_success_svg, BinaryData::icon_success_svgSize,
      true },
    { "icon_vst3_svg", "icon_vst3.svg", BinaryData::icon_vst3_svg, BinaryData::icon_vst3_svgSize, true },
    { "icon_warning_svg", "icon_warning.svg", BinaryData::icon_warning_svg, BinaryData::icon_warning_svgSize,
      true },
    { "icon_web_svg", "icon_web.svg", BinaryData::icon_web_svg, BinaryData::icon_web_svgSize, true },
    { "icon_changelog_svg", "icon_changelog.svg", BinaryData::icon_changelog_svg,
      BinaryData::icon_changelog_svgSize, true },
    { "logo_tovrane_svg", "logo_tovrane.svg", BinaryData::logo_tovrane_svg, BinaryData::logo_tovrane_svgSize,
      true },
    { "CHANGELOG_md", "CHANGELOG.md", BinaryData::CHANGELOG_md, BinaryData::CHANGELOG_mdSize, true },
};

// Derived from the array, so adding a row changes the count that must equal namedResourceListSize.
constexpr int tableSize = (int) (sizeof (table) / sizeof (table[0]));

// The sizes are compile-time constants, usable where a constant is required.
static_assert (BinaryData::namedResourceListSize == 24);
// Compiles only because the size is a constant expression; an empty CHANGELOG.md would also stop
// the build here.
static_assert (BinaryData::CHANGELOG_mdSize > 0);

// The identifier hash the lookup selects on: bytes taken as signed and
// sign-extended, arithmetic modulo 2^32.
uint32_t identifierHash (const char* name)
{
    // Starting at zero makes both the empty string and nullptr hash to 0.
    uint32_t hash = 0;
    for (; name != nullptr && *name != 0; ++name)
        hash = 31u * hash + (uint32_t) (int32_t) (signed char) *name;
    return hash;
}

// The build passes the input paths as one '|'-separated macro string. Their order must match the
// table rows, since the rows are compared by index.
juce::StringArray inputFiles()
{
    return juce::StringArray::fromTokens (KESTRIX_RESOURCE_FILES, "|", {});
}
} // namespace

TEST (ResourceTable, ListsTheResourcesInTableOrder)
{
    // Stops the test before the loop could index past the end of the generated lists.
    ASSERT_EQ (tableSize, BinaryData::namedResourceListSize);

    for (int i = 0; i < tableSize; ++i)
    {
        SCOPED_TRACE (table[i].identifier);
        EXPECT_STREQ (BinaryData::namedResourceList[i], table[i].identifier);
        EXPECT_STREQ (BinaryData::originalFilenames[i], table[i].fileName);
    }
}

TEST (ResourceTable, HoldsEachInputFileUnchanged)
{
    const auto files = inputFiles();
    // A count mismatch ends the test here, before files[i] could run out.
    ASSERT_EQ (files.size(), tableSize);

    for (int i = 0; i < tableSize; ++i)
    {
        const juce::File file (files[i]);
        SCOPED_TRACE (file.getFullPathName().toStdString());
        EXPECT_EQ (file.getFileName(), juce::String (table[i].fileName));

        juce::MemoryBlock onDisk;
        ASSERT_TRUE (file.loadFileAsData (onDisk));
        // Checked before memcmp so that the comparison never reads beyond the shorter of the two
        // buffers.
        ASSERT_EQ ((int) onDisk.getSize(), table[i].size);
        EXPECT_EQ (0, std::memcmp (onDisk.getData(), table[i].data, onDisk.getSize()));
    }
}

TEST (ResourceTable, EndsTextWithOneZeroByteAndBinaryWithTwo)
{
    for (const auto& r : table)
    {
        SCOPED_TRACE (r.identifier);
        // Reads the byte just past the content, which the generator adds as a terminator.
        EXPECT_EQ (r.data[r.size], 0);

        if (r.isText)
        {
            // No text resource holds a zero byte of its own: it is a C string of its size.
            EXPECT_EQ (std::strlen (r.data), (size_t) r.size);
        }
        else
        {
            // Binary resources carry a second terminating zero byte after the first.
            EXPECT_EQ (r.data[r.size + 1], 0);
        }
    }
}

TEST (ResourceTable, IdentifierHashGivesTheWorkedValues)
{
    EXPECT_EQ (identifierHash (""), 0u);
    EXPECT_EQ (identifierHash (nullptr), 0u);
    EXPECT_EQ (identifierHash ("abc"), 96354u);
    // Worked values that tie the helper to the lookup's hash. The last one only comes out this way
    // with signed bytes.
    EXPECT_EQ (identifierHash ("CHANGELOG_md"), 2935802946u);
    EXPECT_EQ (identifierHash ("\xC3\xA9"), 4294965318u);
}

TEST (ResourceTable, LookupByNameFindsEveryIdentifier)
{
    for (const auto& r : table)
    {
        SCOPED_TRACE (r.identifier);
        // Starts at -1 so that a matching size proves the lookup wrote it.
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (r.identifier, size), r.data);
        EXPECT_EQ (size, r.size);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (r.identifier), r.fileName);
    }
}

TEST (ResourceTable, LookupByNameRejectsNamesOfNoIdentifier)
{
    // Wrong case, a file name in place of an identifier, and a non-ASCII name must all miss.
    const char* names[] = {
        nullptr, "", "changelog_md", "CHANGELOG_MD", "Changelog_md", "lv2.zip", "\xC3\xA9"
    };

    for (const char* name : names)
    {
        SCOPED_TRACE (name == nullptr ? "(null)" : name);
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr);
        // A failed lookup sets size to 0 rather than leaving it untouched.
        EXPECT_EQ (size, 0);

        if (name != nullptr)
        {
            EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (name), nullptr);
        }
    }
}

TEST (ResourceTable, LookupByNameSelectsOnTheHashAlone)
{
    // Raise the next-to-last byte by one and lower the last by 31: same hash, other name.
    const char collidingWithLv2[] = "lv2_zjQ";
    // 'i' becomes 'j' (+1) and 'p' becomes 'Q' (-31). The sum changes by 31*1 - 31 = 0.
    ASSERT_EQ (identifierHash (collidingWithLv2), identifierHash ("lv2_zip"));

    int size = 0;
    // The data lookup returns lv2's bytes for a name that is not an identifier.
    EXPECT_EQ (BinaryData::getNamedResource (collidingWithLv2, size), BinaryData::lv2_zip);
    EXPECT_EQ (size, BinaryData::lv2_zipSize);
    // The file-name lookup rejects the same colliding name.
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (collidingWithLv2), nullptr);

    // Collides only when bytes are read as signed: 0xC9 counts as -55, not 201.
    const char signedCollision[] = "CHANGELOG_r\xC9";
    // 'm' becomes 'r' (+5) and 'd' (100) becomes 0xC9 read as -55 (-155). The sum changes by 31*5
    // - 155 = 0. Read as 201, the last byte would change it by +101 instead.
    ASSERT_EQ (identifierHash (signedCollision), identifierHash ("CHANGELOG_md"));
    EXPECT_EQ (BinaryData::getNamedResource (signedCollision, size), BinaryData::CHANGELOG_md);
    EXPECT_EQ (size, BinaryData::CHANGELOG_mdSize);
}
