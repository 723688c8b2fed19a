// Watches the Standalone's audio device: keeps the input guard as the device type asks for it, and
// tells the user, in a message over a window that keeps working, when the saved device could not
// be opened or the running device stopped (a JACK server that quit).
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>

namespace juce
{
class StandalonePluginHolder;
class Component;
}

namespace tq4r::standalone
{
class AudioDeviceWatch final : private juce::ChangeListener,
                               private juce::Value::Listener,
                               private juce::Timer
{
public:
    /** Starts watching a holder whose devices the framework has just set up, and sets its input
        guard for the device it opened. Messages are centred on messageOwner (the window, or nullptr
        for the screen). Message thread only; the holder and the owner must outlive this. */
    AudioDeviceWatch (juce::StandalonePluginHolder& holder, juce::Component* messageOwner);
    ~AudioDeviceWatch() override;

    /** Says so if the holder could not open setupTried (the setup it was started with, saved or
        chosen at this start; nullptr for the framework's default), or if the device it opened has
        already stopped. Call once the window shows, so that the message comes up above it. */
    void reportAtStart (const juce::XmlElement* setupTried);

    /** The user's input guard for devices other than JACK, which the settings keep: the holder's own
        value is that of the device in use, and is off on JACK whatever the user chose elsewhere. */
    bool isInputMutedOffJack() const noexcept { return mutedOffJack; }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void valueChanged (juce::Value&) override;
    void timerCallback() override;

    void applyInputGuard();
    void reportStoppedDevice();
    void showMessage (const juce::String& title, const juce::String& message);

    juce::StandalonePluginHolder& holder;
    juce::Component* messageOwner;
    juce::Value muteInput;
    bool mutedOffJack = true;
    bool applyingGuard = false;
    juce::String lastDeviceType;
    juce::AudioIODevice* stoppedDevice = nullptr;
};
} // namespace tq4r::standalone
