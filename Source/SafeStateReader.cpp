#include "SafeStateReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace
{
constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!"

bool isNameChar (char c) noexcept
{
    // The framework's XML names in ASCII; other characters are refused rather than guessed at.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || c == '_' || c == ':' || c == '.' || c == '-';
}

bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool startsWith (const char* p, const char* prefix) noexcept
{
    return std::strncmp (p, prefix, std::strlen (prefix)) == 0;
}

const char* skipPast (const char* p, const char* terminator) noexcept
{
    const char* found = std::strstr (p, terminator);
    return found != nullptr ? found + std::strlen (terminator) : nullptr;
}

/** After the '&' of a reference: one of the five predefined entities, or a decimal or hex
    reference to a character the framework can hold (not zero, a surrogate or beyond U+10FFFF).
    Returns the position after the ';', or null. Named entities would need a DTD, which is
    refused, and the parser would pass unknown ones through as text. */
const char* skipReference (const char* p) noexcept
{
    ++p;

    for (const char* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        if (startsWith (p, name))
            return p + std::strlen (name);

    if (*p++ != '#')
        return nullptr;

    const bool hex = *p == 'x';

    if (hex)
        ++p;

    juce::uint32 value = 0;
    int numDigits = 0;

    for (;; ++p)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p);

        if (digit < 0 || (! hex && digit > 9))
            break;

        if (++numDigits > (hex ? 6 : 7))
            return nullptr;

        value = value * (hex ? 16u : 10u) + (juce::uint32) digit;
    }

    if (numDigits == 0 || *p != ';' || value == 0 || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff)
        return nullptr;

    return p + 1;
}
} // namespace

bool SafeStateReader::isValidUtf8 (const char* text, size_t numBytes) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*> (text);
    size_t i = 0;

    while (i < numBytes)
    {
        const unsigned char c = s[i];

        if (c < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;
        juce::uint32 codePoint = 0, minimum = 0;

        if ((c & 0xe0) == 0xc0)      { extra = 1; codePoint = c & 0x1fu; minimum = 0x80; }
        else if ((c & 0xf0) == 0xe0) { extra = 2; codePoint = c & 0x0fu; minimum = 0x800; }
        else if ((c & 0xf8) == 0xf0) { extra = 3; codePoint = c & 0x07u; minimum = 0x10000; }
        else return false;

        if (numBytes - i <= (size_t) extra)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char cc = s[i + (size_t) k];

            if ((cc & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (cc & 0x3fu);
        }

        if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += (size_t) extra + 1;
    }

    return true;
}

bool SafeStateReader::hasSafeStructure (const char* p)
{
    // Before the document element: whitespace, the declaration, processing instructions and
    // comments. A DOCTYPE (and with it every entity definition) is refused.
    for (;;)
    {
        while (isSpace (*p))
            ++p;

        if (startsWith (p, "<?"))
            p = skipPast (p + 2, "?>");
        else if (startsWith (p, "<!--"))
            p = skipPast (p + 4, "-->");
        else
            break;

        if (p == nullptr)
            return false;
    }

    if (*p != '<' || ! isNameChar (p[1]))
        return false;

    int depth = 0, numElements = 0, numAttributes = 0;

    // An attribute given twice is not XML; the parser keeps both, the value tree reads the first
    // and a save writes the last, so such a blob would not survive its own save.
    std::vector<std::string_view> attributeNames;

    for (;;)
    {
        // A start tag; p is at its '<'.
        ++p;

        while (isNameChar (*p))
            ++p;

        if (++numElements > maxElements)
            return false;

        bool opens = false;
        attributeNames.clear();

        for (;;)
        {
            const char* beforeSpace = p;

            while (isSpace (*p))
                ++p;

            if (p[0] == '/' && p[1] == '>')
            {
                p += 2;
                break;
            }

            if (*p == '>')
            {
                ++p;
                opens = true;
                break;
            }

            if (p == beforeSpace || ! isNameChar (*p))
                return false;

            const char* nameStart = p;

            while (isNameChar (*p))
                ++p;

            attributeNames.emplace_back (nameStart, (size_t) (p - nameStart));

            while (isSpace (*p))
                ++p;

            if (*p++ != '=')
                return false;

            while (isSpace (*p))
                ++p;

            const char quote = *p++;

            if (quote != '"' && quote != '\'')
                return false;

            while (*p != quote)
            {
                if (*p == 0 || *p == '<')
                    return false;

                p = *p == '&' ? skipReference (p) : p + 1;

                if (p == nullptr)
                    return false;
            }

            ++p;

            if (++numAttributes > maxAttributes)
                return false;
        }

        std::sort (attributeNames.begin(), attributeNames.end());

        if (std::adjacent_find (attributeNames.begin(), attributeNames.end()) != attributeNames.end())
            return false;

        if (opens)
        {
            if (++depth > maxNestingDepth)
                return false;
        }
        else if (depth == 0)
        {
            return true; // the parser reads nothing after the document element
        }

        // Content, up to the next start tag.
        for (;;)
        {
            if (*p == 0)
                return false;

            if (*p == '&')
            {
                if ((p = skipReference (p)) == nullptr)
                    return false;

                continue;
            }

            if (*p != '<')
            {
                ++p;
                continue;
            }

            // No processing instruction in content: the parser skips one, finds text, steps
            // back to before it and skips it again, for ever.
            if (startsWith (p, "<!--"))
                p = skipPast (p + 4, "-->");
            else if (startsWith (p, "<![CDATA["))
                p = skipPast (p + 9, "]]>");
            else if (p[1] == '/')
            {
                // The parser closes the innermost element at any end tag, whatever its name.
                if ((p = std::strchr (p, '>')) == nullptr)
                    return false;

                ++p;

                if (--depth == 0)
                    return true;

                continue;
            }
            else if (isNameChar (p[1]))
                break;
            else
                return false;

            if (p == nullptr)
                return false;
        }
    }
}

std::unique_ptr<juce::XmlElement> SafeStateReader::parse (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9 || sizeInBytes > maxBlobBytes)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return {};

    const auto textLength = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (textLength <= 0)
        return {};

    // Our own zero-terminated copy: the parser then never reads beyond the host's block, and a
    // zero byte ends the text early, as it always has.
    const char* text = bytes + 8;
    const auto available = std::min ((size_t) textLength, (size_t) sizeInBytes - 8);
    const auto length = (size_t) (std::find (text, text + available, '\0') - text);

    std::vector<char> copy (length + 1, '\0');
    std::memcpy (copy.data(), text, length);

    if (! isValidUtf8 (copy.data(), length) || ! hasSafeStructure (copy.data()))
        return {};

    auto document = juce::parseXML (juce::String (juce::CharPointer_UTF8 (copy.data())));

    if (document == nullptr || hasOverlongExponent (*document))
        return {};

    return document;
}

bool SafeStateReader::hasOverlongExponent (const juce::String& value) noexcept
{
    // The framework's number reader gathers an exponent's digits in an int without a bound, so
    // "1e9999999999" overflows it (undefined behaviour) wherever the text is read as a number.
    // Nine significant digits still fit, with room for what it adds for long mantissas.
    constexpr int maxExponentDigits = 9;

    for (auto p = value.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c != 'e' && c != 'E')
            continue;

        auto digits = p;

        if (*digits == '+' || *digits == '-')
            ++digits;

        while (*digits == '0')
            ++digits;

        int count = 0;

        while (*digits >= '0' && *digits <= '9' && count <= maxExponentDigits)
        {
            ++digits;
            ++count;
        }

        if (count > maxExponentDigits)
            return true;
    }

    return false;
}

bool SafeStateReader::hasOverlongExponent (const juce::XmlElement& document)
{
    std::vector<const juce::XmlElement*> pending { &document };

    while (! pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();

        for (int i = 0; i < element->getNumAttributes(); ++i)
            if (hasOverlongExponent (element->getAttributeValue (i)))
                return true;

        for (const auto* child : element->getChildIterator())
            pending.push_back (child);
    }

    return false;
}

bool SafeStateReader::fitsWhenSaved (const juce::ValueTree& state)
{
    // The envelope adds 9 bytes; the parameters may add a "value" each and a child of their
    // own when the restored tree lacks one.
    constexpr size_t roomForParameters = 4096;
    const auto xml = state.createXml();

    if (xml == nullptr)
        return false;

    const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine());
    return text.getNumBytesAsUTF8() + 9 + roomForParameters <= (size_t) maxBlobBytes;
}
