// The bundle's LV2 UI instantiated the way hosts embed it (plain C++: LV2 headers, Xlib and the X
// test extension, no JUCE): a parent window of ours, instance-access to the plug-in instance,
// urid:map, ui:resize, ui:touch and write_function, and the UI's idle interface as its only event
// loop. The mouse drags the Drive knob through the X server; the host's values go in through
// port_event and show on screen.
#include "HostSandbox.h"
#include "gui/EditorLayout.h"
#include "lv2/Lv2Ports.h"

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // Path of the built bundle directory; the plug-in binary and the bundle path given to
    // instantiate both come from it.
    const std::string bundle = BRIMSTACK3_LV2_BUNDLE;

    // Hands out URIDs 1, 2, 3 … in the order URIs are first seen; a URI already in the map gets
    // its old number back, because emplace does not insert over an existing key.
    struct UridMap
    {
        std::map<std::string, LV2_URID> ids;
        // The handle is `this`, so a UridMap must stay where it was built; a copy would still map
        // into the original's table.
        LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri)
        {
            auto& ids = static_cast<UridMap*> (h)->ids;
            // ids.size() is read before the insert, so the first URI gets 1 and URID 0 is never
            // issued.
            return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
        } };
    };

    // What the UI told the host, in order.
    struct Event
    {
        enum Kind { write, touchBegin, touchEnd } kind;
        uint32_t port;
        float value;
    };

    // Stands in for the host; the UI's write_function, ui:touch and ui:resize callbacks all
    // receive a pointer to this object as their handle.
    struct Host
    {
        // Touches and writes share one list, so their order can be checked afterwards.
        std::vector<Event> events;
        int width = 0, height = 0;

        static void writeFunction (LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
        {
            // An ASSERT here leaves only this callback, but the failure is still recorded against
            // the test.
            ASSERT_EQ (protocol, 0u) << "control values go as plain floats";
            ASSERT_EQ (size, sizeof (float));
            static_cast<Host*> (c)->events.push_back ({ Event::write, port, *static_cast<const float*> (buffer) });
        }

        static void touch (LV2UI_Feature_Handle h, uint32_t port, bool grabbed)
        {
            static_cast<Host*> (h)->events.push_back ({ grabbed ? Event::touchBegin : Event::touchEnd, port, 0.0f });
        }

        // Records the size the UI asked for and accepts it; returning 0 means success.
        static int resize (LV2UI_Feature_Handle h, int w, int hgt)
        {
            static_cast<Host*> (h)->width = w;
            static_cast<Host*> (h)->height = hgt;
            return 0;
        }
    };

    // Looks up a port index by its symbol; an unknown symbol gives ~0u, which matches no port, so
    // every event would be filtered out.
    uint32_t portOf (const char* symbol)
    {
        for (const auto& p : Lv2Ports::table)
            if (std::string (p.symbol) == symbol)
                return p.index;
        return ~0u;
    }

    // The pixels of one rectangle of a window, as the user sees them.
    std::vector<unsigned long> grab (Display* display, Window window, int x, int y, int w, int h)
    {
        std::vector<unsigned long> pixels;
        // XGetImage returns null when the rectangle does not fit the window, and then the result
        // is empty.
        if (auto* image = XGetImage (display, window, x, y, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap))
        {
            // Pixels go in row-major order, so two grabs of the same rectangle line up index by
            // index.
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i)
                    pixels.push_back (XGetPixel (image, i, j));
            XDestroyImage (image);
        }
        return pixels;
    }

    // Counts positions that differ over the shorter of the two grabs; an empty grab gives 0 and
    // fails the "more than 50" checks.
    size_t differing (const std::vector<unsigned long>& a, const std::vector<unsigned long>& b)
    {
        size_t n = 0;
        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            n += a[i] != b[i];
        return n;
    }
}

TEST (Lv2Ui, KnobMovesReachTheHostBetweenTouchesAndHostValuesShowInTheEditor)
{
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "no X display (run under with-private-display.sh)";
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // XTest supplies the fake pointer motion and button events used for the drag below.
    ASSERT_TRUE (XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor)) << "no XTEST on this server";

    const auto screen = DefaultScreen (display);
    const Window parent = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, 1200, 700, 0,
                                               BlackPixel (display, screen), BlackPixel (display, screen));
    XMapWindow (display, parent);
    // Makes sure the parent window exists on the server before the UI embeds its own window in it.
    XSync (display, False);

    void* library = dlopen ((bundle + "/" + Lv2Ports::binaryName).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();
    auto pluginEntry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
    auto uiEntry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
    ASSERT_NE (pluginEntry, nullptr);
    ASSERT_NE (uiEntry, nullptr);
    const auto* plugin = pluginEntry (0);
    const auto* ui = uiEntry (0);
    ASSERT_STREQ (ui->URI, Lv2Ports::uiUri);

    UridMap map;
    const LV2_Feature mapFeature { LV2_URID__map, &map.feature };
    const LV2_Feature* pluginFeatures[] = { &mapFeature, nullptr };
    // The plug-in gets urid:map only; instance-access is a UI feature and comes later.
    LV2_Handle instance = plugin->instantiate (plugin, 48000.0, bundle.c_str(), pluginFeatures);
    ASSERT_NE (instance, nullptr);

    // Ports up to audioOut1 are audio and each gets a 256-sample buffer, which is the block size
    // passed to every run. The control array is indexed by port number, so the audio slots in it
    // stay unused.
    std::vector<float> audio[4];
    float controls[Lv2Ports::count] {};
    for (uint32_t p = 0; p < Lv2Ports::count; ++p)
    {
        if (p <= Lv2Ports::audioOut1)
        {
            audio[p].assign (256, 0.0f);
            plugin->connect_port (instance, p, audio[p].data());
        }
        else
        {
            // Parameter ports start at their declared defaults, the enabled port at 1 and every
            // other control at 0. For example, port firstParameter + 2 reads Parameters::all[2].
            controls[p] = Lv2Ports::isParameter (p) ? Parameters::all[p - Lv2Ports::firstParameter].defaultValue : (p == Lv2Ports::enabled ? 1.0f : 0.0f);
            plugin->connect_port (instance, p, &controls[p]);
        }
    }
    plugin->activate (instance);
    // One block runs before the UI exists, so the instance has processed a block by the time the
    // editor attaches to it.
    plugin->run (instance, 256);

    Host host;
    LV2UI_Resize resize { &host, Host::resize };
    LV2UI_Touch touch { &host, Host::touch };
    // The instance-access feature carries the LV2_Handle itself, and ui:parent carries the X
    // window id cast to a pointer.
    const LV2_Feature features[] = {
        { LV2_URID__map, &map.feature },
        { LV2_INSTANCE_ACCESS_URI, instance },
        { LV2_UI__parent, reinterpret_cast<void*> (parent) },
        { LV2_UI__resize, &resize },
        { LV2_UI__touch, &touch },
    };
    const LV2_Feature* uiFeatures[] = { &features[0], &features[1], &features[2], &features[3], &features[4], nullptr };

    // Without instance-access there is no editor to show: refused, not crashed.
    const LV2_Feature* withoutInstance[] = { &features[0], &features[2], nullptr };
    LV2UI_Widget widget = nullptr;
    EXPECT_EQ (ui->instantiate (ui, plugin->URI, bundle.c_str(), Host::writeFunction, &host, &widget, withoutInstance), nullptr);

    LV2UI_Handle handle = ui->instantiate (ui, plugin->URI, bundle.c_str(), Host::writeFunction, &host, &widget, uiFeatures);
    ASSERT_NE (handle, nullptr);
    ASSERT_NE (widget, nullptr);
    // The UI has no event loop of its own; everything it draws or sends happens inside idle().
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (ui->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);

    // Plays the host's main loop: roughly every 10 ms it idles the UI, runs a block of the plug-in
    // and flushes X, so a 1500 ms call makes about 150 passes. A return of 0 from idle means the
    // UI is still open.
    auto spin = [&] (int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        while (std::chrono::steady_clock::now() < end)
        {
            EXPECT_EQ (idle->idle (handle), 0);
            plugin->run (instance, 256);
            XSync (display, False);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    };
    spin (1500);

    // On opening, the UI tells the host every value once.
    std::map<uint32_t, float> pushed;
    // A later write to the same port overwrites an earlier one. The size check therefore means
    // that only parameter ports were written, and each of them at least once.
    for (const auto& e : host.events)
        if (e.kind == Event::write)
            pushed[e.port] = e.value;
    EXPECT_EQ (pushed.size(), (size_t) Lv2Ports::numParameters);
    for (uint32_t i = 0; i < Lv2Ports::numParameters; ++i)
        EXPECT_FLOAT_EQ (pushed[Lv2Ports::firstParameter + i], Parameters::all[i].defaultValue) << Parameters::all[i].id;

    // The window asked the host for its size, and the editor is on screen at that size.
    const auto window = (Window) reinterpret_cast<uintptr_t> (widget);
    XWindowAttributes attributes {};
    ASSERT_TRUE (XGetWindowAttributes (display, window, &attributes));
    EXPECT_GT (host.width, 200);
    EXPECT_EQ (attributes.width, host.width);
    EXPECT_EQ (attributes.height, host.height);
    EXPECT_EQ (attributes.map_state, IsViewable);

    // What the user sees, kept with the other hosts' screenshots.
    const auto shot = juce::File (BRIMSTACK3_HOST_ARTEFACTS_DIR).getChildFile ("lv2-ui.png");
    shot.getParentDirectory().createDirectory();
    // The window id is passed in hex as the import command expects; the PNG is then checked for
    // more than 16 colours.
    const auto grabbed = runCommand ({ "import", "-window", "0x" + juce::String::toHexString ((juce::int64) window).toStdString(),
                                       shot.getFullPathName().toStdString() }, 15000);
    EXPECT_EQ (grabbed.exitCode, 0) << grabbed.output;
    EXPECT_GT (countDistinctColours (shot), 16) << "the embedded editor is blank: " << shot.getFullPathName();

    // Scales layout coordinates from design size to the real window. For example, with designWidth
    // 400 and a window 800 wide, scale is 2, and a knob with x 10 and w 60 is centred at (10 + 30)
    // * 2 = 80.
    const auto scale = (double) attributes.width / EditorLayout::designWidth;
    const auto knobX = (int) ((EditorLayout::drive.x + EditorLayout::drive.w / 2) * scale);
    const auto knobY = (int) ((EditorLayout::drive.y + EditorLayout::drive.h / 2) * scale);
    const auto knobW = (int) (EditorLayout::drive.w * scale), knobH = (int) (EditorLayout::drive.h * scale);
    const auto knobLeft = (int) (EditorLayout::drive.x * scale), knobTop = (int) (EditorLayout::drive.y * scale);

    // Drag the Drive knob upwards with the mouse, as a user does.
    int rootX = 0, rootY = 0;
    Window child {};
    // XTest moves the pointer in root-window coordinates, so the knob centre is translated from
    // the editor window.
    XTranslateCoordinates (display, window, RootWindow (display, screen), knobX, knobY, &rootX, &rootY, &child);
    // Clearing here leaves only the events the drag causes.
    host.events.clear();
    const auto before = grab (display, window, knobLeft, knobTop, knobW, knobH);

    XTestFakeMotionEvent (display, screen, rootX, rootY, CurrentTime);
    spin (100);
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    spin (100);
    // Twelve 6-pixel steps move the pointer 72 pixels above the press point, with 30 ms of idling
    // after each step so the UI sees every move.
    for (int step = 1; step <= 12; ++step)
    {
        XTestFakeMotionEvent (display, screen, rootX, rootY - 6 * step, CurrentTime);
        spin (30);
    }
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    spin (300);

    const auto drivePort = portOf ("driveKnob");
    // A write counts as inside only once a touch begin has been seen and while no end has followed
    // it, because lastEnd stays below firstBegin until then. Writes before the begin or after the
    // end count as outside.
    int firstBegin = -1, lastEnd = -1, writesInside = 0, writesOutside = 0;
    float lastDrive = NAN;
    for (int i = 0; i < (int) host.events.size(); ++i)
    {
        const auto& e = host.events[(size_t) i];
        if (e.port != drivePort)
            continue;
        if (e.kind == Event::touchBegin && firstBegin < 0) firstBegin = i;
        if (e.kind == Event::touchEnd) lastEnd = i;
        if (e.kind == Event::write)
        {
            lastDrive = e.value;
            ((firstBegin >= 0 && (lastEnd < firstBegin)) ? writesInside : writesOutside)++;
        }
    }

    std::cout << "UI " << attributes.width << " x " << attributes.height << ", drag of the Drive knob: "
              << host.events.size() << " events, " << writesInside << " Drive writes inside the touch, last value "
              << lastDrive << std::endl;
    EXPECT_GE (firstBegin, 0) << "no touch begin for Drive";
    EXPECT_GT (lastEnd, firstBegin) << "no touch end after the begin";
    EXPECT_GT (writesInside, 0) << "no Drive value written while touched";
    EXPECT_EQ (writesOutside, 0) << "Drive values written outside the touch";
    // The range checks use the default and end of entry 0 of Parameters::all.
    EXPECT_GT (lastDrive, Parameters::all[0].defaultValue + 0.01f) << "dragging up raises Drive";
    EXPECT_LE (lastDrive, Parameters::all[0].end) << "a plain value in the control's range";
    // More than 50 changed pixels in the knob's rectangle means it was redrawn at a new position.
    EXPECT_GT (differing (before, grab (display, window, knobLeft, knobTop, knobW, knobH)), 50u) << "the knob did not move on screen";

    // The host ends up with the value the plug-in holds: the last one written is the one in its state.
    {
        const auto* state = static_cast<const LV2_State_Interface*> (plugin->extension_data (LV2_STATE__interface));
        ASSERT_NE (state, nullptr);
        std::string saved;
        // The handle passed is &map, the same object the feature's handle points to, so the key
        // comes from the same table as the plug-in's URIDs.
        const auto key = map.feature.map (&map, Lv2Ports::stateKey);
        struct Sink { std::string* text; LV2_URID key; } sink { &saved, key };
        // A lambda with no captures converts to the plain function pointer the store callback
        // needs. The Sink passed as handle supplies the wanted key and the target string.
        state->save (instance, [] (LV2_State_Handle h, uint32_t k, const void* value, size_t size, uint32_t, uint32_t)
        {
            auto* s = static_cast<Sink*> (h);
            // Other keys are ignored. strnlen stops at the first NUL inside size, so a stored
            // terminator does not end up in the text.
            if (k == s->key)
                s->text->assign (static_cast<const char*> (value), strnlen (static_cast<const char*> (value), size));
            return LV2_STATE_SUCCESS;
        }, &sink, 0, nullptr);
        juce::MemoryBlock bytes;
        // The stored text is base64; decoded, it is a serialised ValueTree with one child per
        // parameter, each having id and value properties.
        ASSERT_TRUE (bytes.fromBase64Encoding (juce::String (saved)));
        const auto tree = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
        EXPECT_FLOAT_EQ ((float) tree.getChildWithProperty ("id", "driveKnob").getProperty ("value"), lastDrive);
    }

    // A value from the host (its own control, or automation) turns the knob; nothing goes back.
    host.events.clear();
    const auto moved = grab (display, window, knobLeft, knobTop, knobW, knobH);
    const float zero = 0.0f;
    // The host's value arrives as protocol 0, a plain float, the same form write_function uses.
    ui->port_event (handle, drivePort, sizeof (float), 0, &zero);
    // The plug-in's own port gets the same value, so the next run blocks agree with what the UI
    // was told.
    controls[drivePort] = 0.0f;
    spin (300);
    EXPECT_GT (differing (moved, grab (display, window, knobLeft, knobTop, knobW, knobH)), 50u) << "the host's value does not show";
    // Only an echo of 0.0 on the Drive port counts as sending the value back; other writes are
    // allowed.
    for (const auto& e : host.events)
        EXPECT_FALSE (e.kind == Event::write && e.port == drivePort && e.value == 0.0f) << "the host's own value was sent back";

    ui->cleanup (handle);
    spin (100);

    // A host on a HiDPI display passes its scale factor: the same editor, that much larger.
    float scaleFactor = 2.0f;
    // The option list ends with an all-zero entry. The scale factor goes as an atom:Float pointing
    // at scaleFactor, which has to outlive the instantiate call.
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, map.feature.map (&map, LV2_UI__scaleFactor), sizeof (float), map.feature.map (&map, LV2_ATOM__Float), &scaleFactor },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, (void*) options };
    const LV2_Feature* scaledFeatures[] = { &features[0], &features[1], &features[2], &features[3], &features[4], &optionsFeature, nullptr };
    handle = ui->instantiate (ui, plugin->URI, bundle.c_str(), Host::writeFunction, &host, &widget, scaledFeatures);
    ASSERT_NE (handle, nullptr);
    spin (500);
    XWindowAttributes scaled {};
    ASSERT_TRUE (XGetWindowAttributes (display, (Window) reinterpret_cast<uintptr_t> (widget), &scaled));
    std::cout << "UI at scale factor 2: " << scaled.width << " x " << scaled.height << std::endl;
    // A tolerance of 3 pixels allows for rounding when the layout is scaled.
    EXPECT_NEAR (scaled.width, 2 * attributes.width, 3);
    EXPECT_NEAR (scaled.height, 2 * attributes.height, 3);
    // host.width holds the last resize request, which has to be the scaled size.
    EXPECT_EQ (host.width, scaled.width);
    ui->cleanup (handle);

    // Deactivate before cleanup; the port buffers are locals and stay valid until the end of the
    // test.
    plugin->deactivate (instance);
    plugin->cleanup (instance);
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}
