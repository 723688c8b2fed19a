// The LV2 panel in a real window (run on a virtual display), hosted as an X11 UI: a drag on the
// panel reaches the host through the port protocol inside a touch, a host change moves the
// processor behind the panel without being echoed back, and the panel opens and closes while
// instances process audio.
#include "LilvTestHost.h"
#include "XErrors.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int32_t maxBlock = 256;
const std::string uri = TQ4R_LV2_URI;
constexpr uint32_t compressPort = 5;  // the parameters' ports follow the four audio ports
constexpr uint32_t sideChainPort = 6;

struct Write
{
    uint32_t port;
    float value;
};

/** A host's side of one panel: its window, the features it offers, what the panel told it. */
class PanelHost
{
public:
    PanelHost (Display* d, LilvTestWorld& world, LilvTestInstance& instanceIn)
        : display (d), instance (instanceIn)
    {
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 810, 450, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, False);

        const auto* plugin = world.plugin (uri);
        auto* uis = lilv_plugin_get_uis (plugin);
        const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
        char* binaryPath = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
        library = dlopen (binaryPath, RTLD_NOW | RTLD_LOCAL);
        lilv_free (binaryPath);
        const std::string uiUri = lilv_node_as_uri (lilv_ui_get_uri (ui));
        lilv_uis_free (uis);

        if (library == nullptr)
            return;

        const auto entry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));

        for (uint32_t i = 0; entry != nullptr && (descriptor = entry (i)) != nullptr; ++i)
            if (uiUri == descriptor->URI)
                break;

        if (descriptor == nullptr)
            return;

        touch.handle = this;
        touch.touch = [] (LV2UI_Feature_Handle handle, uint32_t port, bool grabbed)
        { static_cast<PanelHost*> (handle)->touches.emplace_back (port, grabbed); };

        const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
        const LV2_Feature instanceFeature { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (instance.instance) };
        const LV2_Feature mapFeature { LV2_URID__map, &world.mapFeature };
        const LV2_Feature touchFeature { LV2_UI__touch, &touch };
        const LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
        const LV2_Feature* features[] { &parentFeature, &instanceFeature, &mapFeature, &touchFeature, &idleFeature, nullptr };

        handle = descriptor->instantiate (
            descriptor, uri.c_str(), "", [] (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
            {
                auto& host = *static_cast<PanelHost*> (controller);

                if (protocol == 0 && size == sizeof (float))
                {
                    float value;
                    std::memcpy (&value, buffer, sizeof (value));
                    host.writes.push_back ({ port, value });
                    host.instance.control (host.symbolOf (port)) = value;
                }
            },
            this, &widget, features);

        if (handle == nullptr)
            return;

        idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));

        // As hosts do once the panel exists: every control port's current value.
        for (uint32_t port = compressPort - 1; port < compressPort + 7; ++port)
            sendPortEvent (port, instance.control (symbolOf (port)));

        pump();
    }

    ~PanelHost()
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);

        XDestroyWindow (display, parent);
        XSync (display, False);

        if (library != nullptr)
            dlclose (library);
    }

    bool isOpen() const { return handle != nullptr && idle != nullptr && widget != nullptr; }

    /** Lets the panel handle everything the X server and the host have sent it so far. */
    void pump (int calls = 5)
    {
        for (int i = 0; i < calls; ++i)
        {
            XSync (display, False);
            idle->idle (handle);
        }
    }

    /** Pumps until the condition holds: a wait on what the panel does, however long it takes. */
    template <typename Condition>
    void pumpUntil (Condition&& condition)
    {
        while (! condition())
            pump (1);
    }

    /** Waits until the panel's window is on the screen, so that input events reach it. */
    void waitUntilViewable()
    {
        pumpUntil ([this]
        {
            XWindowAttributes attributes {};
            return XGetWindowAttributes (display, (Window) reinterpret_cast<uintptr_t> (widget), &attributes) != 0
                   && attributes.map_state == IsViewable;
        });
    }

    void sendPortEvent (uint32_t port, float value)
    {
        descriptor->port_event (handle, port, sizeof (float), 0, &value);
    }

    static std::string symbolOf (uint32_t port)
    {
        static const char* const symbols[] { "INPUT_GAIN", "COMPRESS_RATIO", "SIDE_CHAIN", "MODE",
                                             "OUTPUT_GAIN", "AUTO_GAIN", "INPUT_XFMR", "OUTPUT_XFMR" };
        return symbols[port - 4];
    }

    std::vector<Write> writes;
    std::vector<std::pair<uint32_t, bool>> touches;

private:
    Display* display;
    LilvTestInstance& instance;
    Window parent = 0;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    LV2UI_Touch touch {};
};

struct Lv2Panel : ::testing::Test
{
    void SetUp() override
    {
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
            GTEST_SKIP() << "no display (run under xvfb-run)";

        tolerateXErrors();
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    std::unique_ptr<LilvTestInstance> makeInstance()
    {
        auto instance = std::make_unique<LilvTestInstance> (world, world.plugin (uri), sampleRate, maxBlock);
        instance->activate();
        instance->run (maxBlock);
        return instance;
    }

    /** Presses at (x, y) on the panel, moves by dy in steps, lets go, and pumps until done(). */
    template <typename Condition>
    void drag (PanelHost& host, int x, int y, int dy, Condition&& done)
    {
        host.waitUntilViewable();
        XTestFakeMotionEvent (display, -1, x, y, 0);
        host.pump();
        XTestFakeButtonEvent (display, 1, True, 0);
        host.pump();

        for (int step = 1; step <= 10; ++step)
        {
            XTestFakeMotionEvent (display, -1, x, y + dy * step / 10, 0);
            host.pump();
        }

        XTestFakeButtonEvent (display, 1, False, 0);
        host.pumpUntil (done);
    }

    Display* display = nullptr;
    LilvTestWorld world { TQ4R_LV2_PORTS_BUNDLE };
};
} // namespace

TEST_F (Lv2Panel, ADragOnTheCompressKnobReachesTheHostInsideATouch)
{
    auto instance = makeInstance();
    PanelHost host (display, world, *instance);
    ASSERT_TRUE (host.isOpen());
    EXPECT_TRUE (host.writes.empty()) << "the panel wrote before anything changed";

    drag (host, 250, 230, -80, [&]
    {
        return ! host.touches.empty() && host.touches.back() == std::make_pair (compressPort, false);
    });

    std::vector<float> compressWrites;

    for (const auto& write : host.writes)
    {
        EXPECT_EQ (write.port, compressPort);
        compressWrites.push_back (write.value);
    }

    ASSERT_FALSE (compressWrites.empty());
    EXPECT_GT (compressWrites.back(), 1.5f);
    ASSERT_GE (host.touches.size(), 2u);
    EXPECT_EQ (host.touches.front(), std::make_pair (compressPort, true));
    EXPECT_EQ (host.touches.back(), std::make_pair (compressPort, false));

    // The host's port now holds the panel's value; the processor runs with it.
    instance->run (maxBlock);
    EXPECT_NEAR (parametersInState (instance->saveProperties(), uri).at ("COMPRESS_RATIO"), compressWrites.back(), 1e-4);
}

TEST_F (Lv2Panel, AClickOnASwitchReachesTheHost)
{
    auto instance = makeInstance();
    PanelHost host (display, world, *instance);
    ASSERT_TRUE (host.isOpen());

    drag (host, 190, 371, 0, [&] { return ! host.writes.empty(); });

    ASSERT_FALSE (host.writes.empty());
    EXPECT_EQ (host.writes.back().port, sideChainPort);
    EXPECT_EQ (host.writes.back().value, 1.0f);
}

TEST_F (Lv2Panel, AHostChangeMovesThePanelAndIsNotEchoed)
{
    auto instance = makeInstance();
    PanelHost host (display, world, *instance);
    ASSERT_TRUE (host.isOpen());

    // The host's automation moves the port; run() passes it on, the panel sees the processor move
    // (before or after the host tells it) and writes nothing back.
    instance->control ("COMPRESS_RATIO") = 6.5f;
    instance->run (maxBlock);
    host.pump();
    EXPECT_TRUE (host.writes.empty());
    host.sendPortEvent (compressPort, 6.5f);
    host.pump();
    EXPECT_TRUE (host.writes.empty());

    // Told first, before any audio runs, the panel moves the processor itself.
    host.sendPortEvent (sideChainPort, 1.0f);
    host.pump();
    EXPECT_TRUE (host.writes.empty());
    const auto values = parametersInState (instance->saveProperties(), uri);
    EXPECT_NEAR (values.at ("COMPRESS_RATIO"), 6.5, 1e-4);
    EXPECT_NEAR (values.at ("SIDE_CHAIN"), 1.0, 1e-4);
}

// A session saved before the parameters were ports: the host's ports hold the defaults, the
// processor the session's settings. Once the panel opens, the host learns the processor's values.
TEST_F (Lv2Panel, OpeningThePanelTellsTheHostWhatAnOldSessionRestored)
{
    auto instance = std::make_unique<LilvTestInstance> (world, world.plugin (uri), sampleRate, maxBlock);
    instance->activate();
    ASSERT_TRUE (instance->restoreStateFile (TQ4R_LV2_FIXTURES_DIR "/framework-lv2-state.ttl"));
    instance->run (maxBlock);

    PanelHost host (display, world, *instance);
    ASSERT_TRUE (host.isOpen());
    EXPECT_NEAR (instance->control ("COMPRESS_RATIO"), 5.25f, 1e-5f);
    EXPECT_EQ (instance->control ("MODE"), 1.0f);
    EXPECT_NEAR (instance->control ("OUTPUT_GAIN"), 4.2f, 1e-5f);
}

// The processor has one editor: a second panel for the same instance is refused, not shared.
TEST_F (Lv2Panel, ASecondPanelForOneInstanceIsRefused)
{
    auto instance = makeInstance();
    PanelHost first (display, world, *instance);
    ASSERT_TRUE (first.isOpen());
    PanelHost second (display, world, *instance);
    EXPECT_FALSE (second.isOpen());
}

// Panels open and close, two instances at once, while another thread processes audio in both.
TEST_F (Lv2Panel, OpensAndClosesWhileAudioRuns)
{
    auto first = makeInstance();
    auto second = makeInstance();
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        while (! stop.load())
        {
            first->run (maxBlock);
            second->run (maxBlock);
            blocks.fetch_add (1);
        }
    });

    // Audio is running before the first panel opens.
    while (blocks.load() == 0)
        std::this_thread::yield();

    for (int round = 0; round < 4; ++round)
    {
        PanelHost a (display, world, *first);
        PanelHost b (display, world, *second);
        ASSERT_TRUE (a.isOpen() && b.isOpen());
        a.pump();
        b.pump();
    }

    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 0);
}

// A host removes the plug-in while its panel is open: audio stops, the instance is deactivated
// and the panel keeps being drawn, then the panel goes and the instance after it (the order the
// instance-access feature asks of hosts), beside an instance that keeps running.
TEST_F (Lv2Panel, RemovedWithItsPanelOpen)
{
    auto removed = makeInstance();
    auto kept = makeInstance();
    std::atomic<bool> stopRemoved { false };
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> blocksAfterRemoval { 0 };

    std::thread audio ([&]
    {
        while (! stop.load())
        {
            if (! stopRemoved.load())
                removed->run (maxBlock);
            else
                blocksAfterRemoval.fetch_add (1);

            kept->run (maxBlock);
            blocks.fetch_add (1);
        }
    });

    while (blocks.load() == 0)
        std::this_thread::yield();

    auto panel = std::make_unique<PanelHost> (display, world, *removed);
    PanelHost keptPanel (display, world, *kept);
    ASSERT_TRUE (panel->isOpen() && keptPanel.isOpen());
    panel->pump();

    // The audio thread has stopped running the removed instance once it counts a block without it.
    stopRemoved = true;
    while (blocksAfterRemoval.load() == 0)
        std::this_thread::yield();

    removed->deactivate();
    panel->pump();
    keptPanel.pump();
    panel.reset();
    removed.reset();
    keptPanel.pump();

    stop = true;
    audio.join();

    // The instance that stayed still follows its ports.
    kept->control ("OUTPUT_GAIN") = 6.0f;
    kept->run (maxBlock);
    EXPECT_NEAR (parametersInState (kept->saveProperties(), uri).at ("OUTPUT_GAIN"), 6.0, 1e-4);
}
