#pragma once

#include "lv2/Lv2Ports.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>

class GuipluginAudioProcessor;

// The data of the host feature with this URI, or nullptr when the host does not offer it.
template <typename T>
const T* findLv2Feature (const LV2_Feature* const* features, const char* uri) noexcept
{
    if (features != nullptr)
        for (auto* f = features; *f != nullptr; ++f)
            if (std::strcmp ((*f)->URI, uri) == 0)
                return static_cast<const T*> ((*f)->data);

    return nullptr;
}

// Asks the host to move one of the plug-in's own control inputs (a KXStudio extension that Carla,
// Qtractor and mod-host offer); called from run() only.
namespace Lv2ChangeRequest
{
    inline constexpr const char* uri = "http://kx.studio/ns/lv2ext/control-input-port-change-request";

    struct Feature
    {
        void* handle;
        int (*requestChange) (void* handle, uint32_t portIndex, float value);
    };
}

// One LV2 instance: the processor behind control ports. Host port values and the processor's
// parameters meet in `values`, one plain value per parameter, which the audio thread reads:
//  - run() applies a control input the host moved (lock-free) and flags it; the parameter object
//    follows on the next syncHostValues(), called from the host's non-audio threads (state save,
//    the UI's idle), so the editor, presets and the saved state see it;
//  - a change made inside the plug-in (editor, preset, restored state) reaches `values` through
//    the parameter listener, and the host through the UI's write_function or a change request.
class Lv2Plugin : private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int fallbackBlockSize = 4096;

    Lv2Plugin (double sampleRate, const LV2_Feature* const* features);
    ~Lv2Plugin() override;

    void connect (uint32_t port, void* data) noexcept;
    void activate();
    void deactivate();
    void run (uint32_t numFrames) noexcept;

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    // Brings the parameter objects up to the values the host set through the ports.
    void syncHostValues();
    // True inside syncHostValues() on the calling thread: a parameter change heard now is the
    // host's own value coming back.
    bool isSyncingHostValues() const noexcept;

    GuipluginAudioProcessor& getProcessor() noexcept { return *processor; }
    juce::RangedAudioParameter& getParameter (uint32_t parameterIndex) const noexcept { return *parameters[parameterIndex]; }
    float getValue (uint32_t parameterIndex) const noexcept { return values[parameterIndex].load(); }
    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }

    static const LV2_Descriptor* descriptor() noexcept;

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void applyHostPorts (bool mayRequestChanges) noexcept;

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<GuipluginAudioProcessor> processor;
    std::array<juce::RangedAudioParameter*, Lv2Ports::numParameters> parameters {};
    std::array<std::atomic<float>, Lv2Ports::numParameters> values {};
    std::array<std::atomic<bool>, Lv2Ports::numParameters> hostMoved {};

    // Audio thread only: the port value last seen (starting at the published default, so a state
    // restored before the first run is not overridden by ports the host never moved) and the value
    // last asked of the host.
    std::array<float, Lv2Ports::numParameters> lastPortValue {};
    std::array<float, Lv2Ports::numParameters> lastRequested {};

    std::array<void*, Lv2Ports::count> ports {};
    std::array<float*, 2> scratchChannels {};
    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer noMidi;

    double sampleRate;
    int maximumBlockSize = fallbackBlockSize;
    bool active = false;
    const Lv2ChangeRequest::Feature* changeRequest = nullptr;
    LV2_URID_Map* map = nullptr;
    LV2_URID stateKeyUrid = 0, stringUrid = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Lv2Plugin)
};

// The editor as an LV2 X11 UI (needs instance-access: it shows the processor itself).
namespace Lv2Ui
{
    const LV2UI_Descriptor* descriptor() noexcept;
}
