// Watches the Standalone's audio device: keeps the input guard as the device type asks for it, and
// tells the user, in a message over a window that keeps working, when the saved device could not
// be opened or the running device stopped (a JACK server that quit).
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>

namespace juce
{
class StandalonePluginHolder;
}

namespace tq4r::standalone
{
class AudioDeviceWatch final : private juce::ChangeListener,
                               private juce::Value::Listener
{
public:
    /** Starts watching a holder whose devices the framework has just set up from savedSetup (the
        setup the settings held before the start, or nullptr); says at once if that setup could not
        be opened. Message thread only; the holder must outlive this. */
    AudioDeviceWatch (juce::StandalonePluginHolder& holder, const juce::XmlElement* savedSetup);
    ~AudioDeviceWatch() override;

    /** The user's input guard for devices other than JACK, which the settings keep: the holder's own
        value is that of the device in use, and is off on JACK whatever the user chose elsewhere. */
    bool isInputMutedOffJack() const noexcept { return mutedOffJack; }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void valueChanged (juce::Value&) override;

    void applyInputGuard();
    void reportStoppedDevice();
    static void showMessage (const juce::String& title, const juce::String& message);

    juce::StandalonePluginHolder& holder;
    juce::Value muteInput;
    bool mutedOffJack = true;
    bool applyingGuard = false;
    juce::String lastDeviceType;
};
} // namespace tq4r::standalone
