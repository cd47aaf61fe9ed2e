#include "RenderInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>

bool RenderInput::read (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "input file not found: " + file.getFullPathName();
        return false;
    }

    auto stream = file.createInputStream();
    if (stream == nullptr)
    {
        error = "cannot open " + file.getFullPathName();
        return false;
    }

    return read (std::move (stream), file.getFullPathName(), audio, sampleRate, error);
}

bool RenderInput::read (std::unique_ptr<juce::InputStream> stream, const juce::String& name,
                        juce::AudioBuffer<float>& audio, double& sampleRate, juce::String& error)
{
    if (stream == nullptr)
    {
        error = "cannot open " + name;
        return false;
    }

    [[maybe_unused]] const auto streamBytes = stream->getTotalLength();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
    {
        error = "cannot read " + name + " (not a WAV or AIFF file?)";
        return false;
    }
    if (reader->numChannels < 1 || reader->numChannels > 2)
    {
        error = "only mono and stereo files are supported; this one has " + juce::String (reader->numChannels) + " channels";
        return false;
    }
    if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() / 2)
    {
        error = "input file is too long";
        return false;
    }

    sampleRate = reader->sampleRate;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
    {
        error = "reading " + name + " failed";
        return false;
    }
    return true;
}
