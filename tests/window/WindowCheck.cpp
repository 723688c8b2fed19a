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
//   tq4r_window_check events WINDOW
//       until it is stopped, prints every X event the program that owns the window receives (input,
//       focus, map, configure and expose), one line each with the X server's time, as it arrives
//   tq4r_window_check click WINDOW X,Y COUNT
//       moves the pointer to X,Y of the window and clicks the left button COUNT times, all sent to the
//       X server at once, so that the clicks are as close together as the server can make them
//       however the sender is scheduled (a double-click is one only within the framework's timeout)
//   tq4r_window_check autorepeat off
//       turns the display's key autorepeat off, so a key held down by a starved sender is not
//       repeated
#include "EditorSnapshot.h"
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>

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
const char* eventName (int type)
{
    switch (type)
    {
        case KeyPress: return "KeyPress";
        case KeyRelease: return "KeyRelease";
        case ButtonPress: return "ButtonPress";
        case ButtonRelease: return "ButtonRelease";
        case MotionNotify: return "MotionNotify";
        case EnterNotify: return "EnterNotify";
        case LeaveNotify: return "LeaveNotify";
        case FocusIn: return "FocusIn";
        case FocusOut: return "FocusOut";
        case Expose: return "Expose";
        case MapNotify: return "MapNotify";
        case UnmapNotify: return "UnmapNotify";
        case ReparentNotify: return "ReparentNotify";
        case ConfigureNotify: return "ConfigureNotify";
        default: return nullptr;
    }
}

/** One line per event the recorded client receives: the server's time when it was sent, the
    event, and what it carries. */
void printRecordedEvent (XPointer, XRecordInterceptData* data)
{
    if (data->category == XRecordFromServer && data->data_len * 4 >= sizeof (xEvent))
    {
        const auto& e = *reinterpret_cast<const xEvent*> (data->data);
        const int type = e.u.u.type & 0x7f;

        if (const auto* name = eventName (type))
        {
            std::cout << data->server_time << " " << name;

            switch (type)
            {
                case KeyPress:
                case KeyRelease:
                case ButtonPress:
                case ButtonRelease:
                case MotionNotify:
                case EnterNotify:
                case LeaveNotify:
                    std::cout << " detail " << (int) e.u.u.detail << " time " << e.u.keyButtonPointer.time << " at "
                              << e.u.keyButtonPointer.eventX << "," << e.u.keyButtonPointer.eventY << " state 0x"
                              << std::hex << e.u.keyButtonPointer.state << std::dec;
                    break;
                case FocusIn:
                case FocusOut:
                    std::cout << " window 0x" << std::hex << e.u.focus.window << std::dec << " mode "
                              << (int) e.u.focus.mode << " detail " << (int) e.u.u.detail;
                    break;
                case Expose:
                    std::cout << " " << e.u.expose.x << "," << e.u.expose.y << " " << e.u.expose.width << "x"
                              << e.u.expose.height << " more " << e.u.expose.count;
                    break;
                case ConfigureNotify:
                    std::cout << " " << e.u.configureNotify.x << "," << e.u.configureNotify.y << " "
                              << e.u.configureNotify.width << "x" << e.u.configureNotify.height;
                    break;
                default:
                    break;
            }

            std::cout << std::endl;
        }
    }

    XRecordFreeData (data);
}

int eventsCommand (const juce::StringArray& args)
{
    // The RECORD extension wants one connection to set the recording up and another to receive it.
    auto* control = XOpenDisplay (nullptr);
    auto* dataDisplay = XOpenDisplay (nullptr);
    int major = 0, minor = 0;
    if (control == nullptr || dataDisplay == nullptr || XRecordQueryVersion (control, &major, &minor) == 0)
        return fail ("the display has no RECORD extension");

    // The window stands for the client that created it.
    XRecordClientSpec client = (XRecordClientSpec) args[0].getLargeIntValue();
    auto* range = XRecordAllocRange();
    range->delivered_events.first = KeyPress;
    range->delivered_events.last = ConfigureNotify;
    const auto context = XRecordCreateContext (control, 0, &client, 1, &range, 1);
    XFree (range);
    if (context == 0)
        return fail ("cannot record the events of window " + args[0]);

    XSync (control, False);
    std::cout << "recording the events of the program that owns window " << args[0] << std::endl;
    XRecordEnableContext (dataDisplay, context, printRecordedEvent, nullptr);
    return 0;
}

int clickCommand (const juce::StringArray& args)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return fail ("no display");

    const auto window = (Window) args[0].getLargeIntValue();
    const auto at = juce::StringArray::fromTokens (args[1], ",", "");
    int rootX = 0, rootY = 0;
    Window child = 0;
    if (at.size() != 2
        || ! XTranslateCoordinates (display, window, DefaultRootWindow (display), at[0].getIntValue(), at[1].getIntValue(),
                                    &rootX, &rootY, &child))
        return fail ("cannot place " + args[1] + " in window " + args[0]);

    XTestFakeMotionEvent (display, DefaultScreen (display), rootX, rootY, CurrentTime);
    for (int i = 0; i < args[2].getIntValue(); ++i)
    {
        XTestFakeButtonEvent (display, Button1, True, CurrentTime);
        XTestFakeButtonEvent (display, Button1, False, CurrentTime);
    }

    XCloseDisplay (display); // flushes the requests and waits for the server to have read them
    return 0;
}

int autorepeatCommand (const juce::StringArray& args)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return fail ("no display");

    XKeyboardControl control {};
    control.auto_repeat_mode = args[0] == "off" ? AutoRepeatModeOff : AutoRepeatModeOn;
    XChangeKeyboardControl (display, KBAutoRepeatMode, &control);
    XCloseDisplay (display); // after a round trip, so the change is made when this returns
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
    if (command == "events" && args.size() == 1)
        return eventsCommand (args);
    if (command == "click" && args.size() == 3)
        return clickCommand (args);
    if (command == "autorepeat" && args.size() == 1)
        return autorepeatCommand (args);

    return fail ("usage: see the comment at the top of WindowCheck.cpp");
}
