// The pictures and data in docs/ are what this build draws: scripts/docs-pictures.sh is run into a
// temporary folder and what it draws is compared with the files in docs/: the data digit for digit,
// the pictures pixel for pixel in the default build (Debian's JUCE 7), which draws them. JUCE 8
// lays out and smooths text differently, so against it the pictures need only have their sizes.

#include "RenderTestHelpers.h"

#include <juce_graphics/juce_graphics.h>

namespace tq4r::render::test
{
namespace
{
const juce::File docsDir = juce::File (TQ4R_SOURCE_DIR).getChildFile ("docs");
constexpr bool drawsTheDocs = JUCE_MAJOR_VERSION == 7;

/** How many pixels differ in any channel, or -1 when the sizes differ. */
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return -1;

    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (da.getPixelColour (x, y) != db.getPixelColour (x, y))
                ++count;

    return count;
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.png;*.csv"))
        names.add (f.getFileName());

    names.sort (false);
    return names;
}
} // namespace

TEST_F (RenderTest, DocsPicturesAreWhatThisBuildDraws)
{
    juce::ChildProcess script;
    ASSERT_TRUE (script.start (juce::StringArray { "bash", juce::File (TQ4R_SOURCE_DIR).getChildFile ("scripts/docs-pictures.sh").getFullPathName(),
                                                   "--renderer", TQ4R_RENDER_BINARY, dir.getFullPathName() }));
    const auto output = script.readAllProcessOutput();
    ASSERT_EQ (script.getExitCode(), 0u) << output;

    // Every picture and data file in docs/ is drawn by the script, and nothing else is.
    EXPECT_EQ (namesIn (dir).joinIntoString (" "), namesIn (docsDir).joinIntoString (" "));

    for (const auto& name : namesIn (docsDir))
    {
        const auto drawn = dir.getChildFile (name);
        const auto shown = docsDir.getChildFile (name);

        if (name.endsWith (".csv"))
        {
            juce::StringArray drawnLines, shownLines;
            drawnLines.addLines (drawn.loadFileAsString());
            shownLines.addLines (shown.loadFileAsString());
            int line = 0;

            while (line < drawnLines.size() && line < shownLines.size() && drawnLines[line] == shownLines[line])
                ++line;

            EXPECT_TRUE (line == drawnLines.size() && line == shownLines.size())
                << "docs/" << name << " is not what this build measures (line " << line + 1 << ": \""
                << shownLines[line] << "\", measured \"" << drawnLines[line] << "\"): run bash scripts/docs-pictures.sh";
            continue;
        }

        const auto drawnImage = juce::ImageFileFormat::loadFrom (drawn);
        const auto shownImage = juce::ImageFileFormat::loadFrom (shown);
        ASSERT_TRUE (drawnImage.isValid() && shownImage.isValid()) << name;

        if (! drawsTheDocs)
        {
            EXPECT_EQ (drawnImage.getBounds(), shownImage.getBounds()) << name;
            continue;
        }

        EXPECT_EQ (differingPixels (drawnImage, shownImage), 0)
            << "docs/" << name << " is not what this build draws (-1: another size): run bash scripts/docs-pictures.sh";
    }
}
} // namespace tq4r::render::test
