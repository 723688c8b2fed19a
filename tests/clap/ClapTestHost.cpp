/*
 * A small CLAP host for tests: ClapLibrary loads the plug-in binary once per process and keeps its
 * factory, and ClapInstance creates one plug-in against its own clap_host whose host_data points
 * back to the instance, so the static callbacks reach its state through from(). The host's
 * extension tables record timers, descriptors, latency changes and flush, restart and callback
 * requests, and count calls made off the constructing thread; idle() then services these on the
 * calling thread. Parameter changes go through InputEvents into flush or the first block of
 * process, and state passes through the ByteWriter and ByteReader streams. Each process call runs
 * on its own thread, which the thread check reports as the audio thread while it runs.
 */
#include "ClapTestHost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>

namespace tq4r::clap_test
{
namespace
{
// Parameter events for one call of process() or params.flush.
struct InputEvents
{
    std::vector<clap_event_param_value> events;
    // The list's ctx points at this object, so a copy would still read the original's events.
    clap_input_events list { this, &size, &get };

    // Each change becomes one parameter-value event at time 0; note id, port, channel and key are
    // set to -1, the CLAP wildcard for all.
    explicit InputEvents (const std::vector<ParamChange>& changes)
    {
        for (const auto& change : changes)
        {
            clap_event_param_value event {};
            event.header.size = sizeof (event);
            event.header.time = 0;
            event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
            event.header.type = CLAP_EVENT_PARAM_VALUE;
            event.header.flags = 0;
            event.param_id = change.id;
            event.cookie = change.cookie;
            event.note_id = -1;
            event.port_index = -1;
            event.channel = -1;
            event.key = -1;
            event.value = change.value;
            events.push_back (event);
        }
    }

    static uint32_t size (const clap_input_events* list) { return (uint32_t) static_cast<InputEvents*> (list->ctx)->events.size(); }

    static const clap_event_header* get (const clap_input_events* list, uint32_t index)
    {
        auto& events = static_cast<InputEvents*> (list->ctx)->events;
        // An index past the end yields null instead of reading beyond the vector.
        return index < events.size() ? &events[index].header : nullptr;
    }
};

// The plug-in's outgoing events (parameter values it reports back) are accepted and dropped.
const clap_output_events discardingOutput { nullptr, [] (const clap_output_events*, const clap_event_header*) { return true; } };

struct ByteWriter
{
    std::vector<uint8_t> bytes;
    clap_ostream stream { this, &write };

    // Appends each write whole and reports all of it as written.
    static int64_t write (const clap_ostream* stream, const void* buffer, uint64_t size)
    {
        auto& bytes = static_cast<ByteWriter*> (stream->ctx)->bytes;
        const auto* data = static_cast<const uint8_t*> (buffer);
        bytes.insert (bytes.end(), data, data + size);
        return (int64_t) size;
    }
};

// Holds the bytes by reference, so they must outlive the reader; each read delivers at most
// chunkSize bytes.
struct ByteReader
{
    const std::vector<uint8_t>& bytes;
    size_t chunkSize;
    bool failAtEnd;
    size_t position = 0;
    clap_istream stream { this, &read };

    static int64_t read (const clap_istream* stream, void* buffer, uint64_t size)
    {
        auto& self = *static_cast<ByteReader*> (stream->ctx);
        // With 20 bytes and a chunk size of 7, successive reads return 7, 7 and 6 bytes, then the
        // end result below.
        const auto left = self.bytes.size() - self.position;

        if (left == 0)
            return self.failAtEnd ? -1 : 0;

        const auto n = std::min ({ (size_t) size, left, self.chunkSize });
        std::memcpy (buffer, self.bytes.data() + self.position, n);
        self.position += n;
        return (int64_t) n;
    }
};
} // namespace

//==============================================================================
ClapLibrary& ClapLibrary::get()
{
    // Loaded on first use and kept until the process ends, so all instances share one loaded
    // library.
    static ClapLibrary library;
    return library;
}

std::string ClapLibrary::pluginPath()
{
    // A non-empty TQ4R_HOST_TEST_CLAP overrides the build's TQ4R_CLAP_FILE.
    if (const char* path = std::getenv ("TQ4R_HOST_TEST_CLAP"); path != nullptr && *path != 0)
        return path;

    return TQ4R_CLAP_FILE;
}

ClapLibrary::ClapLibrary()
{
    const auto path = pluginPath();
    // RTLD_NOW resolves every symbol at load, so an unresolved one surfaces here as the load
    // error.
    handle = ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        const char* reason = ::dlerror();
        error = std::string ("dlopen failed: ") + (reason != nullptr ? reason : "?");
        return;
    }

    pluginEntry = static_cast<const clap_plugin_entry*> (::dlsym (handle, "clap_entry"));

    if (pluginEntry == nullptr)
    {
        error = "no clap_entry symbol";
        return;
    }

    // pluginEntry is cleared on each failure after dlsym, so unload does not call deinit for an
    // entry that was never initialised.
    if (! clap_version_is_compatible (pluginEntry->clap_version))
    {
        error = "incompatible CLAP version";
        pluginEntry = nullptr;
        return;
    }

    if (! pluginEntry->init (path.c_str()))
    {
        error = "clap_entry.init failed";
        pluginEntry = nullptr;
        return;
    }

    pluginFactory = static_cast<const clap_plugin_factory*> (pluginEntry->get_factory (CLAP_PLUGIN_FACTORY_ID));

    if (pluginFactory == nullptr)
        error = "no plug-in factory";
}

// deinit runs before dlclose because its code lives in the library; everything is reset, so a
// second call does nothing.
void ClapLibrary::unload()
{
    if (pluginEntry != nullptr)
        pluginEntry->deinit();

    pluginEntry = nullptr;
    pluginFactory = nullptr;

    if (handle != nullptr)
        ::dlclose (handle);

    handle = nullptr;
}

//==============================================================================
ClapInstance& ClapInstance::from (const clap_host* h)
{
    // Valid only for a host whose host_data is a ClapInstance, as the constructor sets up.
    return *static_cast<ClapInstance*> (h->host_data);
}

// Counts rather than fails, so tests can check the total afterwards through mainThreadViolations.
void ClapInstance::checkMainThread()
{
    if (std::this_thread::get_id() != mainThread)
        ++wrongThreadCalls;
}

// The constructing thread counts as the main thread for all the checks below.
ClapInstance::ClapInstance()
    : mainThread (std::this_thread::get_id())
{
    threadCheck.is_main_thread = [] (const clap_host* h) { return std::this_thread::get_id() == from (h).mainThread; };
    threadCheck.is_audio_thread = [] (const clap_host* h) { return std::this_thread::get_id() == from (h).audioThread.load(); };

    // Ids count up from nextTimerId, the period is at least 1 ms, and the first due time is now,
    // so the next idle fires the new timer.
    timerSupport.register_timer = [] (const clap_host* h, uint32_t periodMs, clap_id* timerId)
    {
        auto& self = from (h);
        self.checkMainThread();
        *timerId = self.nextTimerId++;
        self.timers[*timerId] = { std::max (periodMs, 1u), std::chrono::steady_clock::now() };
        return true;
    };
    timerSupport.unregister_timer = [] (const clap_host* h, clap_id timerId)
    {
        auto& self = from (h);
        self.checkMainThread();
        // Unknown ids are refused.
        return self.timers.erase (timerId) == 1;
    };

    fdSupport.register_fd = [] (const clap_host* h, int fd, clap_posix_fd_flags_t flags)
    {
        auto& self = from (h);
        self.checkMainThread();
        // A descriptor that is already registered is refused.
        return self.fds.emplace (fd, flags).second;
    };
    fdSupport.modify_fd = [] (const clap_host* h, int fd, clap_posix_fd_flags_t flags)
    {
        auto& self = from (h);
        self.checkMainThread();
        const auto found = self.fds.find (fd);

        if (found == self.fds.end())
            return false;

        found->second = flags;
        return true;
    };
    fdSupport.unregister_fd = [] (const clap_host* h, int fd)
    {
        auto& self = from (h);
        self.checkMainThread();
        return self.fds.erase (fd) == 1;
    };

    hostLatency.changed = [] (const clap_host* h)
    {
        auto& self = from (h);
        self.checkMainThread();
        ++self.latencyChanged;
    };

    hostParams.rescan = [] (const clap_host* h, clap_param_rescan_flags) { from (h).checkMainThread(); };
    hostParams.clear = [] (const clap_host* h, clap_id, clap_param_clear_flags) { from (h).checkMainThread(); };
    // May arrive from any thread, so only the flag is set, without a thread check; idle acts on
    // it.
    hostParams.request_flush = [] (const clap_host* h) { from (h).flushRequest = true; };
    hostState.mark_dirty = [] (const clap_host* h) { from (h).checkMainThread(); };
    hostLog.log = [] (const clap_host*, clap_log_severity, const char*) {};

    hostGui.resize_hints_changed = [] (const clap_host* h) { from (h).checkMainThread(); };
    // Requests from the editor to resize, show or hide are all refused.
    hostGui.request_resize = [] (const clap_host*, uint32_t, uint32_t) { return false; };
    hostGui.request_show = [] (const clap_host*) { return false; };
    hostGui.request_hide = [] (const clap_host*) { return false; };
    hostGui.closed = [] (const clap_host* h, bool) { from (h).checkMainThread(); };

    hostAudioPorts.is_rescan_flag_supported = [] (const clap_host*, uint32_t) { return false; };
    hostAudioPorts.rescan = [] (const clap_host* h, uint32_t) { from (h).checkMainThread(); };

    host.clap_version = CLAP_VERSION;
    host.host_data = this;
    host.name = "tq4r-clap-test-host";
    host.vendor = "TQ4R Audio";
    host.url = "https://tq4r.audio";
    host.version = "1.0.0";
    // Looks the requested id up by string comparison; an unknown id gets null.
    host.get_extension = [] (const clap_host* h, const char* id) -> const void*
    {
        auto& self = from (h);
        const std::pair<const char*, const void*> extensions[] {
            { CLAP_EXT_THREAD_CHECK, &self.threadCheck },
            { CLAP_EXT_TIMER_SUPPORT, &self.timerSupport },
            { CLAP_EXT_POSIX_FD_SUPPORT, &self.fdSupport },
            { CLAP_EXT_LATENCY, &self.hostLatency },
            { CLAP_EXT_PARAMS, &self.hostParams },
            { CLAP_EXT_STATE, &self.hostState },
            { CLAP_EXT_LOG, &self.hostLog },
            { CLAP_EXT_GUI, &self.hostGui },
            { CLAP_EXT_AUDIO_PORTS, &self.hostAudioPorts },
        };

        for (const auto& [name, extension] : extensions)
            if (std::strcmp (name, id) == 0)
                return extension;

        return nullptr;
    };
    host.request_restart = [] (const clap_host* h) { from (h).restartRequest = true; };
    host.request_process = [] (const clap_host*) {};
    host.request_callback = [] (const clap_host* h) { from (h).callbackRequest = true; };

    auto& library = ClapLibrary::get();

    // Without exactly one plug-in in the factory, or without a descriptor, plugin stays null.
    if (library.factory() == nullptr || library.factory()->get_plugin_count (library.factory()) != 1)
        return;

    const auto* descriptor = library.factory()->get_plugin_descriptor (library.factory(), 0);

    if (descriptor == nullptr)
        return;

    plugin = library.factory()->create_plugin (library.factory(), &host, descriptor->id);

    // A plug-in whose init fails is destroyed at once, leaving plugin null.
    if (plugin != nullptr && ! plugin->init (plugin))
    {
        plugin->destroy (plugin);
        plugin = nullptr;
    }
}

ClapInstance::~ClapInstance()
{
    destroy();
}

// Deactivates before destroying, as CLAP requires; a second call does nothing.
void ClapInstance::destroy()
{
    if (plugin == nullptr)
        return;

    deactivate();
    plugin->destroy (plugin);
    plugin = nullptr;
}

bool ClapInstance::activate (double sampleRate, uint32_t maxFrames)
{
    // Activating twice in a row is refused without calling the plug-in.
    if (active)
        return false;

    // Cleared first, so only a request made during or after this activation counts.
    restartRequest = false;
    // The minimum frame count is 1 and the maximum is maxFrames; the rate and frame count are kept
    // so a restart can reuse them.
    active = plugin->activate (plugin, sampleRate, 1, maxFrames);
    activeSampleRate = sampleRate;
    activeMaxFrames = maxFrames;
    return active;
}

void ClapInstance::deactivate()
{
    if (! active)
        return;

    plugin->deactivate (plugin);
    active = false;
}

bool ClapInstance::serviceRestartRequest()
{
    // The exchange clears the request even when inactive; then no restart happens and the result
    // is false.
    if (! restartRequest.exchange (false) || ! active)
        return false;

    deactivate();
    return activate (activeSampleRate, activeMaxFrames);
}

clap_param_info ClapInstance::paramInfo (uint32_t index) const
{
    clap_param_info info {};
    info.id = CLAP_INVALID_ID;

    // get_info may have written into info before failing, so the id is set to CLAP_INVALID_ID
    // again.
    if (const auto* p = params(); p == nullptr || ! p->get_info (plugin, index, &info))
        info.id = CLAP_INVALID_ID;

    return info;
}

double ClapInstance::paramValue (clap_id id) const
{
    // Left at -1e9 when get_value fails, far outside every range the plug-in lists.
    double value = -1.0e9;
    params()->get_value (plugin, id, &value);
    return value;
}

std::vector<double> ClapInstance::allParamValues() const
{
    std::vector<double> values;

    // Values in index order, so two results compare parameter by parameter.
    for (uint32_t i = 0; i < params()->count (plugin); ++i)
        values.push_back (paramValue (paramInfo (i).id));

    return values;
}

void ClapInstance::flushParams (const std::vector<ParamChange>& changes)
{
    InputEvents events (changes);
    params()->flush (plugin, &events.list, &discardingOutput);
    // A pending flush request is dropped because this flush serves it.
    flushRequest = false;
}

// Processes in place: left and right hold the output afterwards; it refuses when inactive or when
// the channels differ in length.
bool ClapInstance::process (std::vector<float>& left, std::vector<float>& right, int blockSize,
                            const std::vector<ParamChange>& changes)
{
    if (! active || left.size() != right.size())
        return false;

    bool ok = true;

    // The audio thread of this call: starts processing, runs every block, stops processing.
    std::thread audio ([&]
    {
        // Set so the thread check reports this thread as the audio thread while it processes;
        // reset before the thread ends.
        audioThread = std::this_thread::get_id();

        if (! plugin->start_processing (plugin))
        {
            ok = false;
            return;
        }

        // The changes go into the first block only, at time 0; later blocks get an empty list.
        InputEvents firstBlockEvents (changes);
        InputEvents noEvents ({});
        int64_t steadyTime = 0;

        for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
        {
            // The last block may be short: 1000 samples with 512-frame blocks run as 512 and 488.
            const auto frames = (uint32_t) std::min ((size_t) blockSize, left.size() - start);
            float* channels[2] { left.data() + start, right.data() + start };

            clap_audio_buffer input {};
            input.data32 = channels;
            input.channel_count = 2;
            // The output points at the same buffers as the input, so the plug-in writes over its
            // input.
            clap_audio_buffer output = input;

            clap_process process {};
            process.steady_time = steadyTime;
            process.frames_count = frames;
            process.audio_inputs = &input;
            process.audio_outputs = &output;
            process.audio_inputs_count = 1;
            process.audio_outputs_count = 1;
            process.in_events = start == 0 ? &firstBlockEvents.list : &noEvents.list;
            process.out_events = &discardingOutput;

            if (plugin->process (plugin, &process) == CLAP_PROCESS_ERROR)
                ok = false;

            steadyTime += frames;
        }

        plugin->stop_processing (plugin);
        audioThread = std::thread::id();
    });

    // Joined before returning, so the lambda's captures by reference remain valid and the call is
    // synchronous.
    audio.join();
    return ok;
}

std::vector<uint8_t> ClapInstance::saveState() const
{
    ByteWriter writer;

    // A failed save yields an empty vector.
    if (! state()->save (plugin, &writer.stream))
        return {};

    return writer.bytes;
}

bool ClapInstance::loadState (const std::vector<uint8_t>& bytes, size_t chunkSize, bool failAtEnd)
{
    ByteReader reader { bytes, chunkSize, failAtEnd };
    return state()->load (plugin, &reader.stream);
}

void ClapInstance::idle()
{
    if (plugin == nullptr)
        return;

    // Order on each pass: the requested main-thread callback, a pending flush, ready descriptors,
    // then due timers.
    if (callbackRequest.exchange (false))
        plugin->on_main_thread (plugin);

    // The request is cleared even while active, and then no flush is made.
    if (flushRequest.exchange (false) && ! active)
        flushParams ({});

    if (! fds.empty())
    {
        std::vector<pollfd> polled;

        for (const auto& [fd, flags] : fds)
            polled.push_back ({ fd, (short) (((flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0) | ((flags & CLAP_POSIX_FD_WRITE) != 0 ? POLLOUT : 0)), 0 });

        if (::poll (polled.data(), (nfds_t) polled.size(), 0) > 0)
        {
            const auto* fdExtension = extension<clap_plugin_posix_fd_support> (CLAP_EXT_POSIX_FD_SUPPORT);

            for (const auto& p : polled)
            {
                // Skips descriptors that an earlier on_fd call in this loop unregistered.
                if (p.revents == 0 || fdExtension == nullptr || fds.count (p.fd) == 0)
                    continue;

                clap_posix_fd_flags_t flags = 0;
                flags |= (p.revents & POLLIN) != 0 ? CLAP_POSIX_FD_READ : 0;
                flags |= (p.revents & POLLOUT) != 0 ? CLAP_POSIX_FD_WRITE : 0;
                flags |= (p.revents & (POLLERR | POLLHUP)) != 0 ? CLAP_POSIX_FD_ERROR : 0;
                fdExtension->on_fd (plugin, p.fd, flags);
            }
        }
    }

    const auto now = std::chrono::steady_clock::now();
    std::vector<clap_id> due;

    // Due timers are collected first and called afterwards, so callbacks that register or
    // unregister timers do not disturb this iteration.
    for (auto& [id, timer] : timers)
    {
        if (timer.due <= now)
        {
            due.push_back (id);
            // The next due time counts from now, so missed periods do not pile up into repeated
            // firings.
            timer.due = now + std::chrono::milliseconds (timer.periodMs);
        }
    }

    if (! due.empty())
        if (const auto* timerExtension = extension<clap_plugin_timer_support> (CLAP_EXT_TIMER_SUPPORT))
            for (auto id : due)
                if (timers.count (id) != 0)
                    timerExtension->on_timer (plugin, id);
}

void ClapInstance::idleFor (int milliseconds)
{
    // The condition is never met, so this pumps idle for the whole period.
    idleUntil ([] { return false; }, milliseconds);
}

bool ClapInstance::idleUntil (const std::function<bool()>& done, int timeoutMs)
{
    // idle runs and done is checked before the deadline is, so even a zero timeout gives one pass;
    // passes are 5 ms apart.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (true)
    {
        idle();

        if (done())
            return true;

        if (std::chrono::steady_clock::now() >= end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

} // namespace tq4r::clap_test
