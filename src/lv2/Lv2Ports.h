#pragma once

#include "engine/Parameters.h"

#include <array>
#include <cstdint>

// The LV2 plug-in's ports. Hosts store connections, automation and port values by symbol and
// index, so neither ever changes once released: new ports go at the end.
//   0-1   audio in (left, right)         audio_in_1, audio_in_2
//   2-3   audio out (left, right)        audio_out_1, audio_out_2
//   4-17  one control input per parameter, in the order of Parameters::all; symbol = parameter ID
//   18    latency (control out)          latency
//   19    host bypass, 1 = processing    enabled
//   20    free-wheeling (offline render) freeWheeling
namespace Lv2Ports
{
    inline constexpr uint32_t audioIn0 = 0, audioIn1 = 1, audioOut0 = 2, audioOut1 = 3;
    inline constexpr uint32_t firstParameter = 4;
    inline constexpr uint32_t numParameters = (uint32_t) Parameters::all.size();
    inline constexpr uint32_t latency = firstParameter + numParameters;
    inline constexpr uint32_t enabled = latency + 1;
    inline constexpr uint32_t freeWheeling = enabled + 1;
    inline constexpr uint32_t count = freeWheeling + 1;

    inline constexpr bool isParameter (uint32_t port) noexcept
    {
        return port >= firstParameter && port < firstParameter + numParameters;
    }

    enum class Kind { audioIn, audioOut, parameter, latency, enabled, freeWheeling };

    struct Port
    {
        uint32_t index;
        const char* symbol;
        Kind kind;
    };

    // Every port by index; a parameter port's symbol is its parameter ID.
    inline constexpr std::array<Port, count> table = []
    {
        std::array<Port, count> t {};
        t[audioIn0]  = { audioIn0,  "audio_in_1",  Kind::audioIn };
        t[audioIn1]  = { audioIn1,  "audio_in_2",  Kind::audioIn };
        t[audioOut0] = { audioOut0, "audio_out_1", Kind::audioOut };
        t[audioOut1] = { audioOut1, "audio_out_2", Kind::audioOut };
        for (uint32_t i = 0; i < numParameters; ++i)
            t[firstParameter + i] = { firstParameter + i, Parameters::all[i].id, Kind::parameter };
        t[latency]      = { latency,      "latency",      Kind::latency };
        t[enabled]      = { enabled,      "enabled",      Kind::enabled };
        t[freeWheeling] = { freeWheeling, "freeWheeling", Kind::freeWheeling };
        return t;
    }();

    // Identity, shared by the binary and the data files the build writes for it.
    inline constexpr const char* pluginUri = "urn:quillforge:brimstack3";
    inline constexpr const char* uiUri = "urn:quillforge:brimstack3:UI";
    // Where the plug-in's state travels: the processor's state bytes, base64 text as JUCE's
    // MemoryBlock writes it. Earlier releases stored it under this key too, so their sessions load.
    inline constexpr const char* stateKey = "urn:quillforge:brimstack3:StateString";
    inline constexpr const char* binaryName = "libBrimstack3.so";
}
