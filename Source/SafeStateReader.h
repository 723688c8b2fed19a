#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <memory>

/** Reads the host's saved-state blob ("VC2!" envelope around one XML document) without trusting it.

    The framework's reader hands the text straight to its XML parser, which recurses once per
    nesting level (deep nesting overflows the stack), expands DTD entities recursively, may read
    a truncated multi-byte sequence past the end of the host's block, loops for ever on a
    processing instruction followed by text inside an element, and slows down
    quadratically with the number of distinct names. So the text is copied into a
    zero-terminated buffer of our own and checked before the parser sees it: valid UTF-8,
    a conservative XML subset (no DTD, no processing instruction inside an element, no attribute
    given twice, only the predefined and numeric character references),
    bounded nesting, element and attribute counts. Once parsed, no attribute may hold an
    exponent with more digits than the framework's number reader can count (its int overflows).
    Every blob that getStateInformation writes passes these checks; anything else that fails
    them is ignored, as an unparsable blob is.
*/
struct SafeStateReader
{
    static constexpr int maxBlobBytes = 1 << 20;   // a saved state is well under 1 KiB
    static constexpr int maxNestingDepth = 64;      // saved states nest two levels deep
    static constexpr int maxElements = 8192;
    static constexpr int maxAttributes = 16384;

    /** The document element of the blob, or null if the blob is unusable. Never reads past
        sizeInBytes. */
    static std::unique_ptr<juce::XmlElement> parse (const void* data, int sizeInBytes);

    /** True if the text is well-formed UTF-8 (no overlong forms, surrogates or code points
        above U+10FFFF, no truncated sequence at the end). */
    static bool isValidUtf8 (const char* text, size_t numBytes) noexcept;

    /** True if the document element of the zero-terminated text lies inside the subset of XML
        described above (no attribute given twice), within the nesting, element and attribute
        limits. */
    static bool hasSafeStructure (const char* text);

    /** True if the text has an 'e' or 'E', then an optional sign, then more than nine digits
        after any leading zeros: an exponent the framework's number reader cannot count. */
    static bool hasOverlongExponent (const juce::String& value) noexcept;

    /** True if any attribute of the document, at any depth, has such an exponent. */
    static bool hasOverlongExponent (const juce::XmlElement& document);

    /** True if the tree, written back as a blob, stays within maxBlobBytes with room for the
        parameters' own values; keeps every restored state savable and restorable again.
        Measured on the tree, not on the parsed XML: the framework's single-line writer passes a
        null pointer to strlen for an element with children that follows a text node, and a
        value tree has no text nodes. */
    static bool fitsWhenSaved (const juce::ValueTree& state);
};
