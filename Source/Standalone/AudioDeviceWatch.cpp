// Watches the Standalone's audio device: the input guard per device type, and a message when the
// saved device could not be opened or the running one stopped.
#include "AudioDeviceWatch.h"

#include "DeviceChoice.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace tq4r::standalone
{
namespace
{
juce::String describe (const juce::AudioIODevice* device)
{
    if (device == nullptr)
        return "no audio device";

    return device->getTypeName() + " (" + device->getName() + ")";
}
} // namespace

AudioDeviceWatch::AudioDeviceWatch (juce::StandalonePluginHolder& holderToWatch, juce::Component* owner)
    : holder (holderToWatch), messageOwner (owner)
{
    // The framework has just read the user's guard from the settings: the choice for devices other
    // than JACK, as it is kept there.
    muteInput.referTo (holder.getMuteInputValue());
    mutedOffJack = static_cast<bool> (muteInput.getValue());
    muteInput.addListener (this);

    lastDeviceType = holder.deviceManager.getCurrentAudioDeviceType();
    applyInputGuard();
    holder.deviceManager.addChangeListener (this);
}

void AudioDeviceWatch::reportAtStart (const juce::XmlElement* setupTried)
{
    const auto* device = holder.deviceManager.getCurrentAudioDevice();

    if (hasSavedDeviceSetup (setupTried))
    {
        const auto triedType = setupTried->getStringAttribute ("deviceType");

        if (device == nullptr || device->getTypeName() != triedType)
        {
            const auto what = triedType == jackTypeName ? juce::String ("The JACK server is not running")
                                                        : "The saved " + triedType + " device could not be opened";
            showMessage ("Audio device not available",
                         what + ", so the audio goes to " + describe (device)
                             + ".\n\nChoose a device in Options > Audio/MIDI Settings (start the JACK server first to use JACK).");
            return;
        }
    }

    // The device may have stopped between the holder opening it and this watch listening (a JACK
    // server that quit while the window was being built): its change message then went to no
    // listener, so its state is looked at once here, now that every later change reaches us.
    reportStoppedDevice();
}

AudioDeviceWatch::~AudioDeviceWatch()
{
    holder.deviceManager.removeChangeListener (this);
    muteInput.removeListener (this);
}

void AudioDeviceWatch::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto type = holder.deviceManager.getCurrentAudioDeviceType();

    if (type != lastDeviceType)
    {
        lastDeviceType = type;
        applyInputGuard();
    }

    reportStoppedDevice();
}

void AudioDeviceWatch::valueChanged (juce::Value&)
{
    // The user's own change in the settings dialog; on JACK it holds for this session only.
    if (! applyingGuard && lastDeviceType != jackTypeName)
        mutedOffJack = static_cast<bool> (muteInput.getValue());
}

void AudioDeviceWatch::applyInputGuard()
{
    const juce::ScopedValueSetter<bool> applying (applyingGuard, true);
    muteInput.setValue (inputMutedOn (lastDeviceType, mutedOffJack));
}

void AudioDeviceWatch::reportStoppedDevice()
{
    // The device manager broadcasts a change whenever its device stops. One it did not stop itself
    // (it would have closed it or started it again before this message arrives) stopped on its own:
    // a JACK server that quit takes its clients with it. The user is told once.
    auto* device = holder.deviceManager.getCurrentAudioDevice();

    if (device == nullptr || device->isPlaying() || device == stoppedDevice)
        return;

    stoppedDevice = device;
    showMessage ("Audio device stopped",
                 "The audio device " + describe (device) + " stopped"
                     + (device->getTypeName() == jackTypeName ? juce::String (": the JACK server has quit") : juce::String())
                     + ".\n\nChoose a device in Options > Audio/MIDI Settings (start the JACK server again first to use JACK).");

    // The dead device is closed, so that choosing the same device again in the settings opens a new
    // one; but only once the thread that stopped it has finished with it, which it has when the
    // device no longer calls itself open: that is the last thing it does.
    startTimer (100);
}

void AudioDeviceWatch::timerCallback()
{
    auto& devices = holder.deviceManager;
    auto* device = devices.getCurrentAudioDevice();

    if (device == stoppedDevice && device->isOpen())
        return;

    // Either the thread is done with it, or the user has already chosen another device.
    stopTimer();
    const auto stillCurrent = device == stoppedDevice;
    stoppedDevice = nullptr;

    if (stillCurrent)
        devices.closeAudioDevice();
}

void AudioDeviceWatch::showMessage (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (title)
                                      .withMessage (message)
                                      .withButton ("OK")
                                      .withAssociatedComponent (messageOwner),
                                  nullptr);
}
} // namespace tq4r::standalone
