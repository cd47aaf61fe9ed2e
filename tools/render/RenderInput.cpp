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

    const auto streamBytes = stream->getTotalLength();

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
    if (! std::isfinite (reader->sampleRate) || reader->sampleRate < minSampleRate || reader->sampleRate > maxSampleRate)
    {
        error = "unsupported sample rate " + juce::String (reader->sampleRate) + " Hz in " + name + " (8 kHz .. 768 kHz)";
        return false;
    }
    if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() / 2)
    {
        error = "input file is too long";
        return false;
    }

    // The header's length is only a claim: a truncated or damaged file can announce gigabytes.
    // Every supported encoding takes at least one byte per sample, so more frames than bytes in the
    // file is a lie, refused before anything is allocated.
    if (streamBytes >= 0 && reader->lengthInSamples * (juce::int64) reader->numChannels > streamBytes)
    {
        error = "the header of " + name + " announces more audio than the file holds (truncated or damaged)";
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
