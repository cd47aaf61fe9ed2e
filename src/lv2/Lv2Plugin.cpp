#include "lv2/Lv2Plugin.h"

#include "engine/GuipluginAudioProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    // The instance whose host values this thread is handing to the parameters, if any.
    thread_local const Lv2Plugin* syncingOnThisThread = nullptr;

    // The host's largest block, when it says (bufsz:maxBlockLength, else the nominal length).
    int blockSizeFromOptions (const LV2_Options_Option* options, LV2_URID_Map* map) noexcept
    {
        if (options == nullptr || map == nullptr)
            return 0;

        const auto maxKey = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
        const auto nominalKey = map->map (map->handle, LV2_BUF_SIZE__nominalBlockLength);
        const auto intType = map->map (map->handle, LV2_ATOM__Int);
        int maximum = 0, nominal = 0;

        for (auto* o = options; o->key != 0; ++o)
        {
            if (o->type != intType || o->size != sizeof (int32_t) || o->value == nullptr)
                continue;

            const auto v = *static_cast<const int32_t*> (o->value);
            if (o->key == maxKey) maximum = v;
            if (o->key == nominalKey) nominal = v;
        }

        return maximum > 0 ? maximum : nominal;
    }

    // What the parameter object would hold for a host value: clamped to its range, snapped to its
    // step; a switch is on from one half up.
    float legalValue (const juce::RangedAudioParameter& p, float v) noexcept
    {
        return p.convertFrom0to1 (p.convertTo0to1 (v));
    }
}

//==============================================================================
Lv2Plugin::Lv2Plugin (double rate, const LV2_Feature* const* features)
    : sampleRate (rate)
{
    map = const_cast<LV2_URID_Map*> (findLv2Feature<LV2_URID_Map> (features, LV2_URID__map));
    changeRequest = findLv2Feature<Lv2ChangeRequest::Feature> (features, Lv2ChangeRequest::uri);

    if (const auto fromHost = blockSizeFromOptions (findLv2Feature<LV2_Options_Option> (features, LV2_OPTIONS__options), map); fromHost > 0)
        maximumBlockSize = juce::jmin (fromHost, 1 << 16);

    if (map != nullptr)
    {
        stateKeyUrid = map->map (map->handle, Lv2Ports::stateKey);
        stringUrid = map->map (map->handle, LV2_ATOM__String);
    }

    // Made as JUCE makes a processor for a plug-in wrapper, so the processor knows its format.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_LV2;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    processor = std::make_unique<GuipluginAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    std::array<std::atomic<float>*, Lv2Ports::numParameters> valuePointers {};

    for (uint32_t i = 0; i < Lv2Ports::numParameters; ++i)
    {
        auto* p = processor->treeState->getParameter (Parameters::all[i].id);
        jassert (p != nullptr);
        parameters[i] = p;
        values[i] = p->convertFrom0to1 (p->getValue());
        lastPortValue[i] = Parameters::all[i].defaultValue;
        lastRequested[i] = std::numeric_limits<float>::quiet_NaN();
        valuePointers[i] = &values[i];
        p->addListener (this);
    }

    processor->readParameterValuesFrom (valuePointers);
}

Lv2Plugin::~Lv2Plugin()
{
    for (auto* p : parameters)
        p->removeListener (this);

    if (active)
        processor->releaseResources();

    processor.reset();
}

void Lv2Plugin::connect (uint32_t port, void* data) noexcept
{
    if (port < Lv2Ports::count)
        ports[port] = data;
}

void Lv2Plugin::activate()
{
    // Hosts connect and set the control ports before they activate: preparing with the values they
    // hold picks the right networks and path at once, so the first sample already sounds as set.
    applyHostPorts (false);
    processor->prepareToPlay (sampleRate, maximumBlockSize);
    scratch.setSize (2, maximumBlockSize, false, true, false);
    scratchChannels = { scratch.getWritePointer (0), scratch.getWritePointer (1) };
    active = true;
}

void Lv2Plugin::deactivate()
{
    if (active)
        processor->releaseResources();

    active = false;
}

//==============================================================================
void Lv2Plugin::applyHostPorts (bool mayRequestChanges) noexcept
{
    for (uint32_t i = 0; i < Lv2Ports::numParameters; ++i)
    {
        const auto* port = static_cast<const float*> (ports[Lv2Ports::firstParameter + i]);

        if (port == nullptr)
            continue;

        const auto portValue = *port;

        if (! std::isfinite (portValue))
            continue;

        if (portValue != lastPortValue[i])
        {
            lastPortValue[i] = portValue;
            lastRequested[i] = std::numeric_limits<float>::quiet_NaN();
            values[i].store (legalValue (*parameters[i], portValue));
            hostMoved[i].store (true);
        }
        else if (mayRequestChanges && changeRequest != nullptr)
        {
            // A value set inside the plug-in that the host's port does not show yet: ask once.
            const auto inside = values[i].load();

            if (inside != legalValue (*parameters[i], portValue) && inside != lastRequested[i])
            {
                lastRequested[i] = inside;
                changeRequest->requestChange (changeRequest->handle, Lv2Ports::firstParameter + i, inside);
            }
        }
    }
}

void Lv2Plugin::run (uint32_t numFrames) noexcept
{
    applyHostPorts (true);

    if (const auto* freeWheel = static_cast<const float*> (ports[Lv2Ports::freeWheeling]))
        processor->setNonRealtime (*freeWheel > 0.5f);

    const auto* enabledPort = static_cast<const float*> (ports[Lv2Ports::enabled]);
    const bool bypassed = enabledPort != nullptr && *enabledPort < 0.5f;

    const float* in[2] = { static_cast<const float*> (ports[Lv2Ports::audioIn0]), static_cast<const float*> (ports[Lv2Ports::audioIn1]) };
    float* out[2] = { static_cast<float*> (ports[Lv2Ports::audioOut0]), static_cast<float*> (ports[Lv2Ports::audioOut1]) };

    if (! active)
    {
        for (auto* o : out)
            if (o != nullptr)
                std::fill (o, o + numFrames, 0.0f);
    }
    else
    {
        // Through a scratch buffer, in pieces of at most the prepared size: inputs may alias
        // outputs (in place or crossed), and a port the host left unconnected reads as silence.
        for (uint32_t done = 0; done < numFrames;)
        {
            const auto n = (int) juce::jmin<uint32_t> (numFrames - done, (uint32_t) maximumBlockSize);

            for (int ch = 0; ch < 2; ++ch)
            {
                if (in[ch] != nullptr)
                    std::memcpy (scratchChannels[(size_t) ch], in[ch] + done, sizeof (float) * (size_t) n);
                else
                    std::fill (scratchChannels[(size_t) ch], scratchChannels[(size_t) ch] + n, 0.0f);
            }

            juce::AudioBuffer<float> block (scratchChannels.data(), 2, n);

            if (bypassed)
                processor->processBlockBypassed (block, noMidi);
            else
                processor->processBlock (block, noMidi);

            for (int ch = 0; ch < 2; ++ch)
                if (out[ch] != nullptr)
                    std::memcpy (out[ch] + done, scratchChannels[(size_t) ch], sizeof (float) * (size_t) n);

            done += (uint32_t) n;
        }
    }

    if (auto* latencyPort = static_cast<float*> (ports[Lv2Ports::latency]))
        *latencyPort = (float) processor->getLatencySamples();
}

//==============================================================================
void Lv2Plugin::parameterValueChanged (int parameterIndex, float)
{
    // The host's value on its way into the parameter is in `values` already, possibly newer than
    // the one being handed over (the audio thread keeps writing): leave it.
    if (isSyncingHostValues())
        return;

    // The listener hears the processor's parameter list index; ours follow Parameters::all, and so
    // does the processor's list, but look it up rather than rely on that.
    for (uint32_t i = 0; i < Lv2Ports::numParameters; ++i)
    {
        if (parameters[i]->getParameterIndex() == parameterIndex)
        {
            values[i].store (parameters[i]->convertFrom0to1 (parameters[i]->getValue()));
            return;
        }
    }
}

bool Lv2Plugin::isSyncingHostValues() const noexcept
{
    return syncingOnThisThread == this;
}

void Lv2Plugin::syncHostValues()
{
    const juce::ScopedValueSetter<const Lv2Plugin*> marker (syncingOnThisThread, this);

    for (uint32_t i = 0; i < Lv2Ports::numParameters; ++i)
    {
        if (! hostMoved[i].exchange (false))
            continue;

        auto& p = *parameters[i];
        const auto target = values[i].load();

        if (p.convertFrom0to1 (p.getValue()) != target)
            p.setValueNotifyingHost (p.convertTo0to1 (target));
    }
}

//==============================================================================
LV2_State_Status Lv2Plugin::save (LV2_State_Store_Function store, LV2_State_Handle handle)
{
    if (map == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;

    syncHostValues();

    juce::MemoryBlock bytes;
    processor->getStateInformation (bytes);
    const auto text = bytes.toBase64Encoding();

    return store (handle, stateKeyUrid, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, stringUrid,
                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Lv2Plugin::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    if (map == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;

    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const auto* data = static_cast<const char*> (retrieve (handle, stateKeyUrid, &size, &type, &flags));

    if (data == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;

    if (type != stringUrid)
        return LV2_STATE_ERR_BAD_TYPE;

    // The text, without the terminating zero the host may have kept; damaged text or bytes the
    // processor refuses change nothing.
    auto length = size;
    while (length > 0 && data[length - 1] == '\0')
        --length;

    juce::MemoryBlock bytes;
    if (length == 0 || ! bytes.fromBase64Encoding (juce::String::fromUTF8 (data, (int) length)) || bytes.isEmpty())
        return LV2_STATE_ERR_UNKNOWN;

    return processor->restoreState (bytes.getData(), bytes.getSize()) ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
}

//==============================================================================
const LV2_Descriptor* Lv2Plugin::descriptor() noexcept
{
    static const LV2_State_Interface stateInterface {
        [] (LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
        {
            return static_cast<Lv2Plugin*> (h)->save (store, handle);
        },
        [] (LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
        {
            return static_cast<Lv2Plugin*> (h)->restore (retrieve, handle);
        }
    };

    static const LV2_Descriptor d {
        Lv2Ports::pluginUri,
        [] (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) -> LV2_Handle
        {
            if (! (rate > 0.0) || rate > 1.0e6)
                return nullptr;

            try
            {
                return new Lv2Plugin (rate, features);
            }
            catch (...)
            {
                return nullptr; // a model that cannot load: the host reports the instance as failed
            }
        },
        [] (LV2_Handle h, uint32_t port, void* data) { static_cast<Lv2Plugin*> (h)->connect (port, data); },
        [] (LV2_Handle h) { static_cast<Lv2Plugin*> (h)->activate(); },
        [] (LV2_Handle h, uint32_t n) { static_cast<Lv2Plugin*> (h)->run (n); },
        [] (LV2_Handle h) { static_cast<Lv2Plugin*> (h)->deactivate(); },
        [] (LV2_Handle h) { delete static_cast<Lv2Plugin*> (h); },
        [] (const char* uri) -> const void*
        {
            if (std::strcmp (uri, LV2_STATE__interface) == 0)
                return &stateInterface;

            return nullptr;
        }
    };

    return &d;
}
