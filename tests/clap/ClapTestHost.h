#pragma once

// A small CLAP host written against the plain C API, for testing the built .clap the way a CLAP
// host would drive it: the main thread does everything the CLAP thread rules give to the main
// thread (and plays the host's event loop, serving the plug-in's timers, file descriptors and
// callback requests), while processing runs on a separate audio thread.

#include <clap/clap.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tq4r::clap_test
{
// The .clap opened with dlopen, its entry initialised once for the whole run.
class ClapLibrary
{
public:
    static ClapLibrary& get();

    // The .clap under test: the built one, or the one TQ4R_HOST_TEST_CLAP names (an unpacked package).
    static std::string pluginPath();

    // Empty when the library loaded and its entry initialised; otherwise what went wrong.
    const std::string& loadError() const noexcept { return error; }
    const clap_plugin_entry* entry() const noexcept { return pluginEntry; }
    const clap_plugin_factory* factory() const noexcept { return pluginFactory; }

    // Deinitialises the entry and unloads the library; called once at the end of the run.
    void unload();

private:
    ClapLibrary();

    void* handle = nullptr;
    const clap_plugin_entry* pluginEntry = nullptr;
    const clap_plugin_factory* pluginFactory = nullptr;
    std::string error;
};

struct ParamChange
{
    clap_id id;
    double value;
    void* cookie;
};

// One plug-in instance with a host of its own, so that what the plug-in registers (timers, file
// descriptors) and asks for (restart, callback, flush) is seen per instance.
class ClapInstance
{
public:
    ClapInstance();
    ~ClapInstance();

    ClapInstance (const ClapInstance&) = delete;
    ClapInstance& operator= (const ClapInstance&) = delete;

    bool isValid() const noexcept { return plugin != nullptr; }
    const clap_plugin* get() const noexcept { return plugin; }

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

    const clap_plugin_params* params() const { return extension<clap_plugin_params> (CLAP_EXT_PARAMS); }
    const clap_plugin_state* state() const { return extension<clap_plugin_state> (CLAP_EXT_STATE); }
    const clap_plugin_latency* latency() const { return extension<clap_plugin_latency> (CLAP_EXT_LATENCY); }
    const clap_plugin_gui* gui() const { return extension<clap_plugin_gui> (CLAP_EXT_GUI); }

    bool activate (double sampleRate, uint32_t maxFrames);
    void deactivate();
    bool isActive() const noexcept { return active; }

    // Deactivates and activates again when the plug-in asked for a restart, as a host does.
    bool serviceRestartRequest();

    // The parameter's info by its index, with its cookie; the id is CLAP_INVALID_ID on failure.
    clap_param_info paramInfo (uint32_t index) const;
    double paramValue (clap_id id) const;
    std::vector<double> allParamValues() const;

    // Sends parameter values through params.flush, as a host does while the plug-in is not processing.
    void flushParams (const std::vector<ParamChange>& changes);

    // Runs stereo audio in place through process() on an audio thread, in blocks of blockSize,
    // with `changes` delivered as parameter events at the start of the first block.
    bool process (std::vector<float>& left, std::vector<float>& right, int blockSize,
                  const std::vector<ParamChange>& changes = {});

    std::vector<uint8_t> saveState() const;
    // Loads `bytes` through a stream that delivers at most chunkSize bytes a read, then fails if
    // failAtEnd is set (instead of reporting the end).
    bool loadState (const std::vector<uint8_t>& bytes, size_t chunkSize = 4096, bool failAtEnd = false);

    // One turn of the host's event loop on the main thread: due callbacks, timers and ready fds.
    void idle();
    void idleFor (int milliseconds);
    bool idleUntil (const std::function<bool()>& done, int timeoutMs = 5000);

    size_t registeredTimerCount() const { return timers.size(); }
    size_t registeredFdCount() const { return fds.size(); }
    bool restartRequested() const noexcept { return restartRequest.load(); }
    int latencyChangedCalls() const noexcept { return latencyChanged; }
    int mainThreadViolations() const noexcept { return wrongThreadCalls.load(); }

    // Destroys the plug-in now (deactivating it first); the host's registrations are checked
    // by the caller through registeredTimerCount and registeredFdCount.
    void destroy();

private:
    static ClapInstance& from (const clap_host* host);
    void checkMainThread();

    clap_host host {};
    clap_host_thread_check threadCheck {};
    clap_host_timer_support timerSupport {};
    clap_host_posix_fd_support fdSupport {};
    clap_host_latency hostLatency {};
    clap_host_params hostParams {};
    clap_host_state hostState {};
    clap_host_log hostLog {};
    clap_host_gui hostGui {};
    clap_host_audio_ports hostAudioPorts {};

    const clap_plugin* plugin = nullptr;
    bool active = false;
    double activeSampleRate = 0.0;
    uint32_t activeMaxFrames = 0;

    std::thread::id mainThread;
    std::atomic<std::thread::id> audioThread {};
    std::atomic<bool> restartRequest { false }, callbackRequest { false }, flushRequest { false };
    std::atomic<int> wrongThreadCalls { 0 };
    int latencyChanged = 0;

    struct Timer
    {
        uint32_t periodMs;
        std::chrono::steady_clock::time_point due;
    };
    std::map<clap_id, Timer> timers;
    clap_id nextTimerId = 1;
    std::map<int, clap_posix_fd_flags_t> fds;
};

} // namespace tq4r::clap_test
