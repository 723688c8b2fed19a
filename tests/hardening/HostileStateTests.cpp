// Saved states a host may hand over that were never written by this plug-in: huge, deeply
// nested, truncated, badly encoded or full of values that are not numbers. Each either restores
// in-range values or changes nothing, without reading past the end of the host's block.
#include "HardeningUtils.h"
#include "SafeStateReader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <functional>

using namespace hardening;

namespace
{
std::string header() { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "; }

/** The envelope around some text: magic, length field, text, terminating zero. */
std::vector<char> envelope (const std::string& text, juce::int64 lengthField = -1)
{
    // Eight header bytes, the text, then one extra byte for the terminator. The vector is
    // zero-filled, so that last byte is already zero. For example, 10 bytes of text give a 19-byte
    // blob.
    std::vector<char> blob (8 + text.size() + 1, 0);
    // swapIfBigEndian makes both header fields little-endian on every host, so a blob has the same
    // bytes whatever machine builds it.
    const juce::uint32 magic = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x21324356);
    // A negative lengthField means the true text size. Any other value is written as given, even
    // if it disagrees with the text. 0xffffffff fits the uint32 as all ones, which reads as -1
    // when taken as signed.
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (lengthField < 0 ? (juce::int64) text.size() : lengthField));
    std::memcpy (blob.data(), &magic, 4);
    std::memcpy (blob.data() + 4, &length, 4);
    std::memcpy (blob.data() + 8, text.data(), text.size());
    return blob;
}

// Wraps the children in the root element that restores look for, after the XML declaration.
std::string paramsDocument (const std::string& children)
{
    return header() + "<TQ4R_PARAMS>" + children + "</TQ4R_PARAMS>";
}

std::string param (const std::string& id, const std::string& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

std::string repeat (const std::string& s, size_t times)
{
    std::string out;
    // Reserving once keeps the 16 MiB case from growing the string over and over.
    out.reserve (s.size() * times);

    for (size_t i = 0; i < times; ++i)
        out += s;

    return out;
}

/** Copies a blob so that it ends exactly where an inaccessible page begins: any read beyond its
    size faults. */
class GuardedBlob
{
public:
    explicit GuardedBlob (const std::vector<char>& blob)
    {
        // Worked example with 4096-byte pages and a 5000-byte blob: dataPages is 2 and three pages
        // are mapped. The third page becomes the guard, and the copy starts 3192 bytes into the
        // mapping. Its last byte is then the final byte before the guard.
        const size_t page = (size_t) sysconf (_SC_PAGESIZE);
        const size_t dataPages = (blob.size() + page - 1) / page;
        mappedSize = (dataPages + 1) * page;
        base = static_cast<char*> (mmap (nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE (base, MAP_FAILED);
        // Makes the page after the data unreadable, so a read one byte past the blob raises a
        // fault instead of passing unnoticed.
        EXPECT_EQ (mprotect (base + dataPages * page, page, PROT_NONE), 0);
        start = base + dataPages * page - blob.size();
        std::memcpy (start, blob.data(), blob.size());
        size = (int) blob.size();
    }

    // One munmap releases both the data pages and the guard page.
    ~GuardedBlob() { munmap (base, mappedSize); }

    char* base = nullptr;
    size_t mappedSize = 0;
    char* start = nullptr;
    int size = 0;
};

// Puts MODE at 0.0 so a restored MODE of 1.0 is visible. Every case starts from this same state,
// which the "unchanged" check compares against.
void setKnownValues (TQ4RAudioProcessor& p)
{
    setParam (p, "INPUT_GAIN", 4.5f);
    setParam (p, "COMPRESS_RATIO", 3.0f);
    setParam (p, "SIDE_CHAIN", 1.0f);
    setParam (p, "MODE", 0.0f);
    setParam (p, "OUTPUT_GAIN", 7.0f);
    setParam (p, "AUTO_GAIN", 0.0f);
    setParam (p, "INPUT_XFMR", 1.0f);
    setParam (p, "OUTPUT_XFMR", 0.0f);
}

// unchanged means the whole saved state must equal the one taken before the restore. restoresModeB
// only requires MODE to read 1.0 afterwards.
enum class Expect { unchanged, restoresModeB };

struct HostileCase
{
    const char* name;
    // The blob is built by a function. This way each large document, such as the 16 MiB one or the
    // deep nesting, exists only while its own case runs.
    std::function<std::vector<char>()> blob;
    Expect expect;
};

std::vector<HostileCase> hostileCases()
{
    // Each case expected to restore carries this child. Whether MODE becomes 1.0 therefore tells
    // whether the document was accepted.
    const std::string modeB = param ("MODE", "1.0");

    return {
        { "a 16 MiB blob", [=] { return envelope (paramsDocument (modeB + repeat ("<PARAM id=\"X\"/>", 16 * 1024 * 1024 / 15))); },
          Expect::unchanged },
        { "XML nested a hundred thousand levels deep", [=] { return envelope (paramsDocument (modeB + repeat ("<a>", 100000) + repeat ("</a>", 100000))); },
          Expect::unchanged },
        { "nesting one level beyond the limit", [=] {
              // With the root element counted as one level, maxNestingDepth inner levels go one
              // beyond the limit.
              return envelope (paramsDocument (modeB + repeat ("<a>", SafeStateReader::maxNestingDepth) + repeat ("</a>", SafeStateReader::maxNestingDepth)));
          }, Expect::unchanged },
        { "nesting at the limit", [=] {
              // With the root element counted as one level, maxNestingDepth - 1 inner levels reach
              // the limit exactly.
              const int inner = SafeStateReader::maxNestingDepth - 1;
              return envelope (paramsDocument (modeB + repeat ("<a>", (size_t) inner) + repeat ("</a>", (size_t) inner)));
          }, Expect::restoresModeB },
        { "a length field of INT_MAX", [=] { return envelope (paramsDocument (modeB), INT_MAX); }, Expect::restoresModeB },
        { "a length field of UINT_MAX (negative)", [=] { return envelope (paramsDocument (modeB), 0xffffffffLL); }, Expect::unchanged },
        { "invalid UTF-8 in a value", [=] { return envelope (paramsDocument (param ("MODE", "1.0\xff"))); }, Expect::unchanged },
        { "an overlong UTF-8 form", [=] { return envelope (paramsDocument (modeB + "<a b=\"\xc0\xbc\"/>")); }, Expect::unchanged },
        { "a UTF-16 surrogate in UTF-8", [=] { return envelope (paramsDocument (modeB + "<a b=\"\xed\xa0\x80\"/>")); }, Expect::unchanged },
        { "a truncated multi-byte sequence at the very end", [=] {
              auto text = paramsDocument (modeB) + "\xe2\x82";
              auto blob = envelope (text);
              // Without its terminator, the incomplete sequence ends on the last readable byte.
              // Decoding past it would hit the guard page.
              blob.pop_back(); // no terminating zero either: the text runs into the guard page
              return blob;
          }, Expect::unchanged },
        { "the text without its terminating zero", [=] { auto blob = envelope (paramsDocument (modeB)); blob.pop_back(); return blob; },
          Expect::restoresModeB },
        { "a zero byte inside the document", [=] { auto t = paramsDocument (modeB); t.insert (t.size() - 5, 1, '\0'); return envelope (t); },
          Expect::unchanged },
        { "a zero byte after the document", [=] { return envelope (paramsDocument (modeB) + std::string (1, '\0') + "<junk"); },
          Expect::restoresModeB },
        { "four thousand PARAM children", [=] { return envelope (paramsDocument (repeat (param ("UNKNOWN", "1.0"), 4000) + modeB)); },
          Expect::restoresModeB },
        { "more elements than the limit", [=] { return envelope (paramsDocument (modeB + repeat ("<PARAM/>", SafeStateReader::maxElements))); },
          Expect::unchanged },
        { "more attributes than the limit", [=] {
              std::string attributes;
              // The loop runs maxAttributes + 1 times (note <=), giving one attribute over the
              // limit.
              for (int i = 0; i <= SafeStateReader::maxAttributes; ++i)
                  attributes += " a" + std::to_string (i) + "=\"\"";
              return envelope (paramsDocument (modeB + "<x" + attributes + "/>"));
          }, Expect::unchanged },
        { "a DOCTYPE with a self-referencing entity", [=] {
              // The entity refers to itself, so expanding it could never end.
              return envelope (header() + "<!DOCTYPE TQ4R_PARAMS [<!ENTITY a \"&a;&a;\">]><TQ4R_PARAMS>" + modeB + "<x>&a;</x></TQ4R_PARAMS>");
          }, Expect::unchanged },
        { "a character reference beyond Unicode", [=] { return envelope (paramsDocument (modeB + "<x v=\"&#xFFFFFFFF;\"/>")); }, Expect::unchanged },
        { "a character reference to zero", [=] { return envelope (paramsDocument (modeB + "<x v=\"&#0;\"/>")); }, Expect::unchanged },
        { "an attribute given twice", [=] { return envelope (paramsDocument ("<PARAM id=\"MODE\" value=\"1.0\" value=\"0.0\"/>")); },
          Expect::unchanged },
        { "text before an element that has children", [=] { return envelope (paramsDocument ("text<x><y/></x>" + modeB)); },
          Expect::restoresModeB },
        { "a processing instruction followed by text inside the root", [=] { return envelope (paramsDocument (modeB + "<?pi x?>text")); },
          Expect::unchanged },
        { "an unknown entity", [=] { return envelope (paramsDocument (modeB + "<x>&nbsp;</x>")); }, Expect::unchanged },
        { "an exponent too long for the framework's number reader", [=] { return envelope (paramsDocument (param ("MODE", "1e9990023840"))); },
          Expect::unchanged },
        { "such an exponent spelt with a character reference", [=] { return envelope (paramsDocument (modeB + "<x v=\"-1E-&#x31;2345678901\"/>")); },
          Expect::unchanged },
        { "an exponent with many leading zeros", [=] { return envelope (paramsDocument (param ("MODE", "1e+000000000000000000"))); },
          Expect::restoresModeB },
        { "nine exponent digits", [=] { return envelope (paramsDocument (param ("MODE", "1e999999999"))); },
          Expect::restoresModeB },
        { "an unterminated attribute", [=] { return envelope (header() + "<TQ4R_PARAMS>" + modeB + "<x v=\"abc"); }, Expect::unchanged },
        { "text and CDATA between the children", [=] { return envelope (paramsDocument ("text" + modeB + "<![CDATA[<a>]]>&amp;<!-- c -->")); },
          Expect::restoresModeB },
        { "only the envelope", [=] { return envelope (""); }, Expect::unchanged },
        { "eight bytes", [=] { auto blob = envelope (paramsDocument (modeB)); blob.resize (8); return blob; }, Expect::unchanged },
    };
}
} // namespace

TEST (HostileState, EachBlobRestoresInRangeValuesOrChangesNothing)
{
    for (const auto& c : hostileCases())
    {
        SCOPED_TRACE (c.name);
        // Each case gets a fresh processor, so nothing a case restored carries into the next.
        TQ4RAudioProcessor p;
        setKnownValues (p);
        const auto before = saveState (p);

        // The vector from blob() is copied into the guarded mapping and then freed. The processor
        // only ever sees the mapped copy, which ends at the guard page.
        const GuardedBlob guarded (c.blob());
        p.setStateInformation (guarded.start, guarded.size);

        // Whichever outcome is expected, every parameter must end finite and within its range.
        EXPECT_EQ (parametersProblem (p), "");

        if (c.expect == Expect::unchanged)
        {
            // Compares the full saved state, not just MODE, so any partial restore counts as a
            // change.
            EXPECT_TRUE (saveState (p) == before) << "the state changed";
        }
        else
        {
            EXPECT_EQ (getParam (p, "MODE"), 1.0f);
        }

        // Whatever was accepted is saved and accepted again.
        TQ4RAudioProcessor again;
        // A save, a restore into a new instance and a second save must give identical bytes. So
        // anything the processor accepted must also be something it will accept again.
        const auto saved = saveState (p);
        again.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_TRUE (saveState (again) == saved);
    }
}

TEST (HostileState, ValuesThatAreNotNumbersEndFiniteAndInRange)
{
    // For each text, the row gives the value the parameter must end on. inRange rows only need the
    // range check at 406.
    struct Row { const char* text; enum { toDefault, toMinimum, toMaximum, inRange } outcome; };
    const Row rows[] = {
        { "nan", Row::toDefault }, { "NaN", Row::toDefault }, { "-nan", Row::toDefault },
        { "inf", Row::toMaximum }, { "+inf", Row::toMaximum }, { "-inf", Row::toMinimum },
        { "1e999", Row::toMaximum }, { "-1e999", Row::toMinimum }, { "1e38", Row::toMaximum },
        { "", Row::inRange }, { "abc", Row::inRange }, { "0x10", Row::inRange }, { " 5", Row::inRange },
    };

    // Every parameter is tried with every text, each time on a fresh processor set to the known
    // values.
    for (const auto* id : parameterIds)
        for (const auto& row : rows)
        {
            SCOPED_TRACE (std::string (id) + " = \"" + row.text + "\"");
            TQ4RAudioProcessor p;
            setKnownValues (p);

            const auto blob = envelope (paramsDocument (param (id, row.text)));
            p.setStateInformation (blob.data(), (int) blob.size());

            EXPECT_EQ (parametersProblem (p), "");

            auto& param = parameter (p, id);
            const auto& range = param.getNormalisableRange();
            const float v = getParam (p, id);

            // The ratio's end snaps to its 0.01 interval, a hair below 8.
            if (row.outcome == Row::toDefault)
            {
                // The default is stored normalised, so it is converted to the parameter's own
                // units before comparing.
                EXPECT_NEAR (v, range.convertFrom0to1 (param.getDefaultValue()), 1.0e-5f);
            }
            else if (row.outcome == Row::toMinimum)
            {
                EXPECT_NEAR (v, range.start, 1.0e-5f);
            }
            else if (row.outcome == Row::toMaximum)
            {
                EXPECT_NEAR (v, range.end, 1.0e-5f);
            }

            // A block processed with the restored values stays finite.
            p.prepareToPlay (8000.0, 64); // a low rate keeps the 0.6 s calibration of each stage short
            juce::AudioBuffer<float> buffer (2, 64);
            juce::MidiBuffer midi;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                    buffer.setSample (c, i, 0.5f);

            // One block of constant 0.5 on both channels processed with the restored values. Both
            // the output and the published meters must stay finite.
            p.processBlock (buffer, midi);
            EXPECT_TRUE (allFinite (buffer));
            EXPECT_EQ (publishedValuesProblem (p), "");
        }
}

TEST (HostileState, SavedBlobsAreAlwaysAcceptedAgain)
{
    // Unknown children whose values grow when written back (every '"' becomes "&quot;") must
    // not make a saved state too large to restore.
    TQ4RAudioProcessor p;
    // Each child's single-quoted value holds 100 quotes. Once each quote becomes six characters,
    // 2000 children write back about 1.2 MB of quote entities alone.
    const std::string quotes (100, '"');
    const auto blob = envelope (paramsDocument (param ("MODE", "1.0") + repeat ("<u v='" + quotes + "'/>", 2000)));
    p.setStateInformation (blob.data(), (int) blob.size());

    const auto saved = saveState (p);
    TQ4RAudioProcessor again;
    again.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (saveState (again) == saved);
    // The rewritten state must stay within maxBlobBytes. Otherwise a state the processor saved
    // could be refused when restored.
    EXPECT_LE (saved.getSize(), (size_t) SafeStateReader::maxBlobBytes);
}

TEST (HostileState, FuzzSeedsAreRealBlobs)
{
    // The fuzzer's seed corpus must stay in the format the plug-in writes.
    const juce::File corpus (TQ4R_FUZZ_CORPUS_DIR);
    juce::MemoryBlock seed;
    // ASSERT ends the test here if the seed file is missing, since the comparisons below need it.
    ASSERT_TRUE (corpus.getChildFile ("default-state").loadFileAsData (seed));

    TQ4RAudioProcessor fresh;
    // The default-state seed must match, byte for byte, what a new instance saves.
    EXPECT_TRUE (saveState (fresh) == seed) << "a new instance no longer saves the default-state seed";

    for (const auto& file : corpus.findChildFiles (juce::File::findFiles, false))
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        TQ4RAudioProcessor p;
        setKnownValues (p);
        const auto before = saveState (p);
        juce::MemoryBlock blob;
        ASSERT_TRUE (file.loadFileAsData (blob));
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        // Every seed must change something from the known values. A seed that the restore ignored,
        // or one that matches those values exactly, fails here.
        EXPECT_FALSE (saveState (p) == before) << "the seed was not accepted";
        EXPECT_EQ (parametersProblem (p), "");
    }
}
