#pragma once

// Shared by the fuzz targets: one JUCE runtime and one scratch folder per process, and the checks
// every target makes on the processor. A broken invariant aborts, so libFuzzer keeps the input.

#include "engine/GuipluginAudioProcessor.h"
#include "engine/Parameters.h"
#include "engine/StateBlob.h"
#include "presets/ProcessorPresetManager.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#define FUZZ_REQUIRE(condition, ...)                                                             \
    do {                                                                                         \
        if (! (condition))                                                                       \
        {                                                                                        \
            std::fprintf (stderr, "invariant broken at %s:%d: %s\n  ", __FILE__, __LINE__, #condition); \
            std::fprintf (stderr, __VA_ARGS__);                                                  \
            std::fprintf (stderr, "\n");                                                         \
            std::abort();                                                                        \
        }                                                                                        \
    } while (false)

namespace fuzz
{
    // The process's scratch folder. HOME points into it too, so that anything that would fall back
    // to the user's documents or settings lands here and is seen by the checks.
    inline juce::File& scratch()
    {
        static juce::File folder;
        return folder;
    }

    // Removes a folder with std::filesystem: JUCE's own listing cannot cope with names that are
    // not UTF-8. Unreadable folders are opened up first.
    inline void removeTree (const std::string& folder)
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator (folder, fs::directory_options::skip_permission_denied, ec);
             ! ec && it != fs::recursive_directory_iterator(); it.increment (ec))
            if (! it->is_symlink (ec))
                ::chmod (it->path().c_str(), 0700);
        ::chmod (folder.c_str(), 0700);
        fs::remove_all (folder, ec);
    }

    inline juce::File home() { return scratch().getChildFile ("home"); }
    inline juce::File presetRoot() { return scratch().getChildFile ("presets"); }

    // Call first in LLVMFuzzerInitialize.
    inline void initialise (const char* targetName)
    {
        const char* tmp = std::getenv ("TMPDIR");
        scratch() = juce::File (tmp != nullptr && juce::File::isAbsolutePath (tmp) ? tmp : "/tmp")
                        .getChildFile (juce::String ("brimstack3-fuzz-") + targetName + "-" + juce::String ((int) ::getpid()));
        scratch().deleteRecursively();
        home().createDirectory();
        presetRoot().createDirectory();

        ::setenv ("HOME", home().getFullPathName().toRawUTF8(), 1);
        ::setenv ("BRIMSTACK3_TESTING", "1", 1); // never a file chooser
        ::setenv ("BRIMSTACK3_PRESET_DIR", presetRoot().getFullPathName().toRawUTF8(), 1);
        ProcessorPresetManager::setDefaultPresetRootForTesting (presetRoot());

        // Timers and the value-tree state want a message manager; it lives as long as the process.
        new juce::ScopedJuceInitialiser_GUI();

        std::atexit ([] { removeTree (scratch().getFullPathName().toStdString()); });
    }

    inline juce::MemoryBlock stateOf (GuipluginAudioProcessor& p)
    {
        juce::MemoryBlock m;
        p.getStateInformation (m);
        return m;
    }

    inline void requireParametersInRange (GuipluginAudioProcessor& p)
    {
        for (auto& spec : Parameters::all)
        {
            const auto v = p.treeState->getRawParameterValue (spec.id)->load();
            FUZZ_REQUIRE (std::isfinite (v) && v >= spec.start && v <= spec.end,
                          "%s = %g (range %g .. %g)", spec.id, (double) v, (double) spec.start, (double) spec.end);
            if (spec.isSwitch)
                FUZZ_REQUIRE (v == 0.0f || v == 1.0f, "switch %s = %g", spec.id, (double) v);
        }
    }

    // One block of a sine at the prepared rate; the output must be finite.
    inline void requireFiniteBlock (GuipluginAudioProcessor& p, juce::AudioBuffer<float>& block, float amplitude = 0.5f)
    {
        static int64_t position = 0;
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (ch, i, amplitude * (float) std::sin (0.0314 * (double) (position + i)));
        position += block.getNumSamples();

        juce::MidiBuffer midi;
        p.processBlock (block, midi);

        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                FUZZ_REQUIRE (std::isfinite (block.getSample (ch, i)), "output[%d][%d] = %g", ch, i, (double) block.getSample (ch, i));
    }

    // Names of everything below a folder (relative paths), for "nothing else was touched" checks.
    inline juce::StringArray listing (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& e : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
            names.add (e.getFile().getRelativePathFrom (folder) + ":" + juce::String (e.getFileSize()));
        names.sort (false);
        return names;
    }
}
