#include "RenderInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    // The channel count a WAV ("fmt ") or AIFF ("COMM") header announces, or -1 when none is found.
    // Checked before JUCE's readers see the file: for every announced channel beyond a known layout
    // the WAV reader adds a channel type counting up from 128, which leaves the enum's range (undefined
    // behaviour) once a header claims a few hundred channels.
    int announcedChannels (juce::InputStream& in)
    {
        const auto start = in.getPosition();
        char id[4] = {};
        auto readId = [&] { return in.read (id, 4) == 4; };
        auto is = [&] (const char* name) { return std::memcmp (id, name, 4) == 0; };
        int result = -1;

        if (readId() && (is ("RIFF") || is ("RF64") || is ("FORM")))
        {
            const bool bigEndian = is ("FORM");
            in.skipNextBytes (4);

            if (readId() && (bigEndian ? (is ("AIFF") || is ("AIFC")) : is ("WAVE")))
            {
                for (int chunk = 0; chunk < 256 && readId(); ++chunk)
                {
                    const auto size = (juce::int64) (juce::uint32) (bigEndian ? in.readIntBigEndian() : in.readInt());

                    if (! bigEndian && is ("fmt "))
                    {
                        in.skipNextBytes (2);
                        result = (juce::uint16) in.readShort();
                        break;
                    }
                    if (bigEndian && is ("COMM"))
                    {
                        result = (juce::uint16) in.readShortBigEndian();
                        break;
                    }
                    if (! in.setPosition (in.getPosition() + size + (size & 1)) || in.isExhausted())
                        break;
                }
            }
        }

        in.setPosition (start);
        return result;
    }
}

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

    if (const auto channels = announcedChannels (*stream); channels > 2)
    {
        error = "only mono and stereo files are supported; this one has " + juce::String (channels) + " channels";
        return false;
    }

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
