// The LV2 binding driven as hosts drive it: minimal and full hosts, odd runs, aliased and missing
// buffers, control ports, state, change requests, latency and bypass.
#include "Lv2TestHost.h"
#include "../engine/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
    using lv2test::Instance;
    using lv2test::HostSetup;

    // 12000 is not a multiple of 512, so the last 512-frame cycle is short: 23·512 + 224.
    constexpr int totalFrames = 12000;

    // Requires the input buffers to hold at least `frames` samples; offset continues the phase
    // from an earlier position.
    void fillInput (Instance& x, int frames, int64_t offset = 0)
    {
        for (int i = 0; i < frames; ++i)
        {
            const auto t = (double) (offset + i) / 48000.0;
            x.in[0][(size_t) i] = 0.4f * (float) std::sin (2.0 * M_PI * 220.0 * t);
            x.in[1][(size_t) i] = 0.3f * (float) std::sin (2.0 * M_PI * 330.0 * t);
        }
    }

    // Runs the whole input in runs of the given lengths (repeated), copying each run's output out
    // of the port buffers that the instance wrote. `in` holds the whole input up front.
    std::vector<std::vector<float>> runInPieces (Instance& x, const std::vector<uint32_t>& pattern,
                                                 float* outL = nullptr, float* outR = nullptr)
    {
        std::vector<std::vector<float>> result (2, std::vector<float> ((size_t) totalFrames));
        // Copies of the whole input are taken first, because each run overwrites the start of x.in
        // with its piece, and in aliased cases the plug-in's output overwrites it too.
        auto inputL = x.in[0], inputR = x.in[1];
        // The outL and outR arguments let callers read from the buffers the outputs were really
        // connected to, such as the inputs in the in-place case.
        float* dest[2] = { outL != nullptr ? outL : x.out[0].data(), outR != nullptr ? outR : x.out[1].data() };

        size_t step = 0;
        for (int done = 0; done < totalFrames; ++step)
        {
            // The pattern cycles, and a 0 entry gives a zero-frame run that advances step but not
            // done, so a pattern must contain a nonzero length. A 12000-frame entry covers the
            // whole input in one run.
            const auto n = (int) std::min<uint32_t> (pattern[step % pattern.size()], (uint32_t) (totalFrames - done));
            // Each run sees its piece at the start of the port buffers, as a host's cycle does.
            std::copy (inputL.begin() + done, inputL.begin() + done + n, x.in[0].begin());
            std::copy (inputR.begin() + done, inputR.begin() + done + n, x.in[1].begin());
            x.run ((uint32_t) n);
            for (int ch = 0; ch < 2; ++ch)
                std::copy (dest[ch], dest[ch] + n, result[(size_t) ch].begin() + done);
            done += n;
        }
        return result;
    }

    // Saves into a test store and decodes the single entry under the state key: base64 text of the
    // binary value tree. A failed save yields an invalid tree after the non-fatal checks.
    juce::ValueTree savedTree (Instance& x)
    {
        lv2test::StateStore store;
        EXPECT_EQ (x.save (store), LV2_STATE_SUCCESS);
        // operator[] inserts an empty entry for a missing key, so the type check then fails
        // instead of crashing.
        const auto& entry = store.entries[x.urids (Lv2Ports::stateKey)];
        EXPECT_EQ (entry.type, x.urids (LV2_ATOM__String));
        juce::MemoryBlock bytes;
        EXPECT_TRUE (bytes.fromBase64Encoding (juce::String::fromUTF8 (entry.bytes.c_str())));
        return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    }

    float savedValue (const juce::ValueTree& tree, const char* id)
    {
        // -999 marks a parameter absent from the tree; no expected value equals it.
        return (float) tree.getChildWithProperty ("id", id).getProperty ("value", -999.0f);
    }

    // The lag (0 … maxLag) at which `out` best matches `in`.
    int delayOf (const std::vector<float>& in, const std::vector<float>& out, int maxLag)
    {
        int best = -1;
        double bestScore = -1.0;
        for (int lag = 0; lag <= maxLag; ++lag)
        {
            double score = 0.0;
            for (size_t i = 0; i + (size_t) lag < out.size() && i < in.size(); ++i)
                score += (double) in[i] * (double) out[i + (size_t) lag];
            if (score > bestScore)
                bestScore = score, best = lag;
        }
        return best;
    }
}

TEST (Lv2Binding, EveryKindOfHostGetsTheSameAudio)
{
    // The reference: a full host, separate buffers, 512-frame cycles.
    Instance reference (48000.0, { true, 512, false });
    ASSERT_NE (reference.handle, nullptr);
    fillInput (reference, totalFrames);
    reference.activate();
    // Every other case must match this reference bit for bit.
    const auto expected = runInPieces (reference, { 512 });

    struct Case
    {
        const char* what;
        HostSetup setup;
        std::vector<uint32_t> pattern;
        std::function<void (Instance&)> wire;
        // Marks cases where each output is wired to the other channel's input.
        bool crossed = false;
    };

    const Case cases[] {
        { "no features at all (no urid:map, no options)", { false, 0, false }, { 512 }, {} },
        { "runs of 0, 1 and 7 frames",                    { true, 512, false },  { 0, 1, 7, 0, 64 }, {} },
        { "a run longer than the announced maximum",      { true, 64, false },   { 12000 }, {} },
        { "a run longer than the fallback block",         { false, 0, false },   { 9000 }, {} },
        { "varying runs",                                 { true, 4096, false }, { 4096, 1, 333, 2048, 7 }, {} },
        { "controls left unconnected",                    { true, 512, false },  { 512 }, [] (Instance& x)
            {
                // Every parameter port except the latency output is disconnected.
                for (uint32_t p = Lv2Ports::firstParameter; p < Lv2Ports::count; ++p)
                    if (p != Lv2Ports::latency)
                        x.connect (p, nullptr);
            } },
        { "in place (each output on its input)",          { true, 512, false },  { 512 }, [] (Instance& x)
            {
                x.connect (Lv2Ports::audioOut0, x.in[0].data());
                x.connect (Lv2Ports::audioOut1, x.in[1].data());
            } },
        { "crossed (left out on right in, and back)",     { true, 512, false },  { 512 }, [] (Instance& x)
            {
                x.connect (Lv2Ports::audioOut0, x.in[1].data());
                x.connect (Lv2Ports::audioOut1, x.in[0].data());
            }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Instance x (48000.0, c.setup);
        ASSERT_NE (x.handle, nullptr);
        fillInput (x, totalFrames);
        if (c.wire)
            c.wire (x);
        x.activate();

        float* outL = x.out[0].data();
        float* outR = x.out[1].data();
        // The in-place case is recognised by its description, so that text and this string must
        // stay identical.
        if (c.what == std::string ("in place (each output on its input)")) { outL = x.in[0].data(); outR = x.in[1].data(); }
        if (c.crossed) { outL = x.in[1].data(); outR = x.in[0].data(); }

        const auto got = runInPieces (x, c.pattern, outL, outR);
        for (int ch = 0; ch < 2; ++ch)
        {
            float worst = 0.0f;
            for (int i = 0; i < totalFrames; ++i)
                worst = std::max (worst, std::abs (got[(size_t) ch][(size_t) i] - expected[(size_t) ch][(size_t) i]));
            // Exact equality: run lengths and buffer aliasing must not change a single sample.
            EXPECT_EQ (worst, 0.0f) << "channel " << ch;
        }
    }
}

TEST (Lv2Binding, ControlPortsSetTheSoundAndTheSavedState)
{
    // Set by the host before the first run: the output is the processor's with those values set.
    Instance x (48000.0, { true, 512, false });
    fillInput (x, totalFrames);
    x.activate();
    x.control ("driveKnob") = 0.5f;
    x.control ("typeTbutton") = 0.0f;
    x.control ("typeP2button") = 1.0f;
    x.control ("hpKnob") = 80.0f;
    const auto got = runInPieces (x, { 512 });

    // The same values are set straight on the processor and processed in 512-frame blocks over the
    // same signal.
    auto direct = harness::make();
    harness::set (*direct, "driveKnob", 0.5f);
    harness::set (*direct, "typeTbutton", 0.0f);
    harness::set (*direct, "typeP2button", 1.0f);
    harness::set (*direct, "hpKnob", 80.0f);
    direct->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, totalFrames);
    for (int i = 0; i < totalFrames; ++i)
    {
        buffer.setSample (0, i, 0.4f * (float) std::sin (2.0 * M_PI * 220.0 * i / 48000.0));
        buffer.setSample (1, i, 0.3f * (float) std::sin (2.0 * M_PI * 330.0 * i / 48000.0));
    }
    juce::MidiBuffer midi;
    for (int pos = 0; pos < totalFrames; pos += 512)
    {
        // A view starting at pos, processed in place with no copy; only channel 0 is compared
        // below.
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), 2, pos, std::min (512, totalFrames - pos));
        direct->processBlock (piece, midi);
    }
    for (int i = 0; i < totalFrames; ++i)
        ASSERT_EQ (got[0][(size_t) i], buffer.getSample (0, i)) << "sample " << i;

    // The saved state holds what the host set; values beyond a range are held at its end and a
    // port that is not a number changes nothing.
    x.control ("outtrimKnob") = 30.0f;
    x.control ("lpKnob") = std::nanf ("");
    // A run lets the binding read the ports before the save.
    x.run (64);
    const auto tree = savedTree (x);
    EXPECT_FLOAT_EQ (savedValue (tree, "driveKnob"), 0.5f);
    EXPECT_FLOAT_EQ (savedValue (tree, "typeTbutton"), 0.0f);
    EXPECT_FLOAT_EQ (savedValue (tree, "typeP2button"), 1.0f);
    EXPECT_FLOAT_EQ (savedValue (tree, "hpKnob"), 80.0f);
    EXPECT_FLOAT_EQ (savedValue (tree, "outtrimKnob"), 12.0f);
    EXPECT_FLOAT_EQ (savedValue (tree, "lpKnob"), 20000.0f);
}

TEST (Lv2Binding, StateRoundTripsAndDamagedStatesChangeNothing)
{
    Instance a;
    a.activate();
    a.control ("driveKnob") = 0.61f;
    a.control ("ultraButton") = 1.0f;
    a.control ("drymixKnob") = 42.0f;
    a.run (256);
    lv2test::StateStore saved;
    ASSERT_EQ (a.save (saved), LV2_STATE_SUCCESS);

    Instance b;
    b.activate();
    ASSERT_EQ (b.restore (saved), LV2_STATE_SUCCESS);
    lv2test::StateStore again;
    ASSERT_EQ (b.save (again), LV2_STATE_SUCCESS);
    // The whole key-to-entry maps are compared, so type and bytes must both be identical.
    EXPECT_EQ (again.entries, saved.entries) << "a restored state saves the same bytes";
    // Index 0 is the parameter set to 0.61 above.
    EXPECT_FLOAT_EQ (b.plugin().getValue (0), 0.61f) << "the audio thread's value follows the restore";

    const auto key = b.urids (Lv2Ports::stateKey);
    const auto text = b.urids (LV2_ATOM__String);
    struct Damage { const char* what; std::function<void (lv2test::StateStore&)> damage; LV2_State_Status expected; };
    const Damage damages[] {
        { "no state at all",           [&] (auto& s) { s.entries.clear(); },                                        LV2_STATE_ERR_NO_PROPERTY },
        { "not text",                  [&] (auto& s) { s.entries[key].type = b.urids (LV2_ATOM__Chunk); },          LV2_STATE_ERR_BAD_TYPE },
        { "empty text",                [&] (auto& s) { s.entries[key].bytes = std::string (1, '\0'); },             LV2_STATE_ERR_UNKNOWN },
        { "not base64",                [&] (auto& s) { s.entries[key].bytes = "12.@@@@"; },                         LV2_STATE_ERR_UNKNOWN },
        { "cut in half",               [&] (auto& s) { auto& t = s.entries[key].bytes; t = t.substr (0, t.size() / 2); }, LV2_STATE_ERR_UNKNOWN },
        { "valid base64 of garbage",   [&] (auto& s)
            {
                juce::MemoryBlock junk;
                for (int i = 0; i < 64; ++i) junk.append ("\xff\x01", 2);
                s.entries[key].bytes = junk.toBase64Encoding().toStdString();
            }, LV2_STATE_ERR_UNKNOWN },
    };

    for (const auto& d : damages)
    {
        SCOPED_TRACE (d.what);
        // Each damage is applied to a fresh copy of the good state.
        auto damaged = saved;
        d.damage (damaged);
        juce::ignoreUnused (text);

        // A fresh instance per case: its state saved before and after the refused restore must
        // match.
        Instance c;
        c.activate();
        lv2test::StateStore before, after;
        c.save (before);
        EXPECT_EQ (c.restore (damaged), d.expected);
        c.save (after);
        EXPECT_EQ (after.entries, before.entries);
    }
}

TEST (Lv2Binding, ValuesSetInsideThePluginAreRequestedFromTheHostOnce)
{
    // (The same host setup, so the same URIDs for the state's keys.)
    Instance source (48000.0, { true, 512, true });
    source.activate();
    source.control ("driveKnob") = 0.5f;
    source.run (16);
    lv2test::StateStore state;
    source.save (state);

    Instance x (48000.0, { true, 512, true });
    x.activate();
    x.run (16);
    // The ports already hold the plug-in's own values, so there is nothing to ask for.
    EXPECT_TRUE (x.requests.received.empty()) << "nothing to ask while the ports show the plug-in's values";

    ASSERT_EQ (x.restore (state), LV2_STATE_SUCCESS);
    x.run (16);
    x.run (16);
    // Two runs but one request: the binding remembers that it has already asked.
    ASSERT_EQ (x.requests.received.size(), 1u) << "asked once, not every run";
    // The request is a port index and a value; firstParameter is Drive's port.
    EXPECT_EQ (x.requests.received[0].first, Lv2Ports::firstParameter);
    EXPECT_FLOAT_EQ (x.requests.received[0].second, 0.5f);

    // The host accepts: its port now shows the value, and nothing more is asked.
    x.control ("driveKnob") = 0.5f;
    x.run (16);
    x.run (16);
    EXPECT_EQ (x.requests.received.size(), 1u);
}

TEST (Lv2Binding, LatencyPortIsTheDelayOfTheAudioAlsoAfterAnUltraToggle)
{
    // Dry Mix 0 makes the output the delayed dry path: the delay is exact, and is what the host
    // must compensate.
    Instance x (44100.0, { true, 256, false }, 44100);
    x.control ("drymixKnob") = 0.0f;
    x.activate();

    // Returns the reported latency port value and the lag measured from the audio, searched up to
    // 300 samples.
    auto measure = [&x]
    {
        // Silence, a burst of noise, silence; one run of the whole second.
        juce::Random random (7);
        std::vector<float> burst (44100, 0.0f);
        for (int i = 2000; i < 6000; ++i)
            burst[(size_t) i] = random.nextFloat() * 0.2f - 0.1f;
        x.in[0] = burst;
        x.in[1] = burst;
        x.run (44100);
        return std::make_pair ((int) x.controls[Lv2Ports::latency], delayOf (burst, x.out[0], 300));
    };

    // The first pass is discarded so that the fade-in does not affect the measurement.
    measure(); // past the fade-in
    const auto [reportedOff, delayOff] = measure();
    EXPECT_EQ (reportedOff, delayOff);

    x.control ("ultraButton") = 1.0f;
    // Half a second, 22050 frames, in one run.
    x.run (44100 / 2);            // the switch sequence moves the path and the latency
    const auto [reportedOn, delayOn] = measure();
    EXPECT_EQ (reportedOn, delayOn);
    EXPECT_NE (reportedOn, reportedOff) << "Ultra at 44.1 kHz runs the network oversampled";
}

TEST (Lv2Binding, HostBypassPassesTheInputDelayedByTheLatency)
{
    Instance x (48000.0, { true, 512, false });
    fillInput (x, totalFrames);
    // enabled at 0 engages the host bypass before activation.
    x.control ("enabled") = 0.0f;
    x.activate();
    const auto input = x.in[0];
    const auto got = runInPieces (x, { 512 });
    const auto latency = (int) x.controls[Lv2Ports::latency];
    ASSERT_GT (latency, 0);

    // Starts at the latency, because earlier output samples have no matching input.
    for (int i = latency; i < totalFrames; ++i)
        ASSERT_EQ (got[0][(size_t) i], input[(size_t) (i - latency)]) << "sample " << i;
}

TEST (Lv2Binding, RefusesWhatItCannotRun)
{
    const auto* d = Lv2Plugin::descriptor();
    const LV2_Feature* none[] = { nullptr };
    // Zero, negative, NaN and 1e9 rates are all refused with nullptr.
    for (const auto rate : { 0.0, -44100.0, std::nan (""), 1.0e9 })
        EXPECT_EQ (d->instantiate (d, rate, "/", none), nullptr) << rate;

    EXPECT_EQ (d->extension_data ("urn:nothing"), nullptr);

    // Without urid:map there are no keys to store a state under: said, not crashed.
    Instance bare (48000.0, { false, 0, false });
    lv2test::StateStore store;
    EXPECT_EQ (bare.save (store), LV2_STATE_ERR_NO_FEATURE);
    EXPECT_EQ (bare.restore (store), LV2_STATE_ERR_NO_FEATURE);

    // Run before activation: silence out, no processing.
    Instance idle;
    std::fill (idle.in[0].begin(), idle.in[0].end(), 0.5f);
    std::fill (idle.out[0].begin(), idle.out[0].end(), 1.0f);
    idle.run (128);
    EXPECT_EQ (idle.out[0][0], 0.0f);
    EXPECT_EQ (idle.out[0][127], 0.0f);
}

TEST (Lv2Binding, RestoresASessionSavedWithTheEarlierLv2)
{
    // The state Ardour 7 saved in a session with the plug-in's earlier LV2 build (JUCE's wrapper):
    // Drive 0.5, TypeP1 on, TypeT off, Ultra on. The same key and text: it loads as it was.
    const auto ttl = juce::File (BRIMSTACK3_FIXTURES_DIR).getChildFile ("lv2/ardour-juce-era-state.ttl").loadFileAsString();
    // Takes the quoted text after the StateString predicate in the Turtle file, up to the next
    // quote.
    const auto text = ttl.fromFirstOccurrenceOf ("StateString> \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    ASSERT_TRUE (text.isNotEmpty());

    Instance x;
    x.activate();
    lv2test::StateStore store;
    // Stored with a trailing NUL, as the saved string entries carry one.
    store.entries[x.urids (Lv2Ports::stateKey)] = { text.toStdString() + std::string (1, '\0'), x.urids (LV2_ATOM__String) };
    ASSERT_EQ (x.restore (store), LV2_STATE_SUCCESS);

    const std::pair<const char*, float> expected[] {
        { "driveKnob", 0.5f }, { "typeP1button", 1.0f }, { "typeTbutton", 0.0f }, { "ultraButton", 1.0f },
        { "outputKnob", 0.5545f }, { "drymixKnob", 100.0f },
    };
    for (const auto& [id, value] : expected)
    {
        // The parameter's index is its position in Parameters::all, found by pointer difference.
        const auto i = (uint32_t) (Parameters::find (id) - Parameters::all.data());
        EXPECT_FLOAT_EQ (x.plugin().getValue (i), value) << id;
    }

    // The host's ports never moved: the restored values stay, and what plays is what was saved.
    x.run (4800);
    x.run (4800);
    EXPECT_FLOAT_EQ (x.plugin().getValue (0), 0.5f);
    EXPECT_EQ (x.plugin().getProcessor().getActivePair(), 1) << "P1 with OverDrive";
    // The latency port must equal the processor's own latency after the restored Ultra state.
    EXPECT_EQ ((int) x.controls[Lv2Ports::latency], x.plugin().getProcessor().getLatencySamples());
}
