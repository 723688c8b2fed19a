// The LV2 plug-in's panel: the processor's own editor embedded in the host's window, which tells
// the host of every change made on it through the UI's port protocol, and follows the host's.
#pragma once

#include "Lv2MessageThread.h"
#include "Lv2Plugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <lv2/ui/ui.h>

#include <optional>
#include <vector>

namespace tq4r::lv2
{
/** The panel of one plug-in instance, which it reaches through the host's instance access (the
    meters read the processor's levels directly, as they do in every format).

    The host holds each parameter's value in its control port, and the panel keeps the value it
    last heard from or wrote to each port. A change on the panel is written to its port (inside a
    touch, when the host offers one); a port event moves the panel. Neither is passed back the way
    it came, because both sides then agree: no echo. Everything here runs on the host's UI thread,
    which is the framework's message thread while any panel is open.
*/
class Ui : public juce::Component,
           private juce::AudioProcessorListener,
           private juce::ComponentListener
{
public:
    Ui (Plugin& plugin, LV2UI_Write_Function write, LV2UI_Controller controller, void* parentWindow,
        const LV2UI_Resize* resize, const LV2UI_Touch* touch, std::optional<float> scaleFactor);
    ~Ui() override;

    void* nativeWindow() const { return getWindowHandle(); }

    /** A control port's value from the host. */
    void portEvent (uint32_t portIndex, uint32_t bufferSize, uint32_t format, const void* buffer);

    /** The host's idle call: delivers the framework's messages, and any change the processor took
        from elsewhere (a restored state) to the host. */
    void idle();

    void paint (juce::Graphics& g) override;

private:
    struct PortState
    {
        juce::RangedAudioParameter* parameter = nullptr;
        size_t parameterNumber = 0;
        uint32_t portIndex = 0;
        bool heardFromHost = false;
        float hostValue = 0.0f;       // the value the host's port holds, as far as the panel knows
        float processorValue = 0.0f;  // the processor's value at the last look
    };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override;

    PortState* stateForParameter (int parameterIndex) noexcept;
    static float plainValue (const juce::RangedAudioParameter& parameter) noexcept;
    void tellHost (PortState& state);
    void fitEditor();

    // Constructed first and destroyed last: the editor lives on the framework's message thread.
    HostDrivenEventLoop eventLoop;
    Plugin& plugin;
    LV2UI_Write_Function writeFunction;
    LV2UI_Controller controller;
    const LV2UI_Resize* resizeFeature;
    const LV2UI_Touch* touchFeature;
    std::vector<PortState> ports;
    bool applyingHostValue = false;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    JUCE_DECLARE_NON_COPYABLE (Ui)
};
} // namespace tq4r::lv2
