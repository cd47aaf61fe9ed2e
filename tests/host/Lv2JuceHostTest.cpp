// The built LV2 in JUCE's own LV2 hosting (lilv, control ports, its X11 UI embedding with
// instance-access and idle calls), with the checks a plug-in validator makes: parameters with true
// names and defaults, every rate and block size with parameters thrown at it, state restored
// exactly, latency reported, the editor opened and closed twice.
#include "HostExpectations.h"
#include "HostSandbox.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace
{
    namespace X = HostExpectations;

    // Scans the directory holding the built bundle, recursively and synchronously, then asks for
    // the descriptions matching the URI. It returns nullptr when none match, so callers can fail
    // with their own message. A creation error only marks the test failed and does not stop the
    // instance being returned.
    std::unique_ptr<juce::AudioPluginInstance> loadLv2 (double rate, int block)
    {
        juce::LV2PluginFormat format;
        format.searchPathsForPlugins (juce::FileSearchPath (HostSandbox::lv2Bundle().getParentDirectory().getFullPathName()), true, false);
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, X::lv2Uri);
        if (types.isEmpty())
            return nullptr;

        juce::String error;
        // Only the first matching description is instantiated.
        auto instance = format.createInstanceFromDescription (*types[0], rate, block, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    // Compares each parameter's name, cut to 64 characters, with the given name and returns the
    // first match, or nullptr if none matches.
    juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& p, const juce::String& name)
    {
        for (auto* param : p.getParameters())
            if (param->getName (64) == name)
                return param;
        return nullptr;
    }

    // Maps the normalised value linearly onto the expected range, e.g. start 0, end 10 and value
    // 0.25 give 2.5.
    float plainValue (juce::AudioProcessorParameter& p, const X::Parameter& spec)
    {
        return spec.start + p.getValue() * (spec.end - spec.start);
    }
}

TEST (Lv2JuceHost, ParametersAreTheControlsWithTrueDefaults)
{
    auto plugin = loadLv2 (48000.0, 512);
    ASSERT_NE (plugin, nullptr) << "JUCE's LV2 hosting cannot load " << X::lv2Uri;
    EXPECT_EQ (plugin->getName(), X::productName);
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);

    for (const auto& spec : X::parameters)
    {
        SCOPED_TRACE (spec.id);
        auto* p = parameterNamed (*plugin, spec.name);
        ASSERT_NE (p, nullptr);
        EXPECT_NEAR (plainValue (*p, spec), spec.defaultValue, 1e-4);
        EXPECT_NEAR (p->getDefaultValue(), spec.normalisedDefault(), 1e-4);
        // A parameter counts as a switch when the host sees it either as boolean or as having
        // exactly two steps, and this must agree with the expectation.
        EXPECT_EQ (p->isBoolean() || p->getNumSteps() == 2, spec.isSwitch);
    }
}

TEST (Lv2JuceHost, ParametersThrownAtEveryRateAndBlockSizeKeepTheOutputFiniteAndBounded)
{
    // The fixed seed makes the thrown values the same on every run.
    juce::Random random (2024);
    for (const auto rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const auto block : { 1, 64, 512, 4096 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (block));
            auto plugin = loadLv2 (rate, block);
            ASSERT_NE (plugin, nullptr);
            plugin->prepareToPlay (rate, block);

            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            // Runs about a quarter second of audio but never fewer than 8 blocks, e.g. 48000 Hz at
            // 512 gives 12000 / 512 = 23 blocks, while 22050 Hz at 4096 gives 1, raised to 8.
            const auto blocks = juce::jmax (8, (int) (0.25 * rate) / block);
            float peak = 0.0f;
            bool finite = true;

            for (int k = 0; k < blocks; ++k)
            {
                // Values are re-randomised about twelve times per run: with 23 blocks the step is
                // 23 / 12 = 1, so every block. Names containing bypass or power, in any case, are
                // never touched.
                if (k % juce::jmax (1, blocks / 12) == 0)
                    for (auto* p : plugin->getParameters())
                        if (! p->getName (64).containsIgnoreCase ("bypass") && ! p->getName (64).containsIgnoreCase ("power"))
                            p->setValueNotifyingHost (random.nextFloat());

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample (ch, i, 0.7f * (float) std::sin (0.05 * (double) (k * block + i) + ch));

                plugin->processBlock (buffer, midi);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                    {
                        const auto s = buffer.getSample (ch, i);
                        // The flag is combined with &=, so a single NaN or infinity in any block
                        // fails the check.
                        finite &= std::isfinite (s);
                        peak = std::max (peak, std::abs (s));
                    }
            }

            plugin->releaseResources();
            EXPECT_TRUE (finite);
            EXPECT_LT (peak, 16.0f);
        }
    }
}

TEST (Lv2JuceHost, StateRestoresEveryValueInAFreshInstanceAndLatencyFollowsUltra)
{
    auto source = loadLv2 (44100.0, 512);
    ASSERT_NE (source, nullptr);
    source->prepareToPlay (44100.0, 512);
    // The latency is read before Ultra is switched on, as the baseline to compare against.
    const auto latencyOff = source->getLatencySamples();

    juce::Random random (5);
    for (const auto& spec : X::parameters)
        if (auto* p = parameterNamed (*source, spec.name); p != nullptr && juce::String (spec.id) != "powerButton")
            p->setValueNotifyingHost (juce::String (spec.id) == "ultraButton" ? 1.0f : random.nextFloat());

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // The latency is read again only after 40 blocks of silence have been processed, giving the
    // plug-in processing calls in which to report the change.
    for (int k = 0; k < 40; ++k)
    {
        buffer.clear();
        source->processBlock (buffer, midi);
    }
    EXPECT_NE (source->getLatencySamples(), latencyOff) << "Ultra at 44.1 kHz changes the latency the host sees";

    juce::MemoryBlock state;
    source->getStateInformation (state);
    auto target = loadLv2 (44100.0, 512);
    ASSERT_NE (target, nullptr);
    target->setStateInformation (state.getData(), (int) state.getSize());

    for (const auto& spec : X::parameters)
    {
        SCOPED_TRACE (spec.id);
        auto* a = parameterNamed (*source, spec.name);
        auto* b = parameterNamed (*target, spec.name);
        ASSERT_TRUE (a != nullptr && b != nullptr);
        // The tolerance is 0.1% of each parameter's range, e.g. a 0 to 20 range allows 0.02.
        EXPECT_NEAR (plainValue (*b, spec), plainValue (*a, spec), 1e-3 * (spec.end - spec.start));
    }
}

TEST (Lv2JuceHost, EditorOpensShowsAndClosesTwice)
{
    // The editor test fails at once without an X display rather than hanging.
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty()) << "needs an X display (run through CTest)";
    auto plugin = loadLv2 (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor()) << "JUCE's LV2 hosting finds no UI it can embed";

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        // The unique_ptr owns the editor, so reset at the end of a round deletes it and the next
        // round must create a new one.
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        // Polls for up to 5000 ms until the editor is on screen and wider than 100 pixels.
        ASSERT_TRUE (waitUntil ([&] { return editor->isShowing() && editor->getWidth() > 100; }, 5000))
            << editor->getWidth() << " x " << editor->getHeight();
        // The predicate is always false, so this waits the full 500 ms before the size is
        // measured.
        waitUntil ([] { return false; }, 500);
        const auto aspect = (double) editor->getWidth() / (double) editor->getHeight();
        // The width over the height must lie within 0.03 of 2551 / 1028, which is about 2.48.
        EXPECT_NEAR (aspect, 2551.0 / 1028.0, 0.03) << editor->getWidth() << " x " << editor->getHeight();
        editor.reset();
        // A 200 ms pause after deleting the editor comes before the next round reopens it.
        waitUntil ([] { return false; }, 200);
    }
}
