// The editor inside an LV2 host: an X11 UI embedded in the host's window (ui:parent), driven by the
// host's idle calls (ui:idleInterface), reaching the processor through instance-access.
#include "lv2/Lv2Plugin.h"

#include "engine/GuipluginAudioProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>

#include <cstring>
#include <optional>

namespace
{
    // Returns a value only when the host gives ui:scaleFactor as a float atom of float size within
    // 0.25 to 8. For example, 1.5 is taken and 10 is ignored. The option array ends at the entry
    // whose key is 0.
    std::optional<float> scaleFromOptions (const LV2_Options_Option* options, const LV2_URID_Map* map)
    {
        // Without a map the URIDs cannot be compared, so nothing can be read.
        if (options == nullptr || map == nullptr)
            return {};

        const auto key = map->map (map->handle, LV2_UI__scaleFactor);
        const auto floatType = map->map (map->handle, LV2_ATOM__Float);

        for (auto* o = options; o->key != 0; ++o)
            if (o->key == key && o->type == floatType && o->size == sizeof (float) && o->value != nullptr)
                if (const auto v = *static_cast<const float*> (o->value); v >= 0.25f && v <= 8.0f)
                    return v;

        return {};
    }

    // Runs what JUCE has queued for the message thread (timers, repaints, async updates) and the
    // window's pending X events, then returns: the host's idle call is our message loop. A marker
    // posted last tells when the queue has been worked through, so an empty queue costs no wait.
    void dispatchPendingMessages()
    {
        auto* mm = juce::MessageManager::getInstance();
        // Makes the calling thread JUCE's message thread, so the dispatch below and every
        // isThisTheMessageThread check refer to the host's UI thread.
        mm->setCurrentThreadAsMessageThread();

        // Shared, so the flag outlives this call if the marker is still queued when the loop gives
        // up; a captured local would be gone by then.
        auto reached = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([reached] { *reached = true; });

        // At most 64 passes with a zero wait, which keeps a single idle call bounded even when
        // messages keep posting more messages.
        for (int i = 0; i < 64 && ! *reached; ++i)
            mm->runDispatchLoopUntil (0);
    }

    //==========================================================================
    class UiInstance final : public juce::Component,
                             private juce::ComponentListener,
                             private juce::AudioProcessorParameter::Listener
    {
    public:
        UiInstance (Lv2Plugin& pluginIn, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn,
                    void* parent, const LV2UI_Resize* hostResizeIn, const LV2UI_Touch* touchIn, std::optional<float> scale)
            : plugin (pluginIn), write (writeIn), controller (controllerIn), hostResize (hostResizeIn), touch (touchIn)
        {
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

            // The processor's editor becomes owned here; the destructor hands it back through
            // editorBeingDeleted before freeing it.
            editor.reset (plugin.getProcessor().createEditorIfNeeded());
            jassert (editor != nullptr);

            setOpaque (true);
            addAndMakeVisible (*editor);

            // Applied before fitToEditor, so the first window size already includes the scale.
            if (scale.has_value())
                editor->setScaleFactor (*scale);

            fitToEditor();
            editor->addComponentListener (this);

            // With ui:parent the window sits inside the host's window; without it, it opens as a
            // top-level window with its own title bar.
            if (parent != nullptr)
                addToDesktop (0, parent);
            else
                addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton
                              | juce::ComponentPeer::windowHasMinimiseButton);

            setVisible (true);

            // Listeners are attached before the sync, so syncHostValues can move parameters
            // without them being echoed, because isSyncingHostValues is true while it runs.
            for (uint32_t i = 0; i < Lv2Ports::numParameters; ++i)
                plugin.getParameter (i).addListener (this);

            // The host learns every value once: a state restored or a preset loaded before the
            // window opened shows in its own controls too.
            plugin.syncHostValues();
            for (uint32_t i = 0; i < Lv2Ports::numParameters; ++i)
                send (i, plainValue (i));
        }

        ~UiInstance() override
        {
            // Listeners are removed first, so no parameter callback reaches a UI whose editor is
            // half destroyed.
            for (uint32_t i = 0; i < Lv2Ports::numParameters; ++i)
                plugin.getParameter (i).removeListener (this);

            if (editor != nullptr)
            {
                editor->removeComponentListener (this);
                plugin.getProcessor().editorBeingDeleted (editor.get());
                editor.reset();
            }
        }

        // The native window handle made by addToDesktop, which the host embeds.
        LV2UI_Widget widget() { return getWindowHandle(); }

        // A value from the host (its own control, automation): the editor follows.
        void portEvent (uint32_t port, uint32_t size, uint32_t format, const void* buffer)
        {
            // Accepts only float control events (format 0) for parameter ports; events for
            // latency, enabled or audio ports are dropped.
            if (format != 0 || size != sizeof (float) || buffer == nullptr || ! Lv2Ports::isParameter (port))
                return;

            const auto value = *static_cast<const float*> (buffer);
            if (! std::isfinite (value))
                return;

            const auto i = port - Lv2Ports::firstParameter;
            auto& p = plugin.getParameter (i);
            // While this is set, parameterValueChanged skips this index, so the host's own value
            // is not written back to it; the setter restores the previous value on exit.
            const juce::ScopedValueSetter<int> fromHost (parameterFromHost, (int) i);

            // Compares plain values after the parameter's own round trip through 0..1, so a host
            // value that lands on what the parameter already holds causes no change and no
            // notification.
            if (p.convertFrom0to1 (p.getValue()) != p.convertFrom0to1 (p.convertTo0to1 (value)))
                p.setValueNotifyingHost (p.convertTo0to1 (value));
        }

        int idle()
        {
            // Queued messages run first, since timers and async updates may move parameters; then
            // host port values reach the parameters, and last the flagged changes go to the host.
            dispatchPendingMessages();
            plugin.syncHostValues();

            for (uint32_t i = 0; i < Lv2Ports::numParameters; ++i)
                if (unsent[i].exchange (false))
                    send (i, plainValue (i));

            // A non-zero result would tell the host that the UI has closed.
            return 0;
        }

        int hostResized (int width, int height)
        {
            // The flag stops fitToEditor from calling ui_resize back to the host, and stops
            // componentMovedOrResized from refitting while this resize is running.
            const juce::ScopedValueSetter<bool> fromHost (resizingForHost, true);
            setSize (width, height);

            if (editor != nullptr)
            {
                // Converted into the editor's own coordinates, so at scale 2 an 800×600 window
                // asks for a 400×300 editor; the editor's constrainer may still shrink that
                // request.
                const auto area = editor->getLocalArea (this, getLocalBounds());
                editor->setBoundsConstrained ({ area.getWidth(), area.getHeight() });
            }

            return 0;
        }

        void setScale (float scale)
        {
            if (editor != nullptr)
                editor->setScaleFactor (scale);

            // A scale change changes the editor's size on screen, so the window is refitted and
            // the host is told.
            fitToEditor();
        }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    private:
        void fitToEditor()
        {
            if (editor == nullptr)
                return;

            // The editor's bounds in this component's coordinates, with the scale included, become
            // the window size.
            const auto bounds = getLocalArea (editor.get(), editor->getLocalBounds());
            setSize (bounds.getWidth(), bounds.getHeight());

            if (hostResize != nullptr && hostResize->ui_resize != nullptr && ! resizingForHost)
                hostResize->ui_resize (hostResize->handle, bounds.getWidth(), bounds.getHeight());
        }

        void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
        {
            // The editor resized itself, for example when dragged or when its own code resized it,
            // so the window and the host follow.
            if (wasResized && ! resizingForHost)
                fitToEditor();
        }

        // A linear search from the processor's parameter index to its LV2 position. It returns
        // numParameters when the parameter has no port.
        uint32_t indexOf (int processorIndex) const noexcept
        {
            for (uint32_t i = 0; i < Lv2Ports::numParameters; ++i)
                if (plugin.getParameter (i).getParameterIndex() == processorIndex)
                    return i;

            return Lv2Ports::numParameters;
        }

        // A change made in the plug-in (a knob, a preset, a restored state) goes to the host; what the
        // host itself just set does not go back.
        void parameterValueChanged (int processorIndex, float newValue) override
        {
            const auto i = indexOf (processorIndex);
            // Skipped when the parameter has no port, when the host set it, or when syncHostValues
            // is pushing the host's port values into the parameters.
            if (i >= Lv2Ports::numParameters || (int) i == parameterFromHost || plugin.isSyncingHostValues())
                return;

            // From the parameter itself: listeners are called in no set order, so the instance's
            // own copy may not have heard of this change yet.
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                send (i, plugin.getParameter (i).convertFrom0to1 (newValue));
            else
                unsent[i].store (true);
        }

        // A knob held in the editor: the host records what comes in between as one touch.
        void parameterGestureChanged (int processorIndex, bool starting) override
        {
            const auto i = indexOf (processorIndex);
            // Begin and end go to the host only from the message thread, addressed by port number.
            if (i < Lv2Ports::numParameters && touch != nullptr && touch->touch != nullptr
                && juce::MessageManager::getInstance()->isThisTheMessageThread())
                touch->touch (touch->handle, Lv2Ports::firstParameter + i, starting);
        }

        float plainValue (uint32_t i) const
        {
            auto& p = plugin.getParameter (i);
            // The port carries plain values, so the parameter's normalised value is converted
            // back.
            return p.convertFrom0to1 (p.getValue());
        }

        void send (uint32_t i, float value)
        {
            // Format 0 means a single float for a control port. When the host gave no write
            // function, nothing is sent.
            if (write != nullptr)
                write (controller, Lv2Ports::firstParameter + i, sizeof (float), 0, &value);
        }

        Lv2Plugin& plugin;
        LV2UI_Write_Function write;
        LV2UI_Controller controller;
        const LV2UI_Resize* hostResize;
        const LV2UI_Touch* touch;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        // Set from any thread and cleared only by idle().
        std::array<std::atomic<bool>, Lv2Ports::numParameters> unsent {};
        // The parameter position the host is setting right now, or -1 when none is.
        int parameterFromHost = -1;
        bool resizingForHost = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UiInstance)
    };

    // Each UI keeps JUCE initialised (and so the processor's message manager) while it lives.
    struct UiHandle
    {
        // Declared first, so it is destroyed after ui: JUCE stays initialised while the editor and
        // its window are torn down.
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        std::unique_ptr<UiInstance> ui;
        const LV2_URID_Map* map = nullptr;
    };
}

//==============================================================================
const LV2UI_Descriptor* Lv2Ui::descriptor() noexcept
{
    static const LV2UI_Idle_Interface idleInterface {
        [] (LV2UI_Handle h) { return static_cast<UiHandle*> (h)->ui->idle(); }
    };

    // The feature handle is left null; the host calls back with the UI handle, which is what the
    // lambda casts.
    static const LV2UI_Resize resizeInterface {
        nullptr, // the host passes our UI handle
        [] (LV2UI_Feature_Handle h, int width, int height) { return static_cast<UiHandle*> (h)->ui->hostResized (width, height); }
    };

    // Reading options is not supported. Setting them applies a valid scale and reports success
    // even when the scale is ignored.
    static const LV2_Options_Interface optionsInterface {
        [] (LV2_Handle, LV2_Options_Option*) -> uint32_t { return LV2_OPTIONS_ERR_UNKNOWN; },
        [] (LV2_Handle h, const LV2_Options_Option* options) -> uint32_t
        {
            auto* handle = static_cast<UiHandle*> (h);
            if (const auto scale = scaleFromOptions (options, handle->map))
                handle->ui->setScale (*scale);
            return LV2_OPTIONS_SUCCESS;
        }
    };

    static const LV2UI_Descriptor d {
        Lv2Ports::uiUri,
        [] (const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
            LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) -> LV2UI_Handle
        {
            // The editor shows the processor itself: without instance-access there is nothing to show.
            auto* plugin = static_cast<Lv2Plugin*> (const_cast<void*> (findLv2Feature<void> (features, LV2_INSTANCE_ACCESS_URI)));

            // The instance pointer is treated as a Lv2Plugin, so a UI request for any other
            // plug-in URI is refused. A null widget pointer leaves nowhere to return the window.
            if (plugin == nullptr || pluginUri == nullptr || std::strcmp (pluginUri, Lv2Ports::pluginUri) != 0 || widget == nullptr)
                return nullptr;

            // Held in a unique_ptr until the UI is built and the widget is set, so a constructor
            // that throws does not leak the handle.
            auto handle = std::make_unique<UiHandle>();
            handle->map = findLv2Feature<LV2_URID_Map> (features, LV2_URID__map);
            const auto scale = scaleFromOptions (findLv2Feature<LV2_Options_Option> (features, LV2_OPTIONS__options), handle->map);

            handle->ui = std::make_unique<UiInstance> (*plugin, write, controller,
                                                       const_cast<void*> (findLv2Feature<void> (features, LV2_UI__parent)),
                                                       findLv2Feature<LV2UI_Resize> (features, LV2_UI__resize),
                                                       findLv2Feature<LV2UI_Touch> (features, LV2_UI__touch),
                                                       scale);
            *widget = handle->ui->widget();
            return handle.release();
        },
        [] (LV2UI_Handle h)
        {
            // The UI is destroyed on whichever thread the host uses for cleanup, so that thread
            // becomes the message thread first.
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            delete static_cast<UiHandle*> (h);
        },
        [] (LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
        {
            static_cast<UiHandle*> (h)->ui->portEvent (port, size, format, buffer);
        },
        [] (const char* uri) -> const void*
        {
            // Only these three extensions are offered; any other URI gets nullptr.
            if (std::strcmp (uri, LV2_UI__idleInterface) == 0) return &idleInterface;
            if (std::strcmp (uri, LV2_UI__resize) == 0) return &resizeInterface;
            if (std::strcmp (uri, LV2_OPTIONS__interface) == 0) return &optionsInterface;
            return nullptr;
        }
    };

    return &d;
}
