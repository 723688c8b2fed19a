// The framework's message thread inside an LV2 host: its own thread while only the plug-in runs,
// the host's UI thread (driven by the host's idle calls) while the panel is open.
#pragma once

#include <memory>

namespace tq4r::lv2
{
/** While any instance holds one, the framework's plug-in message thread runs (shared by all). */
class SharedMessageThread
{
public:
    SharedMessageThread();
    ~SharedMessageThread();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** While any panel holds one, the thread that created it is the framework's message thread, and
    dispatchPending() (from the host's idle call) delivers its messages; the plug-in's own message
    thread pauses meanwhile. Created, used and destroyed on the host's UI thread. */
class HostDrivenEventLoop
{
public:
    HostDrivenEventLoop();
    ~HostDrivenEventLoop();

    void dispatchPending();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace tq4r::lv2
