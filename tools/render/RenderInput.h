#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>

// Reads the renderer's input audio (WAV or AIFF, mono or stereo) whole into memory. Returns false
// and puts the reason in `error` for anything it will not render; never exits the process, so that
// tests and fuzzers can call it with hostile files.
namespace RenderInput
{
    bool read (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate, juce::String& error);

    // The same from an open stream; `name` is used in messages only.
    bool read (std::unique_ptr<juce::InputStream> stream, const juce::String& name,
               juce::AudioBuffer<float>& audio, double& sampleRate, juce::String& error);

    // Sample rates the processor is run at.
    constexpr double minSampleRate = 8000.0;
    constexpr double maxSampleRate = 768000.0;
}
