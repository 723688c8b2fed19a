/*
 * Checks the blob that getStateInformation writes and how setStateInformation reads blobs, both
 * good and bad. makeBlob builds blobs by hand in the framework's binary XML envelope: a four-byte
 * magic number, a length field, the text and a final zero byte. This lets tests set the length
 * field and the text independently, and blobText strips the header and trailing byte again.
 * setNonDefaults first moves all eight parameters off their defaults, so a restore that changed
 * nothing can be told from one that restored values. allValues reads the values in the fixed order
 * of parameterIds.
 */
#include "TestUtils.h"

#include <cstring>

using namespace tq4r::test;

namespace
{
// This fixed order is what allValues uses, so expected[3] in later tests is MODE. It is not the
// order in which the blob lists parameters.
const char* const parameterIds[] = { "INPUT_GAIN", "COMPRESS_RATIO", "SIDE_CHAIN", "MODE",
                                     "OUTPUT_GAIN", "AUTO_GAIN", "INPUT_XFMR", "OUTPUT_XFMR" };

/** A blob in the framework's binary XML envelope, with an explicit length field. */
juce::MemoryBlock makeBlob (const std::string& text, int32_t lengthField)
{
    juce::MemoryBlock blob;
    // false makes the stream write from the start of blob instead of appending. writeInt writes
    // little-endian, the byte order the header check in NewInstanceBlobByteForByte expects.
    juce::MemoryOutputStream out (blob, false);
    out.writeInt ((int) 0x21324356);
    // The length field is taken as given rather than computed, so tests can write a zero, negative
    // or oversized length.
    out.writeInt (lengthField);
    out.write (text.data(), text.size());
    // The final zero byte counts toward the blob size but not the length field, which is why 9 (8
    // header bytes + 1) is subtracted elsewhere.
    out.writeByte (0);
    out.flush();
    return blob;
}

juce::MemoryBlock makeBlob (const std::string& text)
{
    return makeBlob (text, (int32_t) text.size());
}

std::string xmlText (const std::string& root)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + root;
}

std::string blobText (const juce::MemoryBlock& blob)
{
    // Drops the 4-byte magic and 4-byte length in front and the zero byte at the end, so it needs
    // a blob of at least 9 bytes; exactly 9 gives empty text.
    return std::string (static_cast<const char*> (blob.getData()) + 8, blob.getSize() - 9);
}

std::vector<float> allValues (TQ4RAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* id : parameterIds)
        values.push_back (getParam (p, id));
    return values;
}

/** Moves every parameter away from its default, so that "unchanged" and "restored" can be told apart. */
void setNonDefaults (TQ4RAudioProcessor& p)
{
    setParam (p, "INPUT_GAIN", 4.5f);
    setParam (p, "COMPRESS_RATIO", 3.25f);
    setParam (p, "SIDE_CHAIN", 1.0f);
    setParam (p, "MODE", 1.0f);
    setParam (p, "OUTPUT_GAIN", 7.2f);
    setParam (p, "AUTO_GAIN", 1.0f);
    setParam (p, "INPUT_XFMR", 1.0f);
    setParam (p, "OUTPUT_XFMR", 1.0f);
}

std::vector<std::string> childIdsInOrder (const juce::MemoryBlock& blob)
{
    std::vector<std::string> ids;
    // A blob that does not parse yields an empty list here rather than failing the test.
    if (auto xml = juce::parseXML (juce::String (blobText (blob))))
        for (auto* child : xml->getChildIterator())
            ids.push_back (child->getStringAttribute ("id").toStdString());
    return ids;
}
} // namespace

TEST (State, NewInstanceBlobByteForByte)
{
    TQ4RAudioProcessor p;
    const auto blob = saveState (p);
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());

    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);

    // The length field is read little-endian and must equal the text length, which is the total
    // size minus the 8 header bytes and the final zero.
    const uint32_t lengthField = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (lengthField, blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto text = blobText (blob);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.find ('\r'), std::string::npos);
    EXPECT_EQ (text.find ('\0'), std::string::npos);

    // Children are in ascending ID order and values are printed as doubles. The ratio's default
    // appears as the float 1.1f widened to double, 1.100000023841858.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TQ4R_PARAMS>"
        "<PARAM id=\"AUTO_GAIN\" value=\"0.0\"/>"
        "<PARAM id=\"COMPRESS_RATIO\" value=\"1.100000023841858\"/>"
        "<PARAM id=\"INPUT_GAIN\" value=\"0.0\"/>"
        "<PARAM id=\"INPUT_XFMR\" value=\"0.0\"/>"
        "<PARAM id=\"MODE\" value=\"0.0\"/>"
        "<PARAM id=\"OUTPUT_GAIN\" value=\"0.0\"/>"
        "<PARAM id=\"OUTPUT_XFMR\" value=\"0.0\"/>"
        "<PARAM id=\"SIDE_CHAIN\" value=\"0.0\"/>"
        "</TQ4R_PARAMS>";
    EXPECT_EQ (text, expected);
}

TEST (State, SaveReplacesEarlierContent)
{
    TQ4RAudioProcessor p;
    // The block starts with 29 unrelated bytes, which getStateInformation must replace rather than
    // append to.
    juce::MemoryBlock block ("garbage that must not survive", 29);
    p.getStateInformation (block);
    EXPECT_EQ (block, saveState (p));
}

TEST (State, RoundTripRestoresAllEightValues)
{
    TQ4RAudioProcessor p;
    setNonDefaults (p);
    const auto saved = allValues (p);
    const auto blob = saveState (p);

    // Into a fresh instance, and into the same one after moving everything.
    TQ4RAudioProcessor other;
    other.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (allValues (other), saved);

    setParam (p, "INPUT_GAIN", -3.0f);
    setParam (p, "COMPRESS_RATIO", 7.0f);
    setParam (p, "SIDE_CHAIN", 0.0f);
    setParam (p, "MODE", 0.0f);
    setParam (p, "OUTPUT_GAIN", 1.0f);
    setParam (p, "AUTO_GAIN", 0.0f);
    setParam (p, "INPUT_XFMR", 0.0f);
    setParam (p, "OUTPUT_XFMR", 0.0f);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (allValues (p), saved);

    // Restoring keeps the restored child order and saves the same blob again.
    EXPECT_EQ (saveState (p), saveState (other));
}

TEST (State, UnusableBlobsChangeNothing)
{
    const std::string goodRoot = "<TQ4R_PARAMS><PARAM id=\"MODE\" value=\"0.0\"/><PARAM id=\"INPUT_GAIN\" value=\"-9.0\"/></TQ4R_PARAMS>";
    const auto good = xmlText (goodRoot);

    auto wrongMagic = makeBlob (good);
    // Flipping the lowest bit of the first byte breaks only the magic number; the length and text
    // stay valid.
    static_cast<uint8_t*> (wrongMagic.getData())[0] ^= 0x01;

    struct Case { const char* name; juce::MemoryBlock blob; };
    // Each case breaks one condition: too short for a header, bad magic, a length of 0 or below,
    // text that begins with its terminator, XML that does not parse, or a root tag other than
    // TQ4R_PARAMS in some letter case.
    const std::vector<Case> cases = {
        { "empty", juce::MemoryBlock() },
        { "8 bytes", juce::MemoryBlock (makeBlob (good).getData(), 8) },
        { "wrong magic", wrongMagic },
        { "length 0", makeBlob (good, 0) },
        { "negative length", makeBlob (good, -5) },
        { "text starting with a zero byte", makeBlob (std::string ("\0", 1) + good) },
        { "unmatched quotes", makeBlob (xmlText ("<TQ4R_PARAMS><PARAM id=\"MODE/></TQ4R_PARAMS>")) },
        { "not XML", makeBlob ("hello there") },
        { "other root tag", makeBlob (xmlText ("<OTHER_PLUGIN><PARAM id=\"MODE\" value=\"0.0\"/></OTHER_PLUGIN>")) },
        { "prefix of the root tag", makeBlob (xmlText ("<TQ4R><PARAM id=\"MODE\" value=\"0.0\"/></TQ4R>")) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TQ4RAudioProcessor p;
        setNonDefaults (p);
        const auto values = allValues (p);
        const auto blob = saveState (p);

        p.setStateInformation (c.blob.getData(), (int) c.blob.getSize());

        // Both the values and the saved blob must be unchanged, so a rejected blob leaves no trace
        // in the next save either.
        EXPECT_EQ (allValues (p), values);
        EXPECT_EQ (saveState (p), blob);
    }
}

TEST (State, TolerantReads)
{
    const std::string root = "<TQ4R_PARAMS><PARAM id=\"MODE\" value=\"0.0\"/><PARAM id=\"INPUT_GAIN\" value=\"-9.0\"/></TQ4R_PARAMS>";

    // A length field larger than the data is read up to the end of the data.
    {
        TQ4RAudioProcessor p;
        setNonDefaults (p);
        const auto blob = makeBlob (xmlText (root), 100000);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        // INPUT_GAIN comes from the blob, and MODE returns from setNonDefaults' 1 to 0, so both
        // children were read.
        EXPECT_FLOAT_EQ (getParam (p, "INPUT_GAIN"), -9.0f);
        EXPECT_FLOAT_EQ (getParam (p, "MODE"), 0.0f);
    }

    // The root tag is compared ignoring case.
    {
        TQ4RAudioProcessor p;
        setNonDefaults (p);
        const auto blob = makeBlob (xmlText ("<tq4r_params><PARAM id=\"INPUT_GAIN\" value=\"-9.0\"/></tq4r_params>"));
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (getParam (p, "INPUT_GAIN"), -9.0f);
    }

    // No XML declaration is needed.
    {
        TQ4RAudioProcessor p;
        // setNonDefaults is not called here, but INPUT_GAIN's default is 0, so -9 still shows the
        // blob was read.
        const auto blob = makeBlob (root);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (getParam (p, "INPUT_GAIN"), -9.0f);
    }
}

TEST (State, ParametersMissingFromABlobKeepTheirValuesAndAreSavedWithThem)
{
    TQ4RAudioProcessor p;
    setNonDefaults (p);
    // MODE is set to 0 so that the blob's 1.0 is a visible change; the rest keep setNonDefaults'
    // values.
    setParam (p, "MODE", 0.0f);
    auto expected = allValues (p);

    const auto modeOnly = makeBlob (xmlText ("<TQ4R_PARAMS><PARAM id=\"MODE\" value=\"1.0\"/></TQ4R_PARAMS>"));
    p.setStateInformation (modeOnly.getData(), (int) modeOnly.getSize());

    // Index 3 of parameterIds is MODE.
    expected[3] = 1.0f;
    EXPECT_EQ (allValues (p), expected);

    // The restored child first, then the others in ascending ID order, each with the value the
    // user hears, so that reopening this save brings exactly these values back.
    const auto second = saveState (p);
    // MODE was the only child in the restored blob, so it leads, and the seven others follow
    // alphabetically.
    const std::vector<std::string> expectedOrder = { "MODE", "AUTO_GAIN", "COMPRESS_RATIO", "INPUT_GAIN",
                                                     "INPUT_XFMR", "OUTPUT_GAIN", "OUTPUT_XFMR", "SIDE_CHAIN" };
    EXPECT_EQ (childIdsInOrder (second), expectedOrder);

    auto xml = juce::parseXML (juce::String (blobText (second)));
    ASSERT_NE (xml, nullptr);
    // Every child, whether restored or added on save, must carry a value attribute.
    for (auto* child : xml->getChildIterator())
        EXPECT_TRUE (child->hasAttribute ("value")) << child->getStringAttribute ("id");

    TQ4RAudioProcessor other;
    other.setStateInformation (second.getData(), (int) second.getSize());
    EXPECT_EQ (allValues (other), expected);
}

TEST (State, ValuesAreClampedSnappedOrDefaulted)
{
    struct Case { const char* element; const char* id; float expected; };
    // Out-of-range values clamp to the range: OUTPUT_GAIN 50 becomes 18 and -4 becomes 0,
    // INPUT_GAIN 99 becomes 12, and the ratio's 0.26 becomes 1.1. A missing value gives INPUT_GAIN
    // its default 0, and 2.3449 becomes 2.34. Switches land on 0 or 1, with 0.8 giving 1 and 0.4
    // giving 0.
    const Case cases[] = {
        { "<PARAM id=\"INPUT_GAIN\"/>", "INPUT_GAIN", 0.0f },
        { "<PARAM id=\"OUTPUT_GAIN\" value=\"50\"/>", "OUTPUT_GAIN", 18.0f },
        { "<PARAM id=\"OUTPUT_GAIN\" value=\"-4\"/>", "OUTPUT_GAIN", 0.0f },
        { "<PARAM id=\"COMPRESS_RATIO\" value=\"0.26\"/>", "COMPRESS_RATIO", 1.1f },
        { "<PARAM id=\"COMPRESS_RATIO\" value=\"2.3449\"/>", "COMPRESS_RATIO", 2.34f },
        { "<PARAM id=\"INPUT_GAIN\" value=\"99\"/>", "INPUT_GAIN", 12.0f },
        { "<PARAM id=\"MODE\" value=\"0.8\"/>", "MODE", 1.0f },
        { "<PARAM id=\"MODE\" value=\"7\"/>", "MODE", 1.0f },
        { "<PARAM id=\"SIDE_CHAIN\" value=\"0.4\"/>", "SIDE_CHAIN", 0.0f },
        { "<PARAM id=\"AUTO_GAIN\" value=\"3\"/>", "AUTO_GAIN", 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.element);
        TQ4RAudioProcessor p;
        setNonDefaults (p);
        const auto blob = makeBlob (xmlText (std::string ("<TQ4R_PARAMS>") + c.element + "</TQ4R_PARAMS>"));
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        // The 1e-5 tolerance allows for float rounding of the stored values.
        EXPECT_NEAR (getParam (p, c.id), c.expected, 1.0e-5f);
    }
}

TEST (State, UnknownChildrenAreKeptAndSavedAgain)
{
    TQ4RAudioProcessor p;
    // An unknown PARAM id, a non-PARAM child and an extra root attribute sit alongside the one
    // known parameter.
    const auto blob = makeBlob (xmlText ("<TQ4R_PARAMS extra=\"1\"><PARAM id=\"FUTURE_KNOB\" value=\"3.5\"/>"
                                         "<NOTE text=\"hello\"/><PARAM id=\"INPUT_GAIN\" value=\"2.0\"/></TQ4R_PARAMS>"));
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (getParam (p, "INPUT_GAIN"), 2.0f);

    const auto text = blobText (saveState (p));
    // The exact element text is searched for, so unknown children must come out with their
    // attributes intact.
    EXPECT_NE (text.find ("<PARAM id=\"FUTURE_KNOB\" value=\"3.5\"/>"), std::string::npos) << text;
    EXPECT_NE (text.find ("<NOTE text=\"hello\"/>"), std::string::npos) << text;
    EXPECT_NE (text.find ("extra=\"1\""), std::string::npos) << text;
}

TEST (State, RestoreNotifiesParameterListeners)
{
    // Counts only value-change callbacks; gesture callbacks are ignored.
    struct Counter : juce::AudioProcessorParameter::Listener
    {
        int changes = 0;
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool) override {}
    } counter;

    TQ4RAudioProcessor p;
    auto* gain = p.apvts.getParameter ("INPUT_GAIN");
    gain->addListener (&counter);

    const auto blob = makeBlob (xmlText ("<TQ4R_PARAMS><PARAM id=\"INPUT_GAIN\" value=\"5.0\"/></TQ4R_PARAMS>"));
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    // Detached right after the restore, so only the callbacks the restore caused are counted.
    gain->removeListener (&counter);

    // At least one is required, since the exact number of callbacks a restore triggers is not
    // fixed by the test.
    EXPECT_GE (counter.changes, 1);
    EXPECT_FLOAT_EQ (getParam (p, "INPUT_GAIN"), 5.0f);
}
