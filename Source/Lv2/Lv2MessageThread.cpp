// The framework's message thread inside an LV2 host, through the framework's own plug-in classes.
// The X11 headers they need stay inside this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>

#if JUCE_MAJOR_VERSION >= 8
 #include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>
namespace juce_message_thread = juce::detail;
#else
 #include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
namespace juce_message_thread = juce;
#endif

#include "Lv2MessageThread.h"

namespace tq4r::lv2
{
struct SharedMessageThread::Impl
{
    juce::SharedResourcePointer<juce_message_thread::MessageThread> thread;
};

SharedMessageThread::SharedMessageThread() : impl (std::make_unique<Impl>()) {}
SharedMessageThread::~SharedMessageThread() = default;

struct HostDrivenEventLoop::Impl
{
    juce::SharedResourcePointer<juce_message_thread::HostDrivenEventLoop> loop;
};

HostDrivenEventLoop::HostDrivenEventLoop() : impl (std::make_unique<Impl>()) {}
HostDrivenEventLoop::~HostDrivenEventLoop() = default;

void HostDrivenEventLoop::dispatchPending()
{
    impl->loop->processPendingEvents();
}
} // namespace tq4r::lv2
