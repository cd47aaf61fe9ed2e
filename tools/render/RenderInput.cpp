#include "RenderInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    // What a walk over the WAV/AIFF chunk list finds before JUCE's readers see the file.
    struct HeaderScan
    {
        int channels = -1;     // the most any "fmt " (WAV, RF64) or "COMM" (AIFF) chunk announces; -1 when none
        juce::String problem;  // why the file is damaged, empty when nothing is wrong
    };

    // JUCE's readers trust the chunk headers: for every announced channel beyond a known layout the
    // WAV reader adds a channel type counting up from 128 (leaving the enum's range once a header
    // claims a few hundred channels); metadata chunks are allocated at their announced length (4 GB
    // from an 8-byte header); an AIFF MARK or COMT chunk's count drives a loop of up to 65535
    // entries even when the file ends right after it. So the chunk list is checked here first.
    // Only the audio chunk may be cut short: a truncated recording is still worth reading.
    HeaderScan scanHeader (juce::InputStream& in)
    {
        HeaderScan scan;
        const auto start = in.getPosition();
        const auto total = in.getTotalLength();
        char id[4] = {};
        auto readId = [&] { return in.read (id, 4) == 4; };
        auto is = [&] (const char* name) { return std::memcmp (id, name, 4) == 0; };

        if (readId() && (is ("RIFF") || is ("RF64") || is ("FORM")))
        {
            const bool bigEndian = is ("FORM");
            in.skipNextBytes (4);

            if (readId() && (bigEndian ? (is ("AIFF") || is ("AIFC")) : is ("WAVE")))
            {
                constexpr int maximumChunks = 1000; // real files have a dozen
                int chunk = 0;
                for (; chunk < maximumChunks && readId(); ++chunk)
                {
                    const auto size = (juce::int64) (juce::uint32) (bigEndian ? in.readIntBigEndian() : in.readInt());
                    const auto body = in.getPosition();
                    const bool audio = is ("data") || is ("SSND");
                    const auto name = juce::String::createStringFromData (id, 4).retainCharacters (
                        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");

                    if (! audio && total >= 0 && body + size > total)
                    {
                        scan.problem = "its '" + name + "' chunk runs past the end of the file";
                        break;
                    }

                    // JUCE's readers take every format chunk they meet, the last one winning: the
                    // largest count any of them announces is the one to check.
                    if (! bigEndian && is ("fmt "))
                    {
                        in.skipNextBytes (2);
                        scan.channels = juce::jmax (scan.channels, (int) (juce::uint16) in.readShort());
                    }
                    else if (bigEndian && is ("COMM"))
                    {
                        scan.channels = juce::jmax (scan.channels, (int) (juce::uint16) in.readShortBigEndian());
                    }
                    else if (bigEndian && (is ("MARK") || is ("COMT")))
                    {
                        // Each marker or comment takes at least 8 bytes after the 2-byte count.
                        const auto count = (juce::int64) (juce::uint16) in.readShortBigEndian();
                        if (2 + 8 * count > size)
                        {
                            scan.problem = "its '" + name + "' chunk announces " + juce::String (count) + " entries but holds "
                                           + juce::String (juce::jmax ((juce::int64) 0, (size - 2) / 8)) + " at most";
                            break;
                        }
                    }

                    // Chunks start at even offsets: RIFF pads odd sizes, AIFF odd end positions.
                    const auto next = body + size + (bigEndian ? ((body + size) & 1) : (size & 1));
                    if (next >= total || ! in.setPosition (next))
                        break;
                }
                if (chunk == maximumChunks)
                    scan.problem = "it has more than " + juce::String (maximumChunks) + " chunks";
            }
        }

        in.setPosition (start);
        return scan;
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

    const auto scan = scanHeader (*stream);
    if (scan.problem.isNotEmpty())
    {
        error = "cannot read " + name + ": " + scan.problem + " (truncated or damaged)";
        return false;
    }
    if (scan.channels > 2)
    {
        error = "only mono and stereo files are supported; this one has " + juce::String (scan.channels) + " channels";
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
    // JUCE's readers copy through a fixed buffer in whole frames: a frame wider than that buffer
    // (a header claiming thousands of bits per sample) never advances, and frames of under a byte
    // divide by zero. Only the sizes the readers convert are accepted.
    if (reader->bitsPerSample != 8 && reader->bitsPerSample != 16 && reader->bitsPerSample != 24
        && reader->bitsPerSample != 32 && reader->bitsPerSample != 64)
    {
        error = "unsupported sample size of " + juce::String (reader->bitsPerSample) + " bits in " + name
                + " (8, 16, 24, 32 or 64)";
        return false;
    }
    if (! std::isfinite (reader->sampleRate) || reader->sampleRate < minSampleRate || reader->sampleRate > maxSampleRate)
    {
        error = "unsupported sample rate " + juce::String (reader->sampleRate) + " Hz in " + name + " (8 kHz .. 768 kHz)";
        return false;
    }
    // AIFF stores the frame count as a signed 32-bit number; a negative one would size the buffer
    // as gigabytes.
    if (reader->lengthInSamples < 0)
    {
        error = "the header of " + name + " announces a negative length (truncated or damaged)";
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
