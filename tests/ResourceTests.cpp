/*
 * Checks the generated BinaryData tables against the files they came from and against the two
 * lookup functions. A local table lists the six resources with symbol, bytes, size and file name
 * in generated order. The tests compare the generated name lists with it, compare embedded bytes
 * with the files under TQ4R_RESOURCES_DIR, check file signatures, and decode the images and the
 * font with JUCE. They then probe getNamedResource and getNamedResourceOriginalFilename with
 * exact, altered and null names. nameHash re-implements the lookup's hash so tests can build
 * distinct names that collide with a real one.
 */
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <BinaryData.h>

#include <cstring>

namespace
{
// One expected row: the generated symbol name, its embedded bytes and size, and the file name it
// was built from.
struct Resource
{
    const char* name;
    const char* data;
    int size;
    const char* originalFilename;
};

// In the order of the generated tables.
const std::vector<Resource>& resources()
{
    // Built once on first call and returned by reference, so every test indexing resources() sees
    // the same rows. Order matters: the name-list test compares by index, and the signature test
    // treats the first five rows as images.
    static const std::vector<Resource> table {
        { "TQ4R_Skin_png", BinaryData::TQ4R_Skin_png, BinaryData::TQ4R_Skin_pngSize, "TQ4R_Skin.png" },
        { "Knob_128x128_128f_png", BinaryData::Knob_128x128_128f_png, BinaryData::Knob_128x128_128f_pngSize, "Knob_128x128_128f.png" },
        { "Switch_100x60_2f_png", BinaryData::Switch_100x60_2f_png, BinaryData::Switch_100x60_2f_pngSize, "Switch_100x60_2f.png" },
        { "Switch_AB_100x60_2f_png", BinaryData::Switch_AB_100x60_2f_png, BinaryData::Switch_AB_100x60_2f_pngSize, "Switch_AB_100x60_2f.png" },
        { "led_org_24x24x16f_png", BinaryData::led_org_24x24x16f_png, BinaryData::led_org_24x24x16f_pngSize, "led_org_24x24x16f.png" },
        { "Inter_18ptRegular_ttf", BinaryData::Inter_18ptRegular_ttf, BinaryData::Inter_18ptRegular_ttfSize, "Inter_18pt-Regular.ttf" },
    };
    return table;
}

juce::File resourceFile (const char* originalFilename)
{
    // The file is looked up by its original name, hyphen and dot included, not by the symbol name.
    return juce::File (TQ4R_RESOURCES_DIR).getChildFile (originalFilename);
}

/** The lookup's hash as the generated code defines it: bytes taken as signed chars. */
juce::uint32 nameHash (const char* name)
{
    juce::uint32 hash = 0;
    for (; *name != 0; ++name)
        hash = 31u * hash + (juce::uint32) (juce::int32) (signed char) *name;
    return hash;
}
} // namespace

TEST (Resources, TablesListTheSixResourcesInOrder)
{
    // This is an ASSERT so the index loop below never reads past the generated arrays.
    ASSERT_EQ (BinaryData::namedResourceListSize, (int) resources().size());

    for (size_t i = 0; i < resources().size(); ++i)
    {
        SCOPED_TRACE (resources()[i].name);
        // STREQ compares contents, since the generated arrays and the local literals are different
        // pointers.
        EXPECT_STREQ (BinaryData::namedResourceList[i], resources()[i].name);
        EXPECT_STREQ (BinaryData::originalFilenames[i], resources()[i].originalFilename);
    }
}

TEST (Resources, EmbeddedBytesEqualTheFilesInResources)
{
    for (const auto& r : resources())
    {
        SCOPED_TRACE (r.originalFilename);
        const auto file = resourceFile (r.originalFilename);
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

        juce::MemoryBlock contents;
        ASSERT_TRUE (file.loadFileAsData (contents));
        // Sizes are compared before memcmp, so the comparison never reads beyond either buffer.
        ASSERT_EQ ((juce::int64) r.size, file.getSize());
        EXPECT_EQ (0, std::memcmp (contents.getData(), r.data, (size_t) r.size));
    }
}

TEST (Resources, ImagesStartWithThePngSignatureAndTheFontWithTheTrueTypeTag)
{
    const unsigned char png[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    // The sfnt version tag that opens a TrueType font file.
    const unsigned char trueType[] = { 0x00, 0x01, 0x00, 0x00 };

    // Only the first five rows are images; the sixth, the font, is checked on its own below.
    for (size_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (resources()[i].name);
        // Guards the memcmp against a resource shorter than the signature.
        ASSERT_GE (resources()[i].size, (int) sizeof (png));
        EXPECT_EQ (0, std::memcmp (resources()[i].data, png, sizeof (png)));
    }

    EXPECT_EQ (0, std::memcmp (BinaryData::Inter_18ptRegular_ttf, trueType, sizeof (trueType)));
}

TEST (Resources, ImagesDecodeToTheirSizeAndFrameLayout)
{
    struct Row
    {
        const char* data;
        int size;
        int width, height, frames, frameWidth, frameHeight;
    };

    // Each strip stacks its frames vertically in one column, so height is frames times
    // frameHeight. For example, the knob's 14208 = 128 × 111, the LED's 384 = 16 × 24 and each
    // switch's 120 = 2 × 60.
    const Row rows[] = {
        { BinaryData::TQ4R_Skin_png, BinaryData::TQ4R_Skin_pngSize, 810, 450, 1, 810, 450 },
        { BinaryData::Knob_128x128_128f_png, BinaryData::Knob_128x128_128f_pngSize, 111, 14208, 128, 111, 111 },
        { BinaryData::Switch_100x60_2f_png, BinaryData::Switch_100x60_2f_pngSize, 100, 120, 2, 100, 60 },
        { BinaryData::Switch_AB_100x60_2f_png, BinaryData::Switch_AB_100x60_2f_pngSize, 100, 120, 2, 100, 60 },
        { BinaryData::led_org_24x24x16f_png, BinaryData::led_org_24x24x16f_pngSize, 24, 384, 16, 24, 24 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.width);
        // loadFrom chooses a decoder from the bytes themselves, so an invalid image means the
        // embedded data did not decode.
        const auto image = juce::ImageFileFormat::loadFrom (row.data, (size_t) row.size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), row.width);
        EXPECT_EQ (image.getHeight(), row.height);
        EXPECT_TRUE (image.hasAlphaChannel());
        // A non-zero remainder would mean the frames do not tile the strip evenly.
        EXPECT_EQ (image.getHeight() % row.frames, 0);
        EXPECT_EQ (image.getHeight() / row.frames, row.frameHeight);
        EXPECT_EQ (image.getWidth(), row.frameWidth);
    }
}

TEST (Resources, FontLoadsAsInter18ptRegular)
{
    // The family and style names are read from the embedded font data, so they must match these
    // strings exactly.
    auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::Inter_18ptRegular_ttf,
                                                             (size_t) BinaryData::Inter_18ptRegular_ttfSize);
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Inter 18pt");
    EXPECT_EQ (typeface->getStyle(), "Regular");
}

TEST (Resources, GetNamedResourceFindsOnlyTheResourceNames)
{
    struct Row
    {
        const char* name;
        const char* expectedData;
        int expectedSize;
    };

    // Only the six symbol names return their data and size. Every other name, including original
    // file names, a change of letter case, the empty string and null, must return null with size
    // 0.
    const Row rows[] = {
        { "TQ4R_Skin_png", BinaryData::TQ4R_Skin_png, BinaryData::TQ4R_Skin_pngSize },
        { "Knob_128x128_128f_png", BinaryData::Knob_128x128_128f_png, BinaryData::Knob_128x128_128f_pngSize },
        { "Switch_100x60_2f_png", BinaryData::Switch_100x60_2f_png, BinaryData::Switch_100x60_2f_pngSize },
        { "Switch_AB_100x60_2f_png", BinaryData::Switch_AB_100x60_2f_png, BinaryData::Switch_AB_100x60_2f_pngSize },
        { "led_org_24x24x16f_png", BinaryData::led_org_24x24x16f_png, BinaryData::led_org_24x24x16f_pngSize },
        { "Inter_18ptRegular_ttf", BinaryData::Inter_18ptRegular_ttf, BinaryData::Inter_18ptRegular_ttfSize },
        { "Knob_128x128_128f.png", nullptr, 0 },   // the original file name is not a resource name
        { "Inter_18pt-Regular.ttf", nullptr, 0 },
        { "knob_128x128_128f_png", nullptr, 0 },   // letter case matters
        { "INTER_18PTREGULAR_TTF", nullptr, 0 },
        { "", nullptr, 0 },
        { nullptr, nullptr, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name == nullptr ? "(null)" : row.name);
        // size starts at -1 so the test sees that a failed lookup writes 0 rather than leaving it
        // untouched.
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (row.name, size), row.expectedData);
        EXPECT_EQ (size, row.expectedSize);
    }
}

TEST (Resources, GetNamedResourceMatchesByHashAlone)
{
    // Raising one byte by 1 and lowering the next by 31 keeps a 31-based hash unchanged.
    const char* sameHash = "U24R_Skin_png";
    // Checked first, so the lookup below cannot pass merely because the two names happen not to
    // collide.
    ASSERT_EQ (nameHash (sameHash), nameHash ("TQ4R_Skin_png"));

    int size = 0;
    // The skin comes back for a name the table does not hold, so this lookup compares hashes only,
    // unlike getNamedResourceOriginalFilename below.
    EXPECT_EQ (BinaryData::getNamedResource (sameHash, size), BinaryData::TQ4R_Skin_png);
    EXPECT_EQ (size, BinaryData::TQ4R_Skin_pngSize);
}

TEST (Resources, GetNamedResourceHashesBytesAsSignedChars)
{
    // "...png" with 'n' raised by 4 (+124) and 'g' (103) replaced by 0xEB, which counts as
    // 235 - 256 = -21 when sign-extended: 31 * 4 + (-21 - 103) = 0. Read as unsigned bytes the
    // hash would differ, so this finds the skin only under the signed rule.
    const char name[] = { 'T', 'Q', '4', 'R', '_', 'S', 'k', 'i', 'n', '_', 'p', 'r', (char) 0xeb, 0 };
    ASSERT_EQ (nameHash (name), nameHash ("TQ4R_Skin_png"));

    // nameHash casts explicitly, so the equality above holds everywhere; only the generated lookup
    // depends on the signedness of plain char.
    if (! std::is_signed<char>::value)
        GTEST_SKIP() << "plain char is unsigned on this platform, so the generated lookup hashes unsigned bytes";

    int size = 0;
    EXPECT_EQ (BinaryData::getNamedResource (name, size), BinaryData::TQ4R_Skin_png);
    EXPECT_EQ (size, BinaryData::TQ4R_Skin_pngSize);
}

TEST (Resources, GetNamedResourceOriginalFilenameComparesNamesExactly)
{
    struct Row
    {
        const char* name;
        const char* expected;
    };

    const Row rows[] = {
        { "TQ4R_Skin_png", "TQ4R_Skin.png" },
        { "Knob_128x128_128f_png", "Knob_128x128_128f.png" },
        { "Switch_100x60_2f_png", "Switch_100x60_2f.png" },
        { "Switch_AB_100x60_2f_png", "Switch_AB_100x60_2f.png" },
        { "led_org_24x24x16f_png", "led_org_24x24x16f.png" },
        { "Inter_18ptRegular_ttf", "Inter_18pt-Regular.ttf" },
        { "led_org_24x24x16f.png", nullptr },
        { "LED_ORG_24x24x16f_png", nullptr },
        { "U24R_Skin_png", nullptr },   // same hash as the skin, but the names differ
        { "", nullptr },
        { "unknown", nullptr },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const char* found = BinaryData::getNamedResourceOriginalFilename (row.name);
        // Unknown names must yield a null pointer rather than some string, so they are compared as
        // pointers, and known ones by content.
        if (row.expected == nullptr)
            EXPECT_EQ (found, nullptr);
        else
            EXPECT_STREQ (found, row.expected);
    }
}
