// The built VST3 bundle, loaded through JUCE's VST3 hosting as a DAW would load it: everything
// here goes through the real wrapper (factory, component, controller, state chunks, restarts).
#include "HostExpectations.h"
#include "HostSandbox.h"
#include "SignalChecks.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <vector>

namespace
{
    namespace X = HostExpectations;
    using Bus = juce::AudioChannelSet;

    juce::File screenshotFolder()
    {
        // The path comes from a build-time macro, so every run of a given build writes its
        // screenshots to the same folder.
        auto folder = juce::File (BRIMSTACK3_HOST_ARTEFACTS_DIR);
        // createDirectory also succeeds when the folder already exists, so this can run before
        // every capture.
        folder.createDirectory();
        return folder;
    }

    // Scans the built bundle with JUCE's VST3 format and returns a description only when exactly
    // one plug-in class is found. Zero or several classes give nullptr, and callers treat that as
    // a failed load.
    std::unique_ptr<juce::PluginDescription> describeBundle()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, HostSandbox::vst3Bundle().getFullPathName());

        if (types.size() != 1)
            return nullptr;

        // A copy is returned because the OwnedArray deletes its descriptions when it goes out of
        // scope at the end of this function.
        return std::make_unique<juce::PluginDescription> (*types[0]);
    }

    // Creates a fresh instance through a format manager that holds only the VST3 format, so each
    // caller gets its own component and controller. When the bundle does not describe exactly one
    // class, it returns nullptr without a failure. A non-empty error string records a non-fatal
    // failure, but the instance, which may be null, is still returned, so callers assert on it.
    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double sampleRate, int blockSize)
    {
        juce::AudioPluginFormatManager formats;
        // The manager takes ownership of the format object passed to it.
        formats.addFormat (new juce::VST3PluginFormat());

        auto description = describeBundle();

        if (description == nullptr)
            return nullptr;

        juce::String error;
        auto instance = formats.createPluginInstance (*description, sampleRate, blockSize, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    // Searches by display name truncated to 64 characters; the first match wins, and nullptr means
    // no parameter has that name.
    juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& plugin, const juce::String& name)
    {
        for (auto* p : plugin.getParameters())
            if (p->getName (64) == name)
                return p;

        return nullptr;
    }

    // Moves a parameter the way host automation does, inside a begin and end gesture. ASSERT_NE in
    // a void helper returns only from this helper, so a caller that must stop on a missing name
    // wraps the call in ASSERT_NO_FATAL_FAILURE.
    void setParameter (juce::AudioProcessor& plugin, const juce::String& name, float normalised)
    {
        auto* p = findParameter (plugin, name);
        ASSERT_NE (p, nullptr) << name;
        p->beginChangeGesture();
        p->setValueNotifyingHost (normalised);
        p->endChangeGesture();
    }

    // The plug-in's own state tree inside a host chunk: the chunk is the host's XML with the
    // component state, which starts with the processor's value-tree stream.
    struct ComponentState
    {
        // Left invalid when the chunk cannot be parsed or decoded.
        juce::ValueTree tree;
        juce::MemoryBlock wrapperTail;   // what the wrapper appends (its bypass flag)
    };

    // A host chunk is binary-wrapped XML whose IComponent child holds the component state as
    // base64. The value tree is read from the start of those bytes, and whatever follows is kept
    // verbatim, so withComponentState can rebuild the chunk. Any parse failure leaves an invalid
    // tree and an empty tail.
    ComponentState readComponentState (const juce::MemoryBlock& hostChunk)
    {
        ComponentState result;
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostChunk.getData(), (int) hostChunk.getSize());

        if (xml == nullptr)
            return result;

        if (auto* component = xml->getChildByName ("IComponent"))
        {
            juce::MemoryBlock bytes;

            if (! bytes.fromBase64Encoding (component->getAllSubText()))
                return result;

            juce::MemoryInputStream in (bytes, false);
            result.tree = juce::ValueTree::readFromStream (in);
            // The stream position after the tree marks where the processor's data ends. For
            // example, with 300 component bytes and a tree that uses 296, the last 4 bytes become
            // wrapperTail.
            const auto used = (size_t) in.getPosition();
            result.wrapperTail.append (static_cast<const char*> (bytes.getData()) + used, bytes.getSize() - used);
        }

        return result;
    }

    // Reverses readComponentState: it rewrites only the IComponent text of an existing chunk with
    // the given tree followed by the saved tail, and leaves the rest of the host's XML as it was.
    // Precondition: hostChunk comes from getStateInformation and has an IComponent child.
    juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostChunk, const ComponentState& state)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostChunk.getData(), (int) hostChunk.getSize());
        auto* component = xml->getChildByName ("IComponent");

        juce::MemoryOutputStream out;
        state.tree.writeToStream (out);
        out.write (state.wrapperTail.getData(), state.wrapperTail.getSize());

        // The old base64 text is removed first, so the new encoding replaces it instead of being
        // appended to it.
        component->deleteAllTextElements();
        component->addTextElement (out.getMemoryBlock().toBase64Encoding());

        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary (*xml, chunk);
        return chunk;
    }

    // Remembers what the instance last told its listeners about latency, as a DAW would see it.
    struct LatencyWatch : juce::AudioProcessorListener
    {
        // The watch registers on construction and unregisters on destruction, so it must not
        // outlive the plugin it refers to.
        explicit LatencyWatch (juce::AudioProcessor& p) : plugin (p) { plugin.addListener (this); }
        ~LatencyWatch() override { plugin.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        // Only latency changes are recorded; any other change leaves notified as it was.
        void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                notified = p->getLatencySamples();
        }

        juce::AudioProcessor& plugin;
        // -1 means no latency change has been announced since the watch was attached.
        int notified = -1;
    };

    // Feeds silent stereo blocks so that parameter changes, such as the Ultra switch sequence, can
    // complete. The buffer is cleared before each block because processBlock writes its output in
    // place.
    void processSilence (juce::AudioProcessor& plugin, int blocks, int blockSize)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            plugin.processBlock (buffer, midi);
        }
    }
}

//==============================================================================
TEST (Vst3Host, BundleDescribesTheProduct)
{
    const auto description = describeBundle();
    ASSERT_NE (description, nullptr) << "no single plug-in class in " << HostSandbox::vst3Bundle().getFullPathName();

    // Printed so that a failing comparison below still shows everything the host read.
    std::cout << "VST3 host sees: \"" << description->name << "\" by \"" << description->manufacturerName
              << "\", version " << description->version << ", category " << description->category << ", "
              << description->numInputChannels << " in / " << description->numOutputChannels << " out" << std::endl;

    EXPECT_EQ (description->name, X::productName);
    EXPECT_EQ (description->descriptiveName, X::productName);
    EXPECT_EQ (description->manufacturerName, X::companyName);
    EXPECT_EQ (description->version, X::version);
    EXPECT_EQ (description->category, X::vst3Category);
    EXPECT_EQ (description->pluginFormatName, "VST3");
    EXPECT_FALSE (description->isInstrument);
    EXPECT_EQ (description->numInputChannels, 2);
    EXPECT_EQ (description->numOutputChannels, 2);

    // The component's class id ends in the manufacturer and plug-in codes; the host keeps a hash
    // of the whole id, so rebuild that from the expected codes.
    const unsigned char head[8] = { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB };
    // The 16-byte class id is rebuilt as the eight fixed leading bytes, then the four-byte
    // manufacturer code, then the four-byte plug-in code.
    char cid[16];
    std::memcpy (cid, head, 8);
    std::memcpy (cid + 8, X::manufacturerCode, 4);
    std::memcpy (cid + 12, X::pluginCode, 4);

    // A multiply-by-31 hash over the raw chars, wrapping modulo 2^32. For example, an id of the
    // bytes 1 and 2 gives (0·31+1)·31+2 = 33. With a signed char, bytes from 0x80 upwards convert
    // to large unsigned values.
    juce::uint32 hash = 0;
    for (auto c : cid)
        hash = hash * 31 + (juce::uint32) c;

    // The description keeps the hash in a signed int, so the unsigned result is cast to compare
    // the same bit pattern.
    EXPECT_EQ (description->deprecatedUid, (int) hash) << "class id does not carry Manu/bms3";
}

TEST (Vst3Host, OffersOneMainBusPairOfMonoOrStereoAndNoMidi)
{
    auto plugin = loadPlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getName(), X::productName);
    EXPECT_EQ (plugin->getBusCount (true), 1) << "no side chain";
    EXPECT_EQ (plugin->getBusCount (false), 1);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);

    // Each case is one input bus and one output bus. Only matched mono or matched stereo may be
    // accepted, so mono-to-stereo, stereo-to-mono, LCR and 5.1 are all refused.
    struct Case { Bus in, out; bool accepted; };
    const Case cases[] = {
        { Bus::stereo(),         Bus::stereo(),         true },
        { Bus::mono(),           Bus::mono(),           true },
        { Bus::mono(),           Bus::stereo(),         false },
        { Bus::stereo(),         Bus::mono(),           false },
        { Bus::createLCR(),      Bus::createLCR(),      false },
        { Bus::create5point1(),  Bus::create5point1(),  false },
    };

    for (const auto& c : cases)
    {
        // A fresh layout per case holds exactly one input and one output bus, matching the
        // single-bus counts checked above.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // A host that picked mono actually gets mono, runs it, and can go back to stereo.
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (Bus::mono());
    mono.outputBuses.add (Bus::mono());
    // This is an ASSERT because the processing below relies on a one-channel main bus.
    ASSERT_TRUE (plugin->setBusesLayout (mono));
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 1);

    // The instance is prepared only after the layout change, so it sets up for one channel.
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (1, 512);
    juce::MidiBuffer midi;
    std::vector<float> out;

    for (int b = 0; b < 100; ++b)
    {
        for (int i = 0; i < 512; ++i)
            buffer.setSample (0, i, 0.5f * (float) std::sin (2.0 * M_PI * 220.0 * (b * 512 + i) / 48000.0));

        plugin->processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }

    plugin->releaseResources();
    // Only the second half is fitted: 25600 samples, about 0.53 s at 48 kHz. The first half is
    // left for start-up and latency.
    const auto fit = fitSine (out.data() + out.size() / 2, out.size() / 2, 220.0, 48000.0, 0.5);
    EXPECT_TRUE (fit.finite);
    EXPECT_GT (fit.rms, 1e-3) << "mono output is silent";

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (Bus::stereo());
    stereo.outputBuses.add (Bus::stereo());
    // Going back to stereo after releaseResources shows the instance is not stuck on the mono
    // layout.
    ASSERT_TRUE (plugin->setBusesLayout (stereo));
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);
}

TEST (Vst3Host, PublishesFourteenParametersAndTheFrameworkBypass)
{
    auto plugin = loadPlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), (int) X::parameters.size() + 1) << "fourteen parameters and the bypass";

    for (size_t i = 0; i < X::parameters.size(); ++i)
    {
        const auto& expected = X::parameters[i];
        // Parameters are compared by index, so the processor must publish them in the same order
        // as X::parameters.
        auto* p = params[(int) i];
        SCOPED_TRACE (expected.id);

        EXPECT_EQ (p->getName (64), expected.name);
        EXPECT_EQ (p->getLabel(), expected.id) << "the unit text is the parameter's ID";
        EXPECT_NEAR (p->getDefaultValue(), expected.normalisedDefault(), 1e-5);
        EXPECT_NEAR (p->getValue(), expected.normalisedDefault(), 1e-5) << "a fresh instance starts at the defaults";
        EXPECT_TRUE (p->isAutomatable());

        // A switch must have exactly two steps and every continuous parameter more than two, so a
        // range published as a toggle fails here.
        if (expected.isSwitch)
        {
            EXPECT_EQ (p->getNumSteps(), 2);
        }
        else
        {
            EXPECT_GT (p->getNumSteps(), 2);
        }
    }

    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, params.getLast()) << "the wrapper adds it after the processor's own";
    // Bypass starts off, so a freshly inserted instance processes audio.
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f);
    EXPECT_EQ (bypass->getValue(), 0.0f);
}

TEST (Vst3Host, StateChunkRestoresEveryParameterAndBothPresetProperties)
{
    // Two separate instances: target sees source's edits only through the chunk.
    auto source = loadPlugin (44100.0, 512);
    auto target = loadPlugin (44100.0, 512);
    ASSERT_NE (source, nullptr);
    ASSERT_NE (target, nullptr);

    // Every parameter away from its default, on its own value grid (the processor snaps to the
    // interval), bypass included.
    const std::map<juce::String, float> moved {
        { "driveKnob", 0.5f }, { "outputKnob", 0.3f }, { "intrimKnob", 6.5f }, { "outtrimKnob", -3.2f },
        { "drymixKnob", 42.5f }, { "lpKnob", 12000.0f }, { "hpKnob", 80.0f },
    };
    const auto& params = source->getParameters();
    ASSERT_EQ (params.size(), (int) X::parameters.size() + 1);
    std::vector<float> wanted;

    for (size_t i = 0; i < X::parameters.size(); ++i)
    {
        const auto& p = X::parameters[i];
        // Switches are flipped from their defaults, and every other parameter takes its moved
        // plain value. moved.at throws for a continuous parameter with no entry, so the map must
        // cover all of them.
        const auto plain = p.isSwitch ? 1.0f - p.defaultValue : moved.at (p.id);
        // A linear plain-to-normalised map, so the test assumes linear ranges. For example, 80 on
        // a hypothetical 20…200 range gives (80−20)/180 ≈ 0.333.
        wanted.push_back ((plain - p.start) / (p.end - p.start));
        params[(int) i]->setValueNotifyingHost (wanted.back());
    }

    // Bypass is set last and appended to wanted, so wanted's indices line up with getParameters(),
    // where bypass follows the processor's own parameters.
    source->getBypassParameter()->setValueNotifyingHost (1.0f);
    wanted.push_back (1.0f);

    // A DAW saves a little after the last touch, not in the same instant.
    waitUntil ([] { return false; }, 300);

    juce::MemoryBlock chunk;
    source->getStateInformation (chunk);

    // Parsing the chunk exposes the plug-in's own tree, which the host interface only hands over
    // as opaque bytes.
    auto state = readComponentState (chunk);
    ASSERT_TRUE (state.tree.isValid()) << "the component state holds no value tree";
    EXPECT_EQ (state.tree.getType().toString(), X::productName);
    // Moving parameters through the host leaves the preset name at its default and the modified
    // flag false in the saved tree.
    EXPECT_EQ (state.tree.getProperty ("Current_Selected_Preset").toString(), "Default");
    EXPECT_FALSE ((bool) state.tree.getProperty ("Preset_Has_Been_Modified"));

    // There is one PARAM child per processor parameter; the wrapper's bypass travels in the tail,
    // not in the tree.
    int paramChildren = 0;
    for (const auto& child : state.tree)
        paramChildren += child.hasType ("PARAM") ? 1 : 0;
    EXPECT_EQ (paramChildren, (int) X::parameters.size());

    // A project saved with another preset loaded and edited brings both properties back.
    state.tree.setProperty ("Current_Selected_Preset", "Host Round Trip", nullptr);
    state.tree.setProperty ("Preset_Has_Been_Modified", true, nullptr);
    // The edited tree is put back into the source's own chunk, so the target reads a chunk that
    // differs only in the two preset properties.
    const auto edited = withComponentState (chunk, state);
    target->setStateInformation (edited.getData(), (int) edited.getSize());
    // Gives the message thread 100 ms for anything the restore posts before values are read.
    waitUntil ([] { return false; }, 100);

    const auto& restored = target->getParameters();
    ASSERT_EQ (restored.size(), params.size());

    // The range includes the bypass, whose wanted value of 1 is restored from the wrapper's tail.
    for (int i = 0; i < restored.size(); ++i)
        EXPECT_NEAR (restored[i]->getValue(), wanted[(size_t) i], 1e-4) << restored[i]->getName (64);

    // Saving the target again and comparing the trees shows that the two preset properties
    // survived the restore, not only the parameter values.
    juce::MemoryBlock again;
    target->getStateInformation (again);
    const auto reread = readComponentState (again);
    ASSERT_TRUE (reread.tree.isValid());
    std::cout << "state chunk: " << chunk.getSize() << " bytes, plug-in tree " << state.tree.getNumChildren()
              << " PARAM children; restored preset \"" << reread.tree.getProperty ("Current_Selected_Preset").toString()
              << "\", modified " << (bool) reread.tree.getProperty ("Preset_Has_Been_Modified") << std::endl;
    EXPECT_TRUE (reread.tree.isEquivalentTo (state.tree))
        << "saved:\n" << state.tree.toXmlString() << "\nrestored:\n" << reread.tree.toXmlString();
}

TEST (Vst3Host, StateSavedRightAfterAnAutomationMoveHasTheNewValue)
{
    auto plugin = loadPlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    // No message-loop turn between the move and the save: a host may save in the same callback.
    ASSERT_NO_FATAL_FAILURE (setParameter (*plugin, "Drive", 0.5f));
    juce::MemoryBlock chunk;
    // The state is saved with no wait in between, so the chunk must already carry the value set
    // inside the gesture above.
    plugin->getStateInformation (chunk);

    auto fresh = loadPlugin (48000.0, 512);
    ASSERT_NE (fresh, nullptr);
    fresh->setStateInformation (chunk.getData(), (int) chunk.getSize());
    auto* drive = findParameter (*fresh, "Drive");
    ASSERT_NE (drive, nullptr);
    // Compared on the normalised scale, the same scale setParameter used.
    EXPECT_NEAR (drive->getValue(), 0.5f, 1e-4);
}

//==============================================================================
// The delay of the built plug-in's audio, measured through the VST3: a noise burst through the wet
// path at a low Drive, after the switch to the given Ultra state has finished.
int measuredPluginDelay (double rate, bool ultra);

namespace
{
    // Pushes half a second of stereo input through the instance in blocks of the given size, with
    // a shorter last block when the length does not divide evenly. Returns the measured lag of the
    // left output against the left input.
    int measureThrough (juce::AudioPluginInstance& plugin, double rate, int block)
    {
        // The cast binds to rate before the division, so 44100 Hz gives 22050 samples.
        const auto length = (int) rate / 2;
        juce::AudioBuffer<float> input (2, length), output (2, length), buffer (2, block);
        juce::Random random (3);
        for (int i = 0; i < length; ++i)
        {
            // Noise fills only the middle half, leaving silence on both sides for the delayed
            // burst to land inside the buffer; at 48 kHz, samples 6001 to 17999 carry noise. Seed
            // 3 makes the burst the same on every call.
            const auto v = i > length / 4 && i < length * 3 / 4 ? 0.1f * (2.0f * random.nextFloat() - 1.0f) : 0.0f;
            input.setSample (0, i, v);
            input.setSample (1, i, v);
        }

        juce::MidiBuffer midi;
        for (int pos = 0; pos < length; pos += block)
        {
            const auto n = juce::jmin (block, length - pos);
            // avoidReallocating keeps the allocation when the final block is shorter. Existing
            // content is not kept because it is overwritten next.
            buffer.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input, ch, pos, n);
            plugin.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, pos, buffer, ch, 0, n);
        }
        // Only channel 0 is compared; both channels carry the same burst.
        return measureDelay (input.getReadPointer (0), output.getReadPointer (0), (size_t) length);
    }
}

// Loads its own instance, sets a low Drive and the Ultra state, lets the switch finish over silent
// blocks, then measures. Returns -1 when the bundle cannot be loaded. It is declared outside the
// anonymous namespace, so it has external linkage.
int measuredPluginDelay (double rate, bool ultra)
{
    auto plugin = loadPlugin (rate, 512);
    if (plugin == nullptr)
        return -1;
    plugin->prepareToPlay (rate, 512);
    setParameter (*plugin, "Drive", 0.02f / 0.7889f);
    setParameter (*plugin, "Ultra Mode", ultra ? 1.0f : 0.0f);
    // 40 blocks of 512 samples is 20480 samples, about 0.43 s at 48 kHz, before the measurement
    // starts.
    processSilence (*plugin, 40, 512);
    const auto delay = measureThrough (*plugin, rate, 512);
    plugin->releaseResources();
    return delay;
}

struct LatencyCase { double sampleRate; };

class Vst3Latency : public ::testing::TestWithParam<LatencyCase> {};

// With Ultra off, on, and off again, the host ends up seeing as the plug-in's latency exactly the
// delay measured from its audio (a noise burst through the wet path at a low Drive), and is told
// whenever it changes.
TEST_P (Vst3Latency, HostSeesTheMeasuredDelayBeforeAndAfterUltra)
{
    const auto rate = GetParam().sampleRate;
    constexpr int block = 512;

    auto plugin = loadPlugin (rate, block);
    ASSERT_NE (plugin, nullptr);
    // The watch is attached before preparing, so a latency change announced during prepareToPlay
    // is also caught.
    LatencyWatch watch (*plugin);
    plugin->prepareToPlay (rate, block);
    setParameter (*plugin, "Drive", 0.02f / 0.7889f);

    auto measure = [&] { return measureThrough (*plugin, rate, block); };

    std::vector<int> seen;
    // Off, on, off: the second switch-off shows the latency goes back, and each step is compared
    // with the one before.
    for (float ultra : { 0.0f, 1.0f, 0.0f })
    {
        setParameter (*plugin, "Ultra Mode", ultra);
        processSilence (*plugin, 40, block);   // the switch sequence, with its silent point
        const auto delay = measure();
        // The wrapper tells the host on the message thread.
        const bool reached = waitUntil ([&] { return plugin->getLatencySamples() == delay; }, 3000);
        EXPECT_TRUE (reached) << "Ultra " << ultra << " at " << rate << " Hz: host sees " << plugin->getLatencySamples()
                              << ", the audio is " << delay << " samples late";
        // Notification is checked only when the delay differs from the previous step. An unchanged
        // delay needs no announcement, and notified may still hold an older value.
        if (! seen.empty() && seen.back() != delay)
        {
            EXPECT_EQ (watch.notified, delay) << "listeners were not told";
        }
        seen.push_back (delay);
    }
    // seen has exactly three entries here, one per pass of the loop.
    std::cout << rate << " Hz: measured and reported latency, Ultra off/on/off: " << seen[0] << " / " << seen[1] << " / " << seen[2] << std::endl;

    // Preparing again with Ultra just switched on reports its latency without processing more.
    setParameter (*plugin, "Ultra Mode", 1.0f);
    processSilence (*plugin, 1, block);   // the parameter reaches the plug-in with a block
    // Release then prepare, as a host restarting its engine does: the latency must be correct
    // right after prepare, with no audio block in between.
    plugin->releaseResources();
    plugin->prepareToPlay (rate, block);
    // Compared with the Ultra-on delay measured in the loop.
    EXPECT_TRUE (waitUntil ([&] { return plugin->getLatencySamples() == seen[1]; }, 3000))
        << "after preparing with Ultra on the host sees " << plugin->getLatencySamples() << ", not " << seen[1];
    plugin->releaseResources();
}

// Each test name ends in the integer rate, for example
// Rates/Vst3Latency.HostSeesTheMeasuredDelayBeforeAndAfterUltra/44100.
INSTANTIATE_TEST_SUITE_P (Rates, Vst3Latency,
                          ::testing::Values (LatencyCase { 22050.0 }, LatencyCase { 44100.0 }, LatencyCase { 48000.0 },
                                             LatencyCase { 88200.0 }, LatencyCase { 96000.0 }, LatencyCase { 192000.0 }),
                          [] (const auto& testInfo) { return std::to_string ((int) testInfo.param.sampleRate); });

//==============================================================================
// Ten seconds of programme-like material per case, with the kind of automation a session has.
struct StreamCase { double sampleRate; int blockSize; };   // blockSize 0: varying, up to 4096

class Vst3Stream : public ::testing::TestWithParam<StreamCase> {};

TEST_P (Vst3Stream, TenSecondsStayFiniteAndBounded)
{
    const auto [rate, fixedBlock] = GetParam();
    // For varying blocks the instance is prepared for the largest block the loop can produce.
    const int maxBlock = fixedBlock > 0 ? fixedBlock : 4096;

    auto plugin = loadPlugin (rate, maxBlock);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (rate, maxBlock);

    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;
    // The seed depends on rate and block size, so each case is reproducible yet differs from the
    // others; 48 kHz varying gives 24301 + 48000 + 0 = 72301.
    juce::Random random (0x5eed + (int) rate + fixedBlock);

    // The length in samples, for example 480000 at 48 kHz.
    const auto total = (juce::int64) (10.0 * rate);
    struct Move { double at; const char* name; float value; };
    // Times are in seconds and moves are applied in array order, so the list must stay sorted by
    // time.
    const Move moves[] = {
        { 2.0, "Ultra Mode", 1.0f },
        { 3.5, "TypeT", 0.0f }, { 3.5, "TypeP1", 1.0f },
        { 5.0, "OverDrive", 0.0f },
        { 6.0, "Drive", 1.0f }, { 6.0, "Input Adj", 1.0f },
        { 7.5, "Ultra Mode", 0.0f },
        { 8.0, "TypeP1", 0.0f }, { 8.0, "TypeP2", 1.0f }, { 8.0, "OverDrive", 1.0f },
    };
    size_t nextMove = 0;

    double phase = 0.0, peak = 0.0, lastSecondEnergy = 0.0, lastSecondSum = 0.0;
    juce::int64 lastSecondCount = 0, firstBad = -1;

    for (juce::int64 done = 0; done < total;)
    {
        // One block in eight is the full 4096 and the rest are uniform from 1 to 4096, so the
        // prepared maximum is hit often. The next line cuts the last block to what remains.
        int n = fixedBlock > 0 ? fixedBlock : (random.nextInt (8) == 0 ? 4096 : 1 + random.nextInt (4096));
        n = (int) std::min<juce::int64> (n, total - done);

        // A move fires at the first block starting at or after its time, so it lands on a block
        // boundary, up to one block late. All moves due at once are applied before that block.
        while (nextMove < std::size (moves) && (double) done >= moves[nextMove].at * rate)
        {
            setParameter (*plugin, moves[nextMove].name, moves[nextMove].value);
            ++nextMove;
        }

        // A view onto the first n samples of the preallocated buffer, so no block allocates
        // memory.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);

        // A sweep at -6 dBFS on the left, noise at -12 dBFS on the right, full scale for a moment.
        for (int i = 0; i < n; ++i)
        {
            const double t = (double) (done + i) / rate;
            // An exponential sweep from 40 Hz at 0 s to 40·200 = 8000 Hz at 10 s. The phase is
            // accumulated, so the sweep stays continuous across blocks.
            const double f = 40.0 * std::pow (200.0, t / 10.0);
            phase += 2.0 * M_PI * f / rate;
            // Between 4.0 and 4.5 s both channels are doubled, taking the sweep to full scale
            // (0.5·2 = 1.0).
            const float loud = (t > 4.0 && t < 4.5) ? 2.0f : 1.0f;
            block.setSample (0, i, loud * 0.5f * (float) std::sin (phase));
            // The same generator also picks varying block sizes, so noise and block lengths come
            // from one shared sequence.
            block.setSample (1, i, loud * 0.25f * (random.nextFloat() * 2.0f - 1.0f));
        }

        plugin->processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* out = block.getReadPointer (ch);

            for (int i = 0; i < n; ++i)
            {
                // Non-finite samples are recorded by their first sample index on either channel
                // and left out of the peak and sums, so one NaN cannot poison the statistics.
                if (! std::isfinite (out[i]))
                {
                    if (firstBad < 0)
                        firstBad = done + i;
                    continue;
                }

                peak = std::max (peak, (double) std::abs (out[i]));

                // The last second covers the final rate samples on both channels, so
                // lastSecondCount is 2·rate when all of them are finite.
                if (done + i >= total - (juce::int64) rate)
                {
                    lastSecondEnergy += (double) out[i] * out[i];
                    lastSecondSum += out[i];
                    ++lastSecondCount;
                }
            }
        }

        done += n;
    }

    plugin->releaseResources();

    EXPECT_EQ (firstBad, -1) << "non-finite output from sample " << firstBad;
    // 8.0 linear is about +18 dBFS.
    EXPECT_LT (peak, 8.0) << "output blew up (+18 dBFS)";
    ASSERT_GT (lastSecondCount, 0);
    const auto rms = std::sqrt (lastSecondEnergy / (double) lastSecondCount);
    EXPECT_GT (rms, 1e-3) << "output went silent";
    // A mean above 0.05 over the last second indicates a DC offset.
    EXPECT_LT (std::abs (lastSecondSum / (double) lastSecondCount), 0.05) << "DC at the output";
}

// Every block size at each of the three rates, with 0 meaning varying: 3 × 9 = 27 cases.
static std::vector<StreamCase> streamCases()
{
    std::vector<StreamCase> cases;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 32, 64, 128, 256, 512, 1024, 2048, 4096, 0 })
            cases.push_back ({ rate, block });

    return cases;
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, Vst3Stream, ::testing::ValuesIn (streamCases()),
                          [] (const auto& testInfo)
                          {
                              const auto& c = testInfo.param;
                              // Names such as 48000_512 or 44100_varying.
                              return std::to_string ((int) c.sampleRate) + "_"
                                   + (c.blockSize > 0 ? std::to_string (c.blockSize) : std::string ("varying"));
                          });

//==============================================================================
TEST (Vst3Host, HostBypassPassesTheInputInTimeWithTheReportedLatency)
{
    constexpr double rate = 48000.0;
    // 480 samples is 10 ms at 48 kHz, so the 1 kHz sine completes exactly ten cycles per block.
    constexpr int block = 480;
    constexpr double frequency = 1000.0;

    for (const bool ultra : { false, true })
    {
        SCOPED_TRACE (ultra ? "Ultra on" : "Ultra off");
        auto plugin = loadPlugin (rate, block);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (rate, block);
        setParameter (*plugin, "Ultra Mode", ultra ? 1.0f : 0.0f);
        processSilence (*plugin, 40, block);     // the switch sequence, with its silent point
        waitUntil ([] { return false; }, 200);   // the wrapper tells the host on the message thread
        // Read once after the switch and used to align both comparisons below.
        const int latency = plugin->getLatencySamples();

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        std::vector<float> in, processed, bypassed;

        // run appends to `in` the same samples it feeds the plug-in, so `in` holds the absolute
        // input and its size sets the sine's phase, continuous across calls.
        auto run = [&] (std::vector<float>& out, int blocks)
        {
            for (int b = 0; b < blocks; ++b)
            {
                for (int i = 0; i < block; ++i)
                {
                    const auto s = 0.5f * (float) std::sin (2.0 * M_PI * frequency * (double) in.size() / rate);
                    in.push_back (s);
                    buffer.setSample (0, i, s);
                    buffer.setSample (1, i, s);
                }

                plugin->processBlock (buffer, midi);
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            }
        };

        run (processed, 100);
        // This is 0 here, since processed is the first output collected; it aligns processed
        // indices with `in`.
        const auto processedStart = in.size() - processed.size();
        ASSERT_NE (plugin->getBypassParameter(), nullptr);
        plugin->getBypassParameter()->setValueNotifyingHost (1.0f);
        run (bypassed, 1);  // the change lands with this block
        // The transition block's output is thrown away, but its input stays in `in`, so
        // bypassStart points past it.
        bypassed.clear();
        const auto bypassStart = in.size();
        run (bypassed, 50);

        // Bypassed: the input, delayed by exactly what the host compensates, from the first sample.
        double worst = 0.0;
        for (size_t i = 0; i < bypassed.size(); ++i)
            worst = std::max (worst, (double) std::abs (bypassed[i] - in[bypassStart + i - (size_t) latency]));
        EXPECT_LT (worst, 1e-6) << "bypassed output is not the input delayed by " << latency << " samples";

        // Not bypassed: the effect is audible (last half second against the same stretch of input).
        double difference = 0.0;
        // Only the last 50 blocks, 24000 samples or 0.5 s, are compared, leaving the start-up out.
        for (size_t i = processed.size() / 2; i < processed.size(); ++i)
            difference = std::max (difference, (double) std::abs (processed[i] - in[processedStart + i - (size_t) latency]));
        EXPECT_GT (difference, 1e-3) << "processing left the signal as it was";

        plugin->releaseResources();
    }
}

//==============================================================================
// What a DAW user finds after adding the plug-in for the first time: the factory set is in the
// preset folder, next to the default preset, for the preset bar to list.
TEST (Vst3Host, FirstInstanceSeedsThePresetFolderWithTheFactorySet)
{
    auto plugin = loadPlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    // The preset root is resolved under the sandbox's home directory, not the real user's.
    const auto root = HostSandbox::home().getChildFile ("Documents/QuillForge/Presets/Brimstack3");
    juce::StringArray categories;
    // Only top-level folders are listed and then sorted, so the joined string does not depend on
    // file-system order.
    for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false))
        categories.add (folder.getFileName());
    categories.sort (true);

    EXPECT_EQ (categories.joinIntoString (", "), X::factoryCategories) << root.getFullPathName();
    EXPECT_TRUE (root.getChildFile ("Default.rcp").existsAsFile());
    EXPECT_TRUE (root.getChildFile ("Tube Crunch.rcp").existsAsFile());
    EXPECT_TRUE (root.getChildFile ("Mix Bus/Glue Warmth.rcp").existsAsFile());
}

TEST (Vst3Host, EditorOpensShowsAndClosesTwice)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty()) << "needs an X display (run through CTest)";

    auto plugin = loadPlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round == 0 ? "first open" : "second open");
        // The unique_ptr owns the editor; resetting it deletes the editor, so the second round
        // must get a new one from the processor.
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        // Waits up to 5 s for the window to be on screen with a real width before measuring it.
        ASSERT_TRUE (waitUntil ([&] { return editor->isShowing() && editor->getWidth() > 100; }, 5000));
        // A further 700 ms for the first paint before measuring and capturing.
        waitUntil ([] { return false; }, 700);

        // The window keeps the artwork's proportions (2551 x 1028 design size).
        const auto aspect = (double) editor->getWidth() / (double) editor->getHeight();
        EXPECT_NEAR (aspect, 2551.0 / 1028.0, 0.03) << editor->getWidth() << " x " << editor->getHeight();

        if (round == 0)
        {
            if (auto* peer = editor->getPeer())
            {
                // The native window handle in hex is passed to ImageMagick's import, which
                // captures that window into a PNG.
                const auto id = juce::String::toHexString ((juce::pointer_sized_int) peer->getNativeHandle());
                const auto file = screenshotFolder().getChildFile ("vst3-editor.png");
                const auto shot = runCommand ({ "import", "-window", ("0x" + id).toStdString(), file.getFullPathName().toStdString() }, 15000);
                EXPECT_EQ (shot.exitCode, 0) << shot.output;
                // More than 16 distinct colours shows the window drew its artwork rather than a
                // flat fill.
                EXPECT_GT (countDistinctColours (file), 16) << "the editor window is blank: " << file.getFullPathName();
            }
        }

        editor.reset();
        // Lets the message thread finish the window teardown before the next round.
        waitUntil ([] { return false; }, 200);
    }
}
