// The colours and the face the pictures share.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tq4r::analysis::plot
{
// The report and the character sheet share one look, so they read as a set.
inline const juce::Colour background { 0xff15181c };
inline const juce::Colour plotBackground { 0xff1d2127 };
inline const juce::Colour gridColour { 0xff343a43 };
inline const juce::Colour textColour { 0xffd8dde3 };
inline const juce::Colour dimTextColour { 0xff8f98a3 };

/** The framework's default sans-serif face; JUCE 8 deprecates the size-and-style constructor. */
inline juce::Font font (float height, bool bold = false)
{
    const int style = bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, style));
#else
    return juce::Font (height, style);
#endif
}
} // namespace tq4r::analysis::plot
