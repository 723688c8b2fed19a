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

AudioDeviceWatch::AudioDeviceWatch (juce::StandalonePluginHolder& holderToWatch,
                                    const juce::XmlElement* savedSetup)
    : holder (holderToWatch)
{
    // The framework has just read the user's guard from the settings: the choice for devices other
    // than JACK, as it is kept there.
    muteInput.referTo (holder.getMuteInputValue());
    mutedOffJack = static_cast<bool> (muteInput.getValue());
    muteInput.addListener (this);

    auto& devices = holder.deviceManager;
    lastDeviceType = devices.getCurrentAudioDeviceType();
    applyInputGuard();
    devices.addChangeListener (this);

    if (hasSavedDeviceSetup (savedSetup))
    {
        const auto savedType = savedSetup->getStringAttribute ("deviceType");
        const auto* device = devices.getCurrentAudioDevice();

        if (device == nullptr || device->getTypeName() != savedType)
        {
            const auto what = savedType == jackTypeName ? juce::String ("The JACK server is not running")
                                                        : "The saved " + savedType + " device could not be opened";
            showMessage ("Audio device not available",
                         what + ", so the audio goes to " + describe (device)
                             + ".\n\nChoose a device in Options > Audio/MIDI Settings (start the JACK server first to use JACK).");
        }
    }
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
    // a JACK server that quit takes its clients with it. The dead device is closed, so that the
    // settings dialog offers a fresh choice, and the user is told once.
    auto& devices = holder.deviceManager;
    auto* device = devices.getCurrentAudioDevice();

    if (device == nullptr || device->isPlaying())
        return;

    const auto what = describe (device);
    const auto wasJack = device->getTypeName() == jackTypeName;
    devices.closeAudioDevice();

    showMessage ("Audio device stopped",
                 "The audio device " + what + " stopped"
                     + (wasJack ? juce::String (": the JACK server has quit") : juce::String())
                     + ".\n\nChoose a device in Options > Audio/MIDI Settings (start the JACK server again first to use JACK).");
}

void AudioDeviceWatch::showMessage (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (title)
                                      .withMessage (message)
                                      .withButton ("OK"),
                                  nullptr);
}
} // namespace tq4r::standalone
