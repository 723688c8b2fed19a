// Helper of the real-window tests: offscreen panel snapshots, window captures compared with them, and
// the parameter values in the state the Standalone saved.
//
//   tq4r_window_check snapshot OUT.png [--bubble TITLE] [ID=VALUE ...]
//       the panel as the editor draws it offscreen for these plain parameter values; --bubble
//       presses the knob of that title, so that its value bubble shows as a hover or a drag shows it
//   tq4r_window_check locate WINDOW SNAPSHOT.png
//       prints "X Y", where the snapshot's panel lies in the window, if it lies there pixel for pixel
//       (to within rounding, see sameColour)
//   tq4r_window_check match WINDOW X,Y SNAPSHOT.png [--differs-in X,Y,W,H] [--keep FILE.png]
//       succeeds if the window shows the snapshot at X,Y pixel for pixel, except inside the given
//       rectangle of the panel, which must differ somewhere; --keep writes the capture
//   tq4r_window_check state SETTINGS_FILE
//       prints "ID VALUE" for each parameter of the plug-in state in the Standalone's settings
#include "EditorSnapshot.h"
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << message << std::endl;
    return 1;
}

int shiftOf (unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

/** The window's contents as the X server holds them, or an invalid image. */
juce::Image captureWindow (unsigned long windowId)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    juce::Image result;
    XWindowAttributes attributes {};

    if (XGetWindowAttributes (display, (Window) windowId, &attributes) != 0)
    {
        if (auto* image = XGetImage (display, (Window) windowId, 0, 0, (unsigned) attributes.width,
                                     (unsigned) attributes.height, AllPlanes, ZPixmap))
        {
            result = juce::Image (juce::Image::RGB, attributes.width, attributes.height, false);
            const int redShift = shiftOf (image->red_mask);
            const int greenShift = shiftOf (image->green_mask);
            const int blueShift = shiftOf (image->blue_mask);

            for (int y = 0; y < attributes.height; ++y)
            {
                for (int x = 0; x < attributes.width; ++x)
                {
                    const auto pixel = XGetPixel (image, x, y);
                    result.setPixelAt (x, y, juce::Colour ((juce::uint8) ((pixel & image->red_mask) >> redShift),
                                                           (juce::uint8) ((pixel & image->green_mask) >> greenShift),
                                                           (juce::uint8) ((pixel & image->blue_mask) >> blueShift)));
                }
            }

            XDestroyImage (image);
        }
    }

    XCloseDisplay (display);
    return result;
}

/** Equal to within two levels per channel: a control that repaints alone blends its art over the
    skin through another clip than a whole-panel paint does, which can round a channel differently.
    Anything a person could see (another frame, a mark, a bubble) differs by far more. */
bool sameColour (juce::Colour a, juce::Colour b)
{
    const auto near = [] (juce::uint8 x, juce::uint8 y) { return std::abs ((int) x - (int) y) <= 2; };
    return near (a.getRed(), b.getRed()) && near (a.getGreen(), b.getGreen()) && near (a.getBlue(), b.getBlue());
}

struct Difference
{
    int outside = 0;
    int inside = 0;
    juce::Rectangle<int> outsideArea; // where the differences outside the region lie
};

/** Counts the panel pixels that differ between the capture (with the panel at `at`) and the
    snapshot, separately inside and outside `region` (panel coordinates); every `step`th pixel
    of every `step`th row, and the outside count stops once it passes `enough`. */
Difference compare (const juce::Image::BitmapData& capture, juce::Point<int> at,
                    const juce::Image::BitmapData& snapshot, juce::Rectangle<int> region,
                    int step = 1, int enough = std::numeric_limits<int>::max())
{
    Difference d;

    for (int y = 0; y < snapshot.height && d.outside <= enough; y += step)
    {
        for (int x = 0; x < snapshot.width; x += step)
        {
            if (sameColour (capture.getPixelColour (at.x + x, at.y + y), snapshot.getPixelColour (x, y)))
                continue;

            if (region.contains (x, y))
            {
                ++d.inside;
            }
            else
            {
                ++d.outside;
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                d.outsideArea = d.outsideArea.isEmpty() ? pixel : d.outsideArea.getUnion (pixel);
            }
        }
    }

    return d;
}

std::optional<juce::Point<int>> locate (const juce::Image& capture, const juce::Image& snapshot)
{
    const juce::Image::BitmapData capturePixels (capture, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData snapshotPixels (snapshot, juce::Image::BitmapData::readOnly);

    // A sparse pass finds the candidate, the full pass confirms it.
    for (int y = 0; y + snapshot.getHeight() <= capture.getHeight(); ++y)
        for (int x = 0; x + snapshot.getWidth() <= capture.getWidth(); ++x)
            if (compare (capturePixels, { x, y }, snapshotPixels, {}, 7, 0).outside == 0
                && compare (capturePixels, { x, y }, snapshotPixels, {}).outside == 0)
                return juce::Point<int> { x, y };

    return std::nullopt;
}

juce::Image loadPng (const juce::String& path)
{
    return juce::ImageFileFormat::loadFrom (juce::File::getCurrentWorkingDirectory().getChildFile (path));
}

std::optional<juce::Rectangle<int>> parseRectangle (const juce::String& text)
{
    const auto parts = juce::StringArray::fromTokens (text, ",", "");
    if (parts.size() != 4)
        return std::nullopt;
    return juce::Rectangle<int> (parts[0].getIntValue(), parts[1].getIntValue(), parts[2].getIntValue(), parts[3].getIntValue());
}

/** Presses the knob with the given accessible title at its centre, as a mouse button would. */
void pressKnob (juce::AudioProcessorEditor& editor, const juce::String& title)
{
    for (auto* child : editor.getChildren())
    {
        if (auto* knob = dynamic_cast<juce::Slider*> (child); knob != nullptr && knob->getTitle() == title)
        {
            const auto centre = knob->getLocalBounds().getCentre().toFloat();
            const auto now = juce::Time::getCurrentTime();
            knob->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre,
                                               juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                               juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                               knob, knob, now, centre, now, 1, false));
        }
    }
}

int snapshotCommand (juce::StringArray args)
{
    TQ4RAudioProcessor processor;
    juce::String bubble;

    if (args[1] == "--bubble")
    {
        bubble = args[2];
        args.removeRange (1, 2);
    }

    for (int i = 1; i < args.size(); ++i)
    {
        const auto id = args[i].upToFirstOccurrenceOf ("=", false, false);
        auto* param = processor.apvts.getParameter (id);
        if (param == nullptr)
            return fail ("no parameter " + id);
        param->setValueNotifyingHost (param->convertTo0to1 (args[i].fromFirstOccurrenceOf ("=", false, false).getFloatValue()));
    }

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    const auto setUp = [&bubble] (juce::AudioProcessorEditor& editor)
    {
        if (bubble.isNotEmpty())
            pressKnob (editor, bubble);
    };

    return writeEditorSnapshot (processor, file, setUp) ? 0 : fail ("cannot write " + file.getFullPathName());
}

int locateCommand (const juce::StringArray& args)
{
    const auto capture = captureWindow ((unsigned long) args[0].getLargeIntValue());
    const auto snapshot = loadPng (args[1]);
    if (! capture.isValid() || ! snapshot.isValid())
        return fail ("no capture or no snapshot");

    if (const auto at = locate (capture, snapshot))
    {
        std::cout << at->x << " " << at->y << std::endl;
        return 0;
    }

    return fail ("the window does not show the snapshot anywhere");
}

int matchCommand (const juce::StringArray& args)
{
    const auto capture = captureWindow ((unsigned long) args[0].getLargeIntValue());
    const auto atParts = juce::StringArray::fromTokens (args[1], ",", "");
    const juce::Point<int> at (atParts[0].getIntValue(), atParts[1].getIntValue());
    const auto snapshot = loadPng (args[2]);
    if (! capture.isValid() || ! snapshot.isValid())
        return fail ("no capture or no snapshot");

    std::optional<juce::Rectangle<int>> region;

    for (int i = 3; i + 1 < args.size(); i += 2)
    {
        if (args[i] == "--differs-in")
        {
            region = parseRectangle (args[i + 1]);
            if (! region)
                return fail ("--differs-in expects X,Y,W,H");
        }
        else if (args[i] == "--keep")
        {
            // Written whole and then renamed, so a run stopped by its timeout leaves a readable file.
            const auto kept = juce::File::getCurrentWorkingDirectory().getChildFile (args[i + 1]);
            const juce::TemporaryFile temp (kept);
            {
                juce::FileOutputStream out (temp.getFile());
                if (out.openedOk())
                    juce::PNGImageFormat().writeImageToStream (capture, out);
            }
            temp.overwriteTargetFileWithTemporary();
        }
    }

    if (! capture.getBounds().contains (snapshot.getBounds() + at))
        return fail ("the panel at " + args[1] + " does not fit in the window");

    const juce::Image::BitmapData capturePixels (capture, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData snapshotPixels (snapshot, juce::Image::BitmapData::readOnly);
    const auto d = compare (capturePixels, at, snapshotPixels, region.value_or (juce::Rectangle<int>()));
    std::cout << d.outside << " pixels differ outside";
    if (d.outside > 0)
        std::cout << " (within x " << d.outsideArea.getX() << ".." << d.outsideArea.getRight() - 1
                  << ", y " << d.outsideArea.getY() << ".." << d.outsideArea.getBottom() - 1 << ")";
    std::cout << ", " << d.inside << " inside" << std::endl;
    return d.outside == 0 && (! region || d.inside > 0) ? 0 : 1;
}

int stateCommand (const juce::StringArray& args)
{
    const auto settings = juce::parseXML (juce::File::getCurrentWorkingDirectory().getChildFile (args[0]));
    if (settings == nullptr)
        return fail ("cannot read " + args[0]);

    juce::String encoded;
    for (auto* value : settings->getChildWithTagNameIterator ("VALUE"))
        if (value->getStringAttribute ("name") == "filterState")
            encoded = value->getStringAttribute ("val");

    juce::MemoryBlock state;
    if (encoded.isEmpty() || ! state.fromBase64Encoding (encoded))
        return fail ("no plug-in state in " + args[0]);

    // The plug-in reads its own state, as it does when the Standalone starts again.
    TQ4RAudioProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());

    for (auto* param : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            std::cout << ranged->getParameterID() << " "
                      << juce::String (ranged->convertFrom0to1 (ranged->getValue()), 4) << std::endl;

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    const auto command = args[0];
    args.remove (0);

    if (command == "snapshot" && args.size() >= 1)
        return snapshotCommand (args);
    if (command == "locate" && args.size() == 2)
        return locateCommand (args);
    if (command == "match" && args.size() >= 3)
        return matchCommand (args);
    if (command == "state" && args.size() == 1)
        return stateCommand (args);

    return fail ("usage: see the comment at the top of WindowCheck.cpp");
}
