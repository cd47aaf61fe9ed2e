// brimstack3-render's inputs: the command line (RenderOptions::parse) and the audio file
// (RenderInput::read, WAV and AIFF), then a block of the file through the processor at its rate.
//
// Input layout: one byte giving the number of arguments (0..15), that many NUL-terminated
// arguments, one byte choosing the file's extension, then the file's bytes.
//
// Invariants: a refused command line says why; an accepted one has a block size of 1..65536,
// known parameters with finite values inside their ranges, times >= 0 in order, and either both
// files or neither; parsing touches no file. A refused audio file says why; an accepted one is mono
// or stereo at a rate the processor runs at, and processing it gives finite
// output.

#include "FuzzSupport.h"

#include "../../tools/render/RenderInput.h"
#include "../../tools/render/RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace
{
    // Preparing a processor is the slow part, and a corpus mixes rates and channel counts: keep
    // the last few processors prepared, one per (rate, channels), and reuse the least recent one.
    struct PreparedProcessor
    {
        std::unique_ptr<GuipluginAudioProcessor> processor;
        double rate = 0.0;
        int channels = 0;
        uint64_t lastUse = 0;
    };
    // Never destroyed: the process ends with the JUCE runtime still up, as the other targets do.
    auto& processors = *new std::array<PreparedProcessor, 8>();
    uint64_t useCount = 0;
    juce::File workFolder;

    GuipluginAudioProcessor& processorFor (double rate, int channels)
    {
        ++useCount;
        for (auto& p : processors)
            if (p.processor != nullptr && p.rate == rate && p.channels == channels)
            {
                p.lastUse = useCount;
                return *p.processor;
            }

        auto& p = *std::min_element (processors.begin(), processors.end(),
                                     [] (const auto& a, const auto& b) { return a.lastUse < b.lastUse; });
        if (p.processor == nullptr)
            p.processor = std::make_unique<GuipluginAudioProcessor>();
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        p.processor->releaseResources();
        FUZZ_REQUIRE (p.processor->setBusesLayout ({ { set }, { set } }), "layout refused");
        p.processor->prepareToPlay (rate, 512);
        p.rate = rate;
        p.channels = channels;
        p.lastUse = useCount;
        return *p.processor;
    }

    void checkOptions (const juce::StringArray& args)
    {
        juce::String error;
        const auto parsed = RenderOptions::parse (args, error);
        if (! parsed)
        {
            FUZZ_REQUIRE (error.isNotEmpty(), "refused without a reason");
            return;
        }

        const auto& o = *parsed;
        FUZZ_REQUIRE (o.blockSize >= 1 && o.blockSize <= 65536, "block size %d", o.blockSize);
        FUZZ_REQUIRE ((o.input == juce::File()) == (o.output == juce::File()), "only one of the two files");
        double lastTime = 0.0;
        for (auto& s : o.settings)
        {
            const auto* spec = Parameters::find (s.id);
            FUZZ_REQUIRE (spec != nullptr, "unknown id '%s' accepted", s.id.toRawUTF8());
            FUZZ_REQUIRE (std::isfinite (s.value) && s.value >= spec->start && s.value <= spec->end, "%s = %g accepted",
                          spec->id, (double) s.value);
            FUZZ_REQUIRE (! spec->isSwitch || s.value == 0.0f || s.value == 1.0f, "switch %s = %g accepted", spec->id, (double) s.value);
            FUZZ_REQUIRE (std::isfinite (s.seconds) && s.seconds >= lastTime, "time %g after %g", s.seconds, lastTime);
            lastTime = s.seconds;
        }
    }

    void checkAudio (const juce::File& file)
    {
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        juce::String error;
        if (! RenderInput::read (file, audio, rate, error))
        {
            FUZZ_REQUIRE (error.isNotEmpty(), "refused without a reason");
            return;
        }

        const auto channels = audio.getNumChannels();
        FUZZ_REQUIRE (channels == 1 || channels == 2, "%d channels accepted", channels);
        FUZZ_REQUIRE (std::isfinite (rate) && rate >= RenderInput::minSampleRate && rate <= RenderInput::maxSampleRate,
                      "sample rate %g accepted", rate);

        // The renderer runs the processor at the file's rate.
        auto& processor = processorFor (rate, channels);

        const auto n = juce::jmin (512, audio.getNumSamples());
        if (n == 0)
            return;
        juce::AudioBuffer<float> block (channels, n);
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, audio, ch, 0, n);
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                FUZZ_REQUIRE (std::isfinite (block.getSample (ch, i)), "output[%d][%d] = %g", ch, i, (double) block.getSample (ch, i));
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::initialise ("render-input");
    workFolder = fuzz::scratch().getChildFile ("work");
    workFolder.createDirectory();
    workFolder.setAsCurrentWorkingDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    size_t pos = 0;
    const int numArgs = data[pos++] % 16;
    std::vector<std::string> argStrings { "brimstack3-render" };
    for (int i = 0; i < numArgs && pos < size; ++i)
    {
        size_t end = pos;
        while (end < size && data[end] != 0)
            ++end;
        argStrings.emplace_back (reinterpret_cast<const char*> (data + pos), end - pos);
        pos = juce::jmin (size, end + 1);
    }
    std::vector<const char*> argv;
    for (auto& a : argStrings)
        argv.push_back (a.c_str());

    juce::String error;
    if (const auto args = RenderOptions::decodeArguments ((int) argv.size(), argv.data(), error))
        checkOptions (*args);
    else
        FUZZ_REQUIRE (error.isNotEmpty(), "arguments refused without a reason");
    FUZZ_REQUIRE (fuzz::listing (workFolder).isEmpty(), "parsing the command line wrote a file");

    if (pos >= size)
        return 0;

    static const char* const extensions[] = { ".wav", ".aiff", ".aif", ".WAV", ".bin" };
    const auto file = workFolder.getChildFile (juce::String ("input") + extensions[data[pos++] % std::size (extensions)]);
    file.replaceWithData (data + pos, size - pos);
    checkAudio (file);
    file.deleteFile();
    return 0;
}
