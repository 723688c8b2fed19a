// The Standalone application: the framework's window around the plug-in, which starts on JACK when a
// JACK server runs and nothing was saved, keeps the input guard per device type, and says when its
// audio device is missing or stops.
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
/** Names the clients of a running JACK server offers as devices; empty without a server. */
struct JackClients
{
    juce::StringArray inputs, outputs;
};

JackClients scanJackClients()
{
    JackClients clients;

    if (std::unique_ptr<juce::AudioIODeviceType> jack { juce::AudioIODeviceType::createAudioIODeviceType_JACK() })
    {
        // The framework opens its client without starting a server, so this returns at once when
        // none runs.
        jack->scanForDevices();
        clients.inputs = jack->getDeviceNames (true);
        clients.outputs = jack->getDeviceNames (false);
    }

    return clients;
}

class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        // Where the framework's own Standalone keeps its settings, so that they carry over.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
       #endif
        properties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        auto* settings = properties.getUserSettings();
        auto setup = settings->getXmlValue ("audioSetup");

        // A saved choice wins; without one, a running JACK server does. The framework saves the
        // setup it was given when it quits, so that start is remembered as any choice would be.
        if (! hasSavedDeviceSetup (setup.get()))
        {
            const auto jack = scanJackClients();
            setup = firstStartJackSetup (jack.inputs, jack.outputs);

            if (setup != nullptr)
                settings->setValue ("audioSetup", setup.get());
        }

        const auto colour = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);

        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            holderAlone = std::make_unique<juce::StandalonePluginHolder> (settings, false);
        else
            window = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(), colour, settings, false);

        // The guard is set before the window shows, so that its notice bar never flashes up.
        watch = std::make_unique<AudioDeviceWatch> (holder(), window.get());

        if (window != nullptr)
            window->setVisible (true);

        watch->reportAtStart (setup.get());
    }

    void shutdown() override
    {
        const auto mutedOffJack = watch->isInputMutedOffJack();
        watch = nullptr;
        window = nullptr;
        holderAlone = nullptr;

        // The framework has just saved the guard of the device in use; keep the user's own instead.
        auto* settings = properties.getUserSettings();
        settings->setValue ("shouldMuteInput", mutedOffJack);
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        holder().savePluginState();

        // Dismissed dialogs go on the next message loop turns; quit once none is left.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }

        quit();
    }

private:
    juce::StandalonePluginHolder& holder() const
    {
        return window != nullptr ? *window->pluginHolder : *holderAlone;
    }

    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> holderAlone;
    std::unique_ptr<AudioDeviceWatch> watch;
};
} // namespace
} // namespace tq4r::standalone

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new tq4r::standalone::StandaloneApp();
}
