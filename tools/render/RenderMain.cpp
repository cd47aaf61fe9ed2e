// brimstack3-render: runs the real processor over an audio file (or the built-in demo) and reports
// what it did. The product's command-line face and the main job of `make demo`.

#include "DemoSignal.h"
#include "RenderInput.h"
#include "RenderOptions.h"

#include "engine/GuipluginAudioProcessor.h"
#include "engine/Parameters.h"
#include "presets/PresetCatalogue.h"
#include "presets/ProcessorPresetManager.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <iostream>

namespace
{
    // Prints the message with the tool's prefix to stderr and returns 1, so that every error path
    // can end with `return fail (...)` as main's exit status.
    int fail (const juce::String& message)
    {
        std::cerr << "brimstack3-render: " << message << std::endl;
        return 1;
    }

    // Peak is the largest magnitude over all channels; RMS is the root of the mean of each
    // channel's squared RMS. For example, stereo with channel RMS 0.5 and 0 gives sqrt ((0.25 + 0)
    // / 2) = 0.354, shown as -9.0 dBFS. Silence prints as -150.0 dBFS rather than minus infinity,
    // and jmax (1, ...) keeps a buffer with no channels from dividing by zero.
    juce::String levels (const juce::AudioBuffer<float>& b)
    {
        float peak = 0.0f;
        double sumSquares = 0.0;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
        {
            peak = juce::jmax (peak, b.getMagnitude (ch, 0, b.getNumSamples()));
            const auto rms = b.getRMSLevel (ch, 0, b.getNumSamples());
            sumSquares += (double) rms * rms;
        }
        const auto rms = (float) std::sqrt (sumSquares / juce::jmax (1, b.getNumChannels()));
        auto db = [] (float g) { return juce::String (juce::Decibels::gainToDecibels (g, -150.0f), 1); };
        return "peak " + db (peak) + " dBFS, RMS " + db (rms) + " dBFS";
    }

    // Applies one decoded setting in plain units through Parameters; the result of setPlainValue
    // is not checked here.
    void setParameter (GuipluginAudioProcessor& p, const RenderOptions::Setting& s)
    {
        Parameters::setPlainValue (*p.treeState, s.id, s.value);
    }

    // Any nonzero raw value counts as on. Power on returns early, and the tube type is taken in
    // the order T, P1, P2. The network rate doubles only when the rate plan is oversampled and the
    // factor is above zero: at 48 kHz that reads "network at 96.0 kHz". main calls this after
    // prepareToPlay.
    juce::String describeModel (GuipluginAudioProcessor& p, double rate)
    {
        auto on = [&p] (const char* id) { return p.treeState->getRawParameterValue (id)->load() != 0.0f; };
        if (on (Parameters::ID::power))
            return "Power Switch on: audio passes untouched";

        const auto type = on (Parameters::ID::typeT) ? "T" : on (Parameters::ID::typeP1) ? "P1" : on (Parameters::ID::typeP2) ? "P2" : "none";
        const auto& plan = p.getRatePlan();
        const auto modelRate = rate * (plan.oversampled && p.getOversamplingFactor() > 0 ? 2.0 : 1.0);

        juce::String s;
        s << "tube " << type << (on (Parameters::ID::overDrive) ? " + OverDrive" : "")
          << (plan.modelRuns ? ", network at " + juce::String (modelRate / 1000.0, 1) + " kHz" : ", network passed by at this rate (enable Ultra)")
          << (plan.ultra ? " (Ultra)" : "")
          << ", Drive " << juce::String (p.treeState->getRawParameterValue (Parameters::ID::drive)->load(), 4)
          << ", Dry Mix " << juce::String (p.treeState->getRawParameterValue (Parameters::ID::dryMix)->load(), 1) << " %";
        return s;
    }

    // Whether two paths name the same file: the same path, a link to it, or another hard link.
    bool sameFile (const juce::File& a, const juce::File& b)
    {
        // An empty File stands for an option that was not given; two of them would otherwise
        // compare equal and report a false clash.
        if (a == juce::File() || b == juce::File())
            return false;

        // getLinkedTarget resolves symbolic links, so a link and its target compare equal here.
        const auto resolvedA = a.getLinkedTarget(), resolvedB = b.getLinkedTarget();
        if (resolvedA == resolvedB)
            return true;

        // Device and inode numbers catch hard links. When either stat fails, for instance for an
        // output that does not exist yet, the files count as different.
        struct stat sa {}, sb {};
        return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
            && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }

    // Writes the whole file beside `target` first and moves it over `target` only once complete, so
    // an interrupted or failed render never leaves a truncated file where a good one stood.
    juce::String writeWav (const juce::File& target, const juce::AudioBuffer<float>& audio, double rate)
    {
        // The hidden temporary sits in the target's own folder, so the later rename stays on one
        // file system; the millisecond suffix keeps it apart from earlier leftovers.
        const auto temporary = target.getSiblingFile ("." + target.getFileName() + ".part-" + juce::String (juce::Time::currentTimeMillis()));
        auto stream = temporary.createOutputStream();
        if (stream == nullptr)
            return "cannot write " + target.getFullPathName();

        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
            if (writer == nullptr)
            {
                stream.reset();
                temporary.deleteFile();
                return "cannot write a 32-bit float WAV to " + target.getFullPathName();
            }
            // On success the writer owns the stream and deletes it itself, so the unique_ptr must
            // let go. On the failure path above the stream was still ours, and it is closed before
            // the file is deleted.
            stream.release();
            const auto written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
            writer.reset(); // flushes and closes the file
            if (! written)
            {
                temporary.deleteFile();
                return "writing " + target.getFullPathName() + " failed";
            }
        }

        // rename replaces an existing target in one step, so the target holds either the old file
        // or the complete new one. On failure the temporary is removed and the old target stays
        // untouched.
        if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        {
            temporary.deleteFile();
            return "cannot replace " + target.getFullPathName();
        }
        return {};
    }

    // Tries the installed layout first (share/brimstack3/presets beside the program's parent
    // folder), then the source tree. It returns an empty File when neither is a directory.
    juce::File factoryPresetSource()
    {
        const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        for (auto candidate : { exe.getParentDirectory().getChildFile ("../share/brimstack3/presets"),
                                juce::File (BRIMSTACK3_SOURCE_PRESETS_DIR) })
            if (candidate.isDirectory())
                return candidate;
        return {};
    }

    // Copies every .rcp below the source, keeping the per-category sub-folders, into the chosen
    // folder or the default preset root. It stops at the first file it cannot write and returns 1,
    // so a partial copy can remain.
    int installPresets (const RenderOptions& o)
    {
        const auto source = factoryPresetSource();
        if (! source.isDirectory())
            return fail ("factory presets not found next to the program or in the source tree");

        const auto target = o.installPresetsTo != juce::File() ? o.installPresetsTo : ProcessorPresetManager::getDefaultPresetRoot();
        int copied = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (source, true, "*.rcp", juce::File::findFiles))
        {
            const auto dest = target.getChildFile (entry.getFile().getRelativePathFrom (source));
            if (! dest.getParentDirectory().createDirectory() || ! entry.getFile().copyFileTo (dest))
                return fail ("cannot write " + dest.getFullPathName());
            ++copied;
        }
        std::cout << "installed " << copied << " factory presets into " << target.getFullPathName() << std::endl;
        return 0;
    }

    // The preset bar's catalogue, from a processor started the way a host starts one (so a first
    // start writes the default preset and seeds the factory set, as in a DAW).
    int listPresets()
    {
        GuipluginAudioProcessor processor;
        const auto& manager = *processor.presetManager;
        int current = -1;
        const auto catalogue = PresetCatalogue::build (manager.presetFolder, manager.presetExtension,
                                                                            manager.getCurrentPresetName(), current);
        std::cout << manager.presetFolder.getFullPathName() << "\n";
        for (const auto& category : catalogue)
            std::cout << category.name << ": " << category.presetNames.joinIntoString (", ") << "\n";
        return 0;
    }

    // Redraws a 40-character bar on stderr with a carriage return, leaving stdout free for the
    // report. For example, 3 of 4 gives 30 '#' characters and 75%; jmax keeps a zero total from
    // dividing by zero.
    void progress (int64_t done, int64_t total)
    {
        const int width = 40;
        const auto filled = (int) (width * done / juce::jmax ((int64_t) 1, total));
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.') << "] "
                  << (int) (100 * done / juce::jmax ((int64_t) 1, total)) << "%" << std::flush;
    }
}

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::String error;
    const auto args = RenderOptions::decodeArguments (argc, argv, error);
    if (! args)
        return fail (error);

    const auto parsed = RenderOptions::parse (*args, error);
    if (! parsed)
        return fail (error + "\n" + RenderOptions::usage());

    const auto& o = *parsed;
    if (o.showHelp)
    {
        std::cout << RenderOptions::usage();
        return 0;
    }
    if (o.installPresets)
        return installPresets (o);
    if (o.listPresets)
        return listPresets();

    // Input: a file, or the built-in demo.
    juce::AudioBuffer<float> input;
    double rate = 44100.0;
    juce::String inputName = "built-in demo (plucked guitar, 8 s)";
    // Without --output the result goes to demo.wav in the working directory, which the clash check
    // below also covers.
    const auto outputFile = o.output != juce::File() ? o.output : juce::File::getCurrentWorkingDirectory().getChildFile ("demo.wav");

    // The output never replaces anything the render reads: not the input (however it is reached),
    // nor the state or preset file.
    for (const auto& source : { o.input, o.stateFile, o.presetFile })
        if (sameFile (source, outputFile))
            return fail ("the output " + outputFile.getFullPathName() + " is the same file as the input "
                         + source.getFullPathName() + "; choose another output file");

    if (o.input != juce::File())
    {
        if (! RenderInput::read (o.input, input, rate, error))
            return fail (error);
        inputName = o.input.getFileName();
    }
    else
        input = DemoSignal::render (rate);

    // The input's channel count picks the bus layout. RenderInput admits only 1 or 2 channels; any
    // count other than 1 is asked for as stereo.
    const auto numChannels = input.getNumChannels();

    auto processor = std::make_unique<GuipluginAudioProcessor>();
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if (! processor->setBusesLayout ({ { set }, { set } }))
        return fail ("the processor refused a " + set.getDescription() + " layout");

    // The state is restored first and a preset second, so the preset's values win. Timed settings
    // come after both.
    if (o.stateFile != juce::File())
    {
        juce::MemoryBlock bytes;
        if (! o.stateFile.loadFileAsData (bytes))
            return fail ("cannot read state file " + o.stateFile.getFullPathName());
        if (! processor->restoreState (bytes.getData(), bytes.getSize()))
            return fail ("not a Brimstack3 state: " + o.stateFile.getFullPathName());
    }
    if (o.presetFile != juce::File())
    {
        processor->presetManager->setFileChooserAllowed (false);
        if (! o.presetFile.existsAsFile() || ! processor->presetManager->loadPreset (o.presetFile))
            return fail ("cannot load preset " + o.presetFile.getFullPathName());
    }

    // Settings at or before time zero are applied before prepareToPlay. The loops assume
    // o.settings is sorted by time: each one stops at the first later setting.
    size_t nextSetting = 0;
    while (nextSetting < o.settings.size() && o.settings[nextSetting].seconds <= 0.0)
        setParameter (*processor, o.settings[nextSetting++]);

    processor->setNonRealtime (true);
    processor->prepareToPlay (rate, o.blockSize);

    const auto latency = processor->getLatencySamples();
    // With compensation on, the loop runs `latency` extra samples of silence past the input's end
    // and then drops the same number from the front. For example, 1000 input samples with a
    // latency of 64 make total 1064.
    const auto skip = o.compensateLatency ? latency : 0;
    const auto total = (int64_t) input.getNumSamples() + skip;

    juce::AudioBuffer<float> output (numChannels, input.getNumSamples());
    juce::AudioBuffer<float> block (numChannels, o.blockSize);
    juce::MidiBuffer midi;

    std::cout << "brimstack3-render: " << inputName << " -> " << outputFile.getFileName() << std::endl;
    std::cout << "  " << describeModel (*processor, rate) << std::endl;

    // The progress bar is shown only for inputs longer than 30 seconds.
    const bool showProgress = input.getNumSamples() > rate * 30.0;
    const auto started = std::chrono::steady_clock::now();

    for (int64_t pos = 0; pos < total; pos += o.blockSize)
    {
        // Every block is full except the last. With a total of 1064 and a block size of 512 the
        // lengths are 512, 512 and 40.
        const auto length = (int) juce::jmin ((int64_t) o.blockSize, total - pos);

        // Automation lands on the block that contains its time.
        while (nextSetting < o.settings.size() && o.settings[nextSetting].seconds * rate < (double) (pos + length))
            setParameter (*processor, o.settings[nextSetting++]);

        // Passing true for the last argument lets the final, shorter block reuse the existing
        // memory. The buffer is then cleared, so any part past the input's end is silence.
        block.setSize (numChannels, length, false, false, true);
        block.clear();
        // This is the count of input samples left in this block. It drops to 0 in the latency
        // tail, where the block stays silent.
        const auto available = (int) juce::jlimit ((int64_t) 0, (int64_t) length, (int64_t) input.getNumSamples() - pos);
        for (int ch = 0; ch < numChannels && available > 0; ++ch)
            block.copyFrom (ch, 0, input, ch, (int) pos, available);

        processor->processBlock (block, midi);

        // Drop the first `skip` samples so that the output lines up with the input.
        const auto from = juce::jmax ((int64_t) 0, skip - pos);
        // Example with skip 64 and block size 512: at pos 0, from is 64, to is 0 and count is 448;
        // at pos 512, from is 0 and to is 448. At pos 1024 with length 40, to is 960 and count is
        // min (40, 1000 - 960) = 40, so the output ends exactly at the input's length.
        const auto to = pos + from - skip;
        const auto count = (int) juce::jmin ((int64_t) length - from, (int64_t) output.getNumSamples() - to);
        for (int ch = 0; ch < numChannels && count > 0; ++ch)
            output.copyFrom (ch, (int) to, block, ch, (int) from, count);

        // The bar is updated every 256 blocks rather than on every block.
        if (showProgress && (pos / o.blockSize) % 256 == 0)
            progress (pos, total);
    }
    // The comma operator draws the final 100% bar and then ends its line.
    if (showProgress)
        progress (total, total), std::cerr << std::endl;

    // This times the processing loop only; writing the file comes after it.
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const auto audioSeconds = input.getNumSamples() / rate;

    // On a write error the tool exits with 1, and whatever file stood at the output path is left
    // as it was.
    if (const auto writeError = writeWav (outputFile, output, rate); writeError.isNotEmpty())
        return fail (writeError);

    std::cout << "  wrote " << outputFile.getFullPathName() << " (32-bit float)" << std::endl;
    // The real-time factor is audio seconds over wall seconds, with the divisor floored at 1e-9 so
    // an instant render cannot divide by zero. For example, 8 s of audio processed in 0.5 s prints
    // 16.0x.
    std::cout << "done: " << juce::String (audioSeconds, 2) << " s at " << juce::String (rate / 1000.0, 1) << " kHz, "
              << numChannels << " ch, block " << o.blockSize << ", latency " << processor->getLatencySamples() << " samples"
              << (o.compensateLatency ? " (compensated)" : "") << ", "
              << juce::String (audioSeconds / juce::jmax (1.0e-9, seconds), 1) << "x real-time; in "
              << levels (input) << "; out " << levels (output) << std::endl;
    return 0;
}
