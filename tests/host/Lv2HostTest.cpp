// The built LV2 bundle in Debian's own LV2 hosts: lilv's lv2info/lv2ls read the bundle, sord_validate
// checks its data against the LV2 vocabularies, lv2file/lv2apply/lv2proc/lv2bench run it from the
// command line, and jalv runs it on a private JACK server (dummy backend, no sound card, no
// real-time rights). The test process is itself a JACK client that plays a sine into jalv and
// records what comes back.
#include "HostExpectations.h"
#include "HostSandbox.h"
#include "SignalChecks.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <unistd.h>
#include <vector>

namespace
{
    namespace X = HostExpectations;

    // LV2_PATH names only the folder that holds the built bundle, so lilv-based tools started with
    // this find that plug-in.
    std::map<std::string, std::string> lv2Environment()
    {
        return { { "LV2_PATH", HostSandbox::lv2Bundle().getParentDirectory().getFullPathName().toStdString() } };
    }

    // lv2info's "Port N:" sections, keyed by symbol: the port's type lines and designation.
    struct PortInfo
    {
        // -1 until a "Port N:" line has been seen; finish stores a port only once this is set.
        int index = -1;
        juce::StringArray types, properties;
        juce::String designation, name;
        // NaN until a matching line is parsed, so a port lacking one fails every EXPECT_NEAR on
        // it.
        double minimum = std::nan (""), maximum = std::nan (""), defaultValue = std::nan ("");
    };

    // Splits lv2info's text into ports with a small state machine. A "Type:" or "Properties:" line
    // starts a list that continues on following lines beginning with "http", and any other line
    // ends it. Each port is stored when the next port header or the end is reached. A port without
    // a symbol is dropped, and a repeated symbol overwrites the earlier one.
    std::map<juce::String, PortInfo> parsePorts (const juce::String& lv2info)
    {
        std::map<juce::String, PortInfo> ports;
        PortInfo current;
        bool inTypes = false, inProperties = false;

        juce::String symbol;
        auto finish = [&]
        {
            if (current.index >= 0 && symbol.isNotEmpty())
                ports[symbol] = current;

            current = {};
            symbol = {};
        };

        for (auto line : juce::StringArray::fromLines (lv2info))
        {
            const auto trimmed = line.trim();

            if (trimmed.startsWith ("Port ") && trimmed.endsWith (":"))
            {
                finish();
                // "Port 18:" gives "18:", whose getIntValue is 18.
                current.index = trimmed.fromFirstOccurrenceOf ("Port ", false, false).getIntValue();
                inTypes = inProperties = false;
                continue;
            }

            // Lines before the first port header describe the plug-in itself and are skipped here.
            if (current.index < 0)
                continue;

            // The text after the first colon, so "Minimum: 0.000000" gives "0.000000".
            const auto value = trimmed.fromFirstOccurrenceOf (":", false, false).trim();

            if (trimmed.startsWith ("Type:") || trimmed.startsWith ("Properties:"))
            {
                inTypes = trimmed.startsWith ("Type:");
                (inTypes ? current.types : current.properties).add (value);
                inProperties = ! inTypes;
            }
            else if ((inTypes || inProperties) && trimmed.startsWith ("http"))
                (inTypes ? current.types : current.properties).add (trimmed);
            else
            {
                inTypes = inProperties = false;

                if (trimmed.startsWith ("Symbol:"))          symbol = value;
                else if (trimmed.startsWith ("Name:"))       current.name = value;
                else if (trimmed.startsWith ("Designation:")) current.designation = value;
                else if (trimmed.startsWith ("Minimum:"))    current.minimum = value.getDoubleValue();
                else if (trimmed.startsWith ("Maximum:"))    current.maximum = value.getDoubleValue();
                else if (trimmed.startsWith ("Default:"))    current.defaultValue = value.getDoubleValue();
            }
        }

        finish();
        return ports;
    }

    // Returns the first line whose trimmed text starts with name followed by a colon. "Author"
    // therefore matches "Author:" but not "Author Email:". An absent field gives an empty string.
    juce::String field (const juce::String& lv2info, const juce::String& name)
    {
        for (auto line : juce::StringArray::fromLines (lv2info))
            if (line.trim().startsWith (name + ":"))
                return line.fromFirstOccurrenceOf (":", false, false).trim();

        return {};
    }

    //==========================================================================
    // A private JACK server; its name is unique per process and run, so parallel runs never meet.
    struct PrivateJackServer
    {
        // The server name joins the process id with a random number below 2^20. jackd runs without
        // real-time scheduling on the dummy driver at the given rate with 512-frame periods,
        // logging to a file named after the server.
        explicit PrivateJackServer (int rate = 48000)
            : name ("brimstack3-" + std::to_string (::getpid()) + "-" + std::to_string (juce::Random::getSystemRandom().nextInt (1 << 20))),
              server ({ "jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", std::to_string (rate), "-p", "512" },
                      { { "JACK_NO_AUDIO_RESERVATION", "1" } },
                      HostSandbox::home().getChildFile ("jackd-" + juce::String (name) + ".log"))
        {
        }

        // JACK_DEFAULT_SERVER makes clients started with this environment, such as jalv, join this
        // server rather than a default one.
        std::map<std::string, std::string> clientEnvironment() const
        {
            auto env = lv2Environment();
            env["JACK_DEFAULT_SERVER"] = name;
            return env;
        }

        // name is declared before server, so it is initialised first; server's initialiser uses
        // it.
        std::string name;
        Subprocess server;
    };

    // Plays a sine to two ports and records two ports, lock-free on JACK's thread.
    class JackProbe
    {
    public:
        static constexpr double frequency = 220.0;
        static constexpr float amplitude = 0.5f;

        // Opens a client on the named server, retrying for up to 10 s while jackd starts.
        // JackNoStartServer stops libjack from launching a server of its own. If no client opens,
        // client stays null and isReady() is false.
        explicit JackProbe (const std::string& serverName)
        {
            // Polling a server that is still starting makes libjack complain on every try.
            jack_set_error_function ([] (const char*) {});
            jack_set_info_function ([] (const char*) {});

            waitUntil ([&]
            {
                jack_status_t status {};
                client = jack_client_open ("brimstack3-probe",
                                           (jack_options_t) (JackNoStartServer | JackServerName),
                                           &status, serverName.c_str());
                return client != nullptr;
            }, 10000);

            if (client == nullptr)
                return;

            // The server's actual rate replaces the 48000 default, and the sine's phase step uses
            // it.
            rate = (double) jack_get_sample_rate (client);
            for (int ch = 0; ch < 2; ++ch)
            {
                send[ch]    = jack_port_register (client, ("send_" + std::to_string (ch + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
                receive[ch] = jack_port_register (client, ("return_" + std::to_string (ch + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            }

            // The lambdas capture nothing, so they convert to the C callback types; this comes
            // back as the void pointer.
            jack_set_process_callback (client, [] (jack_nframes_t n, void* self) { return static_cast<JackProbe*> (self)->process (n); }, this);
            jack_set_xrun_callback (client, [] (void* self) { ++static_cast<JackProbe*> (self)->xruns; return 0; }, this);
            activated = jack_activate (client) == 0;
        }

        ~JackProbe()
        {
            if (client != nullptr)
            {
                jack_deactivate (client);
                jack_client_close (client);
            }
        }

        bool isReady() const noexcept { return client != nullptr && activated; }
        double sampleRate() const noexcept { return rate; }

        // Needs an open client; callers use it only after isReady().
        bool hasPort (const std::string& name) const { return jack_port_by_name (client, name.c_str()) != nullptr; }

        bool connectThrough (const std::string& pluginClient)
        {
            bool ok = true;

            auto connect = [&] (const std::string& from, const std::string& to)
            {
                const auto result = jack_connect (client, from.c_str(), to.c_str());
                // EEXIST counts as success, so repeating connectThrough inside waitUntil works
                // once the ports are already joined.
                return result == 0 || result == EEXIST;
            };

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto n = std::to_string (ch + 1);
                ok &= connect (jack_port_name (send[ch]), pluginClient + ":audio_in_" + n);
                ok &= connect (pluginClient + ":audio_out_" + n, jack_port_name (receive[ch]));
            }

            return ok;
        }

        // The latency jalv passes on to the JACK graph for the plug-in: the most any of its
        // ports carries in either direction (nothing else in this graph adds any).
        int reportedLatency (const std::string& pluginClient)
        {
            // Recomputes the graph's latencies first, so a change the plug-in has just reported is
            // included.
            jack_recompute_total_latencies (client);
            jack_nframes_t most = 0;

            // Reads only the first input and first output port, in both capture and playback
            // directions, and keeps the largest maximum; a missing port adds nothing.
            for (const auto* port : { ":audio_in_1", ":audio_out_1" })
            {
                if (auto* p = jack_port_by_name (client, (pluginClient + port).c_str()))
                {
                    for (auto mode : { JackCaptureLatency, JackPlaybackLatency })
                    {
                        jack_latency_range_t range {};
                        jack_port_get_latency_range (p, mode, &range);
                        most = std::max (most, range.max);
                    }
                }
            }

            return (int) most;
        }

        // Records `seconds` of both return channels (blocking, bounded by a generous timeout).
        // A take during which the server reported an xrun is taken again (up to five times):
        // on a busy machine the dummy backend misses a cycle now and then, and a client that
        // missed it returns a block of silence, which is the server's doing, not the plug-in's.
        std::vector<std::vector<float>> record (double seconds)
        {
            // Retries a take while the xrun count changed during it. The fifth take is returned
            // whatever happened.
            for (int attempt = 1;; ++attempt)
            {
                const auto before = xruns.load();
                auto take = recordOnce (seconds);

                if (xruns.load() == before || attempt == 5)
                    return take;
            }
        }

        int xrunCount() const { return xruns.load(); }

    private:
        // Fills the buffers, capacity and written before setting recording, so the JACK thread
        // sees them ready when it reads the flag. It then waits up to seconds plus 5 s for the
        // frames.
        std::vector<std::vector<float>> recordOnce (double seconds)
        {
            const auto frames = (size_t) (seconds * rate);
            recorded[0].assign (frames, 0.0f);
            recorded[1].assign (frames, 0.0f);
            capacity = frames;
            written.store (0);
            recording.store (true);

            waitUntil ([&] { return written.load() >= frames; }, (int) (seconds * 1000.0) + 5000);
            recording.store (false);

            // If JACK stalled, fewer than the requested frames came back, and the takes are cut to
            // what was written; callers compare sizes with the rate to catch this.
            recorded[0].resize (written.load());
            recorded[1].resize (written.load());
            return { recorded[0], recorded[1] };
        }

        int process (jack_nframes_t n)
        {
            float* out[2] = { static_cast<float*> (jack_port_get_buffer (send[0], n)),
                              static_cast<float*> (jack_port_get_buffer (send[1], n)) };
            const float* in[2] = { static_cast<const float*> (jack_port_get_buffer (receive[0], n)),
                                   static_cast<const float*> (jack_port_get_buffer (receive[1], n)) };

            for (jack_nframes_t i = 0; i < n; ++i)
            {
                // The sine plays all the time, recording or not. fmod keeps phase within one
                // period, so precision does not drift as it grows.
                const auto s = amplitude * (float) std::sin (phase);
                phase = std::fmod (phase + 2.0 * M_PI * frequency / rate, 2.0 * M_PI);
                out[0][i] = s;
                out[1][i] = s;
            }

            if (recording.load())
            {
                auto at = written.load();

                // Stops at capacity, so a cycle that overruns the take drops its remaining frames.
                for (jack_nframes_t i = 0; i < n && at < capacity; ++i, ++at)
                {
                    recorded[0][at] = in[0][i];
                    recorded[1][at] = in[1][i];
                }

                written.store (at);
            }

            return 0;
        }

        jack_client_t* client = nullptr;
        jack_port_t* send[2] {};
        jack_port_t* receive[2] {};
        bool activated = false;
        // Replaced by the server's rate in the constructor when a client opens.
        double rate = 48000.0, phase = 0.0;
        std::vector<float> recorded[2];
        size_t capacity = 0;
        std::atomic<int> xruns { 0 };
        std::atomic<size_t> written { 0 };
        std::atomic<bool> recording { false };
    };

    // The processor's state stream written by hand from the documented layout, as a saved
    // session or preset file would carry it; JUCE's LV2 wrapper stores it base64-encoded.
    juce::File writeJalvStateFolder (bool ultra)
    {
        // Every parameter at its default except ultraButton, which follows ultra; the session is
        // marked modified. The tree is written in JUCE's binary form and base64-encoded into
        // state.ttl.
        juce::ValueTree state ("Brimstack3");
        state.setProperty ("Current_Selected_Preset", "Jalv Session", nullptr);
        state.setProperty ("Preset_Has_Been_Modified", true, nullptr);

        for (const auto& p : X::parameters)
        {
            juce::ValueTree param ("PARAM");
            param.setProperty ("id", p.id, nullptr);
            param.setProperty ("value", juce::String (p.id) == "ultraButton" ? (ultra ? 1.0f : 0.0f) : p.defaultValue, nullptr);
            state.appendChild (param, nullptr);
        }

        juce::MemoryOutputStream stream;
        state.writeToStream (stream);

        auto folder = HostSandbox::makeTempFolder ("jalv-state");
        folder.getChildFile ("state.ttl").replaceWithText (
            "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
            "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
            "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
            "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
            "<>\n"
            "\ta pset:Preset ;\n"
            "\tlv2:appliesTo <" + juce::String (X::lv2Uri) + "> ;\n"
            "\trdfs:label \"Jalv Session\" ;\n"
            "\tstate:state [\n"
            "\t\t<" + juce::String (X::lv2Uri) + ":StateString> \"" + stream.getMemoryBlock().toBase64Encoding() + "\"\n"
            "\t] .\n");
        // The folder is passed to jalv's -l option by JalvSession.
        return folder;
    }

    // jalv's console answers "controls" with "symbol = value" lines: the values the host itself
    // holds for the plug-in's control inputs.
    std::map<juce::String, double> jalvControls (const juce::String& text)
    {
        // Strips any leading '>' and spaces left by the prompt, so "> driveKnob = 0.5" maps
        // driveKnob to 0.5. Lines without " = " are ignored, and a later line for the same symbol
        // wins.
        std::map<juce::String, double> values;
        for (auto line : juce::StringArray::fromLines (text))
        {
            line = line.trim().trimCharactersAtStart ("> ");
            if (line.contains (" = "))
                values[line.upToFirstOccurrenceOf (" = ", false, false).trim()] = line.fromFirstOccurrenceOf (" = ", false, false).getDoubleValue();
        }
        return values;
    }

    struct JalvRun
    {
        // Sine fits of the left return channel, with the plug-in running and then with the host's
        // bypass.
        SineFit processed, bypassed;
        int reportedLatency = -1;
        int xruns = 0;
        juce::String log;
    };

    struct JalvSession
    {
        // Each stage returns early on failure and leaves up false. Callers inspect jack.server,
        // probe and jalv to tell which stage failed.
        explicit JalvSession (int rate, const juce::File& stateFolder = {})
            : jack (rate)
        {
            if (! jack.server.started())
                return;

            probe = std::make_unique<JackProbe> (jack.name);
            if (! probe->isReady())
                return;

            // Line-buffered, so that what the console answers can be read while it runs.
            std::vector<std::string> args { "stdbuf", "-oL", "jalv", "-n", pluginClient, "-x", "-p" };
            if (stateFolder != juce::File())
            {
                args.push_back ("-l");
                args.push_back (stateFolder.getFullPathName().toStdString());
            }
            args.push_back (X::lv2Uri);

            jalv = std::make_unique<Subprocess> (args, jack.clientEnvironment(), HostSandbox::home().getChildFile ("jalv.log"), true);
            // Waits for jalv's last audio port to appear, or for jalv to exit, then checks that it
            // is still running before connecting the probe; && stops at the first failed step.
            up = jalv->started()
              && waitUntil ([&] { return probe->hasPort (pluginClient + ":audio_out_2") || ! jalv->isRunning(); }, 20000)
              && jalv->isRunning()
              && waitUntil ([&] { return probe->connectThrough (pluginClient); }, 5000);
        }

        // Waits until JACK carries the expected latency for the plug-in (it passes on what the
        // plug-in's latency port says after its runs); returns what it carries then.
        int latency (int expected)
        {
            // Waits up to 3 s for the expected value but returns what JACK holds either way, so
            // the caller's comparison shows any mismatch.
            waitUntil ([&] { return probe->reportedLatency (pluginClient) == expected; }, 3000);
            return probe->reportedLatency (pluginClient);
        }

        // A console command, then the output it added.
        juce::String command (const std::string& line, int settleMs = 600)
        {
            // Output is measured before sending, so only the text added during the settle time is
            // returned. waitUntil with a condition that never holds simply waits settleMs while
            // the message loop runs.
            const auto before = jalv->output().length();
            jalv->sendLine (line);
            waitUntil ([] { return false; }, settleMs);
            return jalv->output().substring (before);
        }

        // Members are destroyed in reverse order: jalv ends first, then the probe closes its
        // client, then the server stops.
        const std::string pluginClient = "brimstack3-lv2";
        PrivateJackServer jack;
        std::unique_ptr<JackProbe> probe;
        std::unique_ptr<Subprocess> jalv;
        bool up = false;
    };

    // jalv with the plug-in between the probe's send and return; processed audio first, then
    // with the host's bypass (lv2:enabled off).
    void runJalv (JalvRun& run, const juce::File& stateFolder, int expectedLatency)
    {
        JalvSession session (48000, stateFolder);
        // Each ASSERT here returns only from runJalv; the calling test checks HasFatalFailure.
        ASSERT_TRUE (session.jack.server.started()) << "jackd missing: run make deps";
        ASSERT_TRUE (session.probe != nullptr && session.probe->isReady()) << "no JACK server came up:\n" << session.jack.server.output();
        ASSERT_TRUE (session.up) << "jalv did not bring the plug-in up:\n" << (session.jalv ? session.jalv->output() : juce::String());
        auto& probe = *session.probe;

        // Past the fade-in and the first model warm-up.
        waitUntil ([] { return false; }, 500);
        run.reportedLatency = session.latency (expectedLatency);

        auto processed = probe.record (1.0);
        // One second of frames is expected; fewer means the recording timed out.
        ASSERT_EQ (processed[0].size(), (size_t) probe.sampleRate()) << "JACK stopped running";

        // jalv reads its console when it gets round to it (over 300 ms on a busy machine): wait
        // until short takes show the input coming back untouched, then record.
        ASSERT_TRUE (session.jalv->sendLine ("enabled = 0"));
        // Takes 0.1 s recordings for up to 5 s until one fits the input sine with a residual below
        // -80 dB. The loop's result is not checked; the bypassed take after it is.
        waitUntil ([&]
        {
            const auto take = probe.record (0.1);
            return fitSine (take[0].data(), take[0].size(), JackProbe::frequency, probe.sampleRate(),
                            JackProbe::amplitude).residualDb < -80.0;
        }, 5000);
        auto bypassed = probe.record (1.0);
        ASSERT_EQ (bypassed[0].size(), (size_t) probe.sampleRate());

        run.xruns = probe.xrunCount();
        EXPECT_TRUE (session.jalv->isRunning()) << "jalv died:\n" << session.jalv->output();
        session.jalv->terminate();
        run.log = session.jalv->output();

        run.processed = fitSine (processed[0].data(), processed[0].size(), JackProbe::frequency, probe.sampleRate(), JackProbe::amplitude);
        run.bypassed  = fitSine (bypassed[0].data(), bypassed[0].size(), JackProbe::frequency, probe.sampleRate(), JackProbe::amplitude);

        // The right channel must match the left's gain within 0.1 dB, since both carry the same
        // sine.
        const auto right = fitSine (processed[1].data(), processed[1].size(), JackProbe::frequency, probe.sampleRate(), JackProbe::amplitude);
        EXPECT_TRUE (right.finite);
        EXPECT_NEAR (right.gainDb, run.processed.gainDb, 0.1) << "left and right differ for the same input";
    }

    //==========================================================================
    // A stereo test file: two sines and a noise burst, the second channel different from the first.
    juce::File writeTestSignal (const juce::File& folder, double rate)
    {
        // One second of audio at the given rate, so at 48 kHz the noise burst covers frames 24001
        // to 35999.
        const auto frames = (int) rate;
        juce::AudioBuffer<float> signal (2, frames);
        // A fixed seed gives the same noise on every run, so the renderer and every host get the
        // same file.
        juce::Random random (11);
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / rate;
            const auto burst = i > frames / 2 && i < frames * 3 / 4 ? 0.2f * (random.nextFloat() - 0.5f) : 0.0f;
            signal.setSample (0, i, 0.5f * (float) std::sin (2.0 * M_PI * 110.0 * t) + burst);
            signal.setSample (1, i, 0.3f * (float) std::sin (2.0 * M_PI * 440.0 * t) + burst);
        }

        auto file = folder.getChildFile ("in.wav");
        juce::WavAudioFormat wav;
        // 32-bit samples. The writer owns the FileOutputStream and flushes and closes it when
        // destroyed at return.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 32, {}, 0));
        writer->writeFromAudioSampleBuffer (signal, 0, frames);
        return file;
    }

    juce::AudioBuffer<float> readWav (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        // An unreadable file gives an empty buffer, which the callers' channel-count check
        // rejects.
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
        return audio;
    }

    // The output level of `got - reference` against the reference, in dB, with `got` shifted
    // earlier by `shift` samples (both channels, the overlap only).
    double residualDb (const juce::AudioBuffer<float>& got, const juce::AudioBuffer<float>& reference, int shift)
    {
        double error = 0.0, energy = 0.0;
        // With shift -64 and two 48000-sample buffers, n is 47936, and got[i] is compared with
        // reference[i + 64].
        const auto n = std::min (got.getNumSamples() - std::max (shift, 0), reference.getNumSamples() - std::max (-shift, 0));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const double r = reference.getSample (ch, i + std::max (-shift, 0));
                const double g = got.getSample (ch, i + std::max (shift, 0));
                error += (g - r) * (g - r);
                energy += r * r;
            }
        // An exact match returns -999 dB, since log10 of zero has no value.
        return error == 0.0 ? -999.0 : 10.0 * std::log10 (error / energy);
    }
}

//==============================================================================
TEST (Lv2Host, LilvListsThePluginUnderItsAbsoluteUri)
{
    const auto listed = runCommand ({ "lv2ls" }, 20000, lv2Environment());
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    // lv2ls must list exactly one plug-in, this URI.
    EXPECT_EQ (juce::StringArray::fromLines (listed.output.trim()), juce::StringArray (X::lv2Uri))
        << "a relative URI would show up resolved against the bundle path";

    const auto info = runCommand ({ "lv2info", X::lv2Uri }, 20000, lv2Environment());
    ASSERT_EQ (info.exitCode, 0) << info.output;
    EXPECT_EQ (field (info.output, "Name"), X::productName);
    EXPECT_EQ (field (info.output, "Author"), X::companyName);
    // Port 18 is the latency port in the table the next test checks.
    EXPECT_EQ (field (info.output, "Has latency"), "yes, reported by port 18");
    EXPECT_EQ (field (info.output, "Author Email"), "mailto:support@quillforge.example");
    EXPECT_TRUE (info.output.contains ("urn:quillforge:brimstack3:UI")) << "no UI listed";

    // The version a host shows comes from the bundle's data file.
    const auto ttl = HostSandbox::lv2Bundle().getChildFile ("dsp.ttl").loadFileAsString();
    EXPECT_TRUE (ttl.contains ("doap:revision \"" + juce::String (X::version) + "\"")) << "version is not " << X::version;
}

TEST (Lv2Host, PortsAreTheFrozenTableWithTrueRangesAndDefaults)
{
    // Hosts keep connections, automation and values by index and symbol: these never change.
    struct Expected { int index; const char* symbol; const char* kind; const char* direction; const char* designation; };
    // Audio ports 0-3 come first. The 14 parameters follow as 4-17, in declaration order, then
    // latency, enabled and freeWheeling at 18-20, 21 ports in all.
    std::vector<Expected> expected {
        { 0, "audio_in_1",  "AudioPort", "InputPort",  "port-groups#left" },
        { 1, "audio_in_2",  "AudioPort", "InputPort",  "port-groups#right" },
        { 2, "audio_out_1", "AudioPort", "OutputPort", "port-groups#left" },
        { 3, "audio_out_2", "AudioPort", "OutputPort", "port-groups#right" },
    };
    for (size_t i = 0; i < X::parameters.size(); ++i)
        expected.push_back ({ 4 + (int) i, X::parameters[i].id, "ControlPort", "InputPort", "" });
    expected.push_back ({ 18, "latency",      "ControlPort", "OutputPort", "lv2core#latency" });
    expected.push_back ({ 19, "enabled",      "ControlPort", "InputPort",  "lv2core#enabled" });
    expected.push_back ({ 20, "freeWheeling", "ControlPort", "InputPort",  "lv2core#freeWheeling" });

    const auto info = runCommand ({ "lv2info", X::lv2Uri }, 20000, lv2Environment());
    ASSERT_EQ (info.exitCode, 0) << info.output;
    auto ports = parsePorts (info.output);
    // Equal counts plus the per-symbol checks below mean no other port exists.
    EXPECT_EQ (ports.size(), expected.size()) << "no MIDI, atom, side-chain or extra ports:\n" << info.output;

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.symbol);
        const auto found = ports.find (e.symbol);
        ASSERT_NE (found, ports.end());
        const auto& port = found->second;
        const auto types = port.types.joinIntoString (" ");
        EXPECT_EQ (port.index, e.index);
        EXPECT_TRUE (types.contains (e.kind)) << types;
        EXPECT_TRUE (types.contains (e.direction)) << types;
        // An empty expected designation matches any string, so parameter ports are not checked for
        // one.
        EXPECT_TRUE (port.designation.endsWith (e.designation)) << port.designation;
    }

    // Every parameter as a plain control: its name, range and true default; switches as toggles.
    for (const auto& p : X::parameters)
    {
        SCOPED_TRACE (p.id);
        // operator[] adds a default entry for a missing symbol, whose empty name and NaN values
        // then fail the checks below.
        const auto& port = ports[p.id];
        EXPECT_EQ (port.name, p.name);
        EXPECT_NEAR (port.minimum, p.start, 1e-4);
        EXPECT_NEAR (port.maximum, p.end, 1e-4);
        EXPECT_NEAR (port.defaultValue, p.defaultValue, 1e-4);
        EXPECT_EQ (port.properties.joinIntoString (" ").contains ("lv2core#toggled"), p.isSwitch);
    }

    EXPECT_TRUE (ports["latency"].properties.joinIntoString (" ").contains ("reportsLatency"));
    // A tolerance of 0.0 makes this an exact comparison.
    EXPECT_NEAR (ports["enabled"].defaultValue, 1.0, 0.0);
}

TEST (Lv2Host, BundleDataIsValidAgainstTheLv2Vocabularies)
{
    // sord_validate checks every statement of the bundle against the LV2 vocabularies' own data
    // files (from lv2-dev): classes, domains, ranges and datatypes.
    juce::StringArray specs;
    // Looks one level deep in /usr/lib/lv2 for vocabulary bundles named in the list; manifest.ttl
    // files are left out.
    for (const auto& spec : juce::File ("/usr/lib/lv2").findChildFiles (juce::File::findDirectories, false, "*.lv2"))
    {
        const auto name = spec.getFileNameWithoutExtension();
        if (! juce::StringArray { "atom", "buf-size", "core", "data-access", "dynmanifest", "event", "instance-access", "log",
                                  "midi", "morph", "options", "parameters", "patch", "port-groups", "port-props", "presets",
                                  "resize-port", "schemas", "state", "time", "ui", "units", "uri-map", "urid", "worker" }.contains (name))
            continue;
        for (const auto& ttl : spec.findChildFiles (juce::File::findFiles, false, "*.ttl"))
            if (ttl.getFileName() != "manifest.ttl")
                specs.add (ttl.getFullPathName());
    }
    // Fewer than 21 vocabulary files means lv2-dev is not installed, and validating against them
    // would prove little.
    ASSERT_GT (specs.size(), 20) << "the LV2 vocabulary files are missing: run make deps (lv2-dev)";

    std::vector<std::string> args { "sord_validate" };
    for (const auto& s : specs)
        args.push_back (s.toStdString());
    for (const auto* name : { "manifest.ttl", "dsp.ttl", "ui.ttl" })
        args.push_back (HostSandbox::lv2Bundle().getChildFile (name).getFullPathName().toStdString());

    const auto result = runCommand (args, 60000);
    // Prints only the last line of sord_validate's output.
    std::cout << "sord_validate: " << juce::StringArray::fromLines (result.output.trim()).strings.getLast() << std::endl;
    EXPECT_EQ (result.exitCode, 0) << result.output;
    // Both the exit code and the "Found 0 errors" summary must agree.
    EXPECT_TRUE (result.output.contains ("Found 0 errors")) << result.output;
}

TEST (Lv2Host, CommandLineHostsSoundAsTheRendererWithParametersSetBySymbol)
{
    struct Setting { const char* symbol; const char* value; };
    struct Case { double rate; std::vector<Setting> settings; };
    // Two rates and two sets of non-default controls, given by symbol, so each host's way of
    // setting controls is exercised.
    const Case cases[] {
        { 48000.0, { { "driveKnob", "0.5" }, { "typeTbutton", "0" }, { "typeP1button", "1" }, { "hpKnob", "60" } } },
        { 44100.0, { { "ultraButton", "1" }, { "typeTbutton", "0" }, { "typeP2button", "1" }, { "overDriveButton", "0" },
                     { "drymixKnob", "70" }, { "outtrimKnob", "-3" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto folder = HostSandbox::makeTempFolder ("cli-hosts");
        const auto input = writeTestSignal (folder, c.rate);
        auto path = [&folder] (const char* name) { return folder.getChildFile (name).getFullPathName().toStdString(); };

        // Each tool spells a control setting differently: the renderer takes --set sym=v, lv2file
        // -p sym:v, lv2apply -c sym v, and lv2proc -c sym:v.
        std::vector<std::string> render { BRIMSTACK3_RENDER, input.getFullPathName().toStdString(), path ("render.wav") };
        std::vector<std::string> lv2file { "lv2file", "-i", input.getFullPathName().toStdString(), "-o", path ("lv2file.wav") };
        std::vector<std::string> lv2apply { "lv2apply", "-i", input.getFullPathName().toStdString(), "-o", path ("lv2apply.wav") };
        std::vector<std::string> lv2proc { "lv2proc", "-i", input.getFullPathName().toStdString(), "-o", path ("lv2proc.wav") };
        for (const auto& s : c.settings)
        {
            render.insert (render.end(), { "--set", std::string (s.symbol) + "=" + s.value });
            lv2file.insert (lv2file.end(), { "-p", std::string (s.symbol) + ":" + s.value });
            lv2apply.insert (lv2apply.end(), { "-c", s.symbol, s.value });
            lv2proc.insert (lv2proc.end(), { "-c", std::string (s.symbol) + ":" + s.value });
        }
        for (auto* tool : { &lv2file, &lv2apply, &lv2proc })
            tool->push_back (X::lv2Uri);

        const auto rendered = runCommand (render, 60000);
        ASSERT_EQ (rendered.exitCode, 0) << rendered.output;
        // The number after "latency " in the renderer's output; 0 if the renderer prints none.
        const auto latency = rendered.output.fromFirstOccurrenceOf ("latency ", false, false).getIntValue();
        const auto reference = readWav (folder.getChildFile ("render.wav"));

        for (const auto* tool : { &lv2file, &lv2apply, &lv2proc })
        {
            const auto name = (*tool)[0];
            SCOPED_TRACE (name);
            const auto result = runCommand (*tool, 60000, lv2Environment());
            ASSERT_EQ (result.exitCode, 0) << result.output;
            const auto got = readWav (folder.getChildFile (name + ".wav"));
            ASSERT_EQ (got.getNumChannels(), 2);
            // Equal lengths are required before residualDb compares the overlap.
            ASSERT_EQ (got.getNumSamples(), reference.getNumSamples());

            // A host may or may not take the reported latency out of what it writes: either way the
            // audio must be the renderer's, to the sample.
            const auto asIs = residualDb (got, reference, 0);
            const auto compensated = residualDb (got, reference, -latency);
            std::cout << name << " at " << c.rate << " Hz: residual against brimstack3-render " << asIs << " dB as written, "
                      << compensated << " dB shifted by the reported " << latency << " samples" << std::endl;
            // The better of the two alignments must lie below -100 dB.
            EXPECT_LT (std::min (asIs, compensated), -100.0);
        }

        // lv2bench runs the plug-in at its defaults (it sets no controls) and times it.
        const auto bench = runCommand ({ "lv2bench", "-n", "48000", X::lv2Uri }, 120000, lv2Environment());
        EXPECT_EQ (bench.exitCode, 0) << bench.output;
        // The output must name the plug-in and contain no "skip", in any case, to count as
        // benchmarked.
        EXPECT_TRUE (bench.output.contains (X::lv2Uri) && ! bench.output.containsIgnoreCase ("skip")) << bench.output;
    }
}

// Gives the expected latency for a rate and Ultra setting; the tests require it to be zero or more
// before using it.
int measuredPluginDelay (double rate, bool ultra); // through the VST3 build of the same engine

TEST (Lv2Host, JalvOnJackProcessesAndBypassesTheSignal)
{
    const auto expectedLatency = measuredPluginDelay (48000.0, false);
    ASSERT_GE (expectedLatency, 0);
    JalvRun run;
    runJalv (run, {}, expectedLatency);

    // Stops here when an ASSERT inside runJalv failed, since that only returned from runJalv.
    if (HasFatalFailure())
        return;

    std::cout << "jalv, 48 kHz / 512: processed gain " << run.processed.gainDb << " dB, residual "
              << run.processed.residualDb << " dB, peak " << run.processed.peak << "; bypassed gain "
              << run.bypassed.gainDb << " dB, residual " << run.bypassed.residualDb
              << " dB; latency seen by JACK " << run.reportedLatency << ", xruns " << run.xruns << std::endl;

    EXPECT_TRUE (run.processed.finite);
    EXPECT_TRUE (run.bypassed.finite);
    EXPECT_GT (run.processed.rms, 1e-3) << "plug-in output is silent";
    EXPECT_LT (run.processed.peak, 4.0);

    // Processed: the level or the waveform differs from the input's.
    EXPECT_TRUE (std::abs (run.processed.gainDb) > 0.5 || run.processed.residualDb > -50.0)
        << "output is the unprocessed input";

    // Bypassed: the input itself (jalv only delays it).
    EXPECT_NEAR (run.bypassed.gainDb, 0.0, 0.05);
    EXPECT_LT (run.bypassed.residualDb, -80.0);

    EXPECT_EQ (run.reportedLatency, expectedLatency) << "JACK is not told the delay of the audio";
}

TEST (Lv2Host, JalvRestoresASavedStateWithUltraAndReportsItsLatency)
{
    const auto expectedLatency = measuredPluginDelay (48000.0, true);
    ASSERT_GE (expectedLatency, 0);
    JalvRun run;
    runJalv (run, writeJalvStateFolder (true), expectedLatency);

    if (HasFatalFailure())
        return;

    std::cout << "jalv with Ultra state: processed gain " << run.processed.gainDb << " dB, residual "
              << run.processed.residualDb << " dB; latency seen by JACK " << run.reportedLatency << ", xruns " << run.xruns << std::endl;

    EXPECT_TRUE (run.processed.finite);
    EXPECT_GT (run.processed.rms, 1e-3);
    // Only Ultra differs from the defaults in the saved state, so the latency shows whether the
    // state reached the plug-in.
    EXPECT_EQ (run.reportedLatency, expectedLatency) << "restored Ultra Mode did not reach JACK:\n" << run.log;
}

TEST (Lv2Host, JalvShowsTrueDefaultsTheValuesSetAndTheLatencyAcrossAnUltraToggleAt44k)
{
    const auto latencyOff = measuredPluginDelay (44100.0, false);
    const auto latencyOn = measuredPluginDelay (44100.0, true);
    ASSERT_GE (latencyOff, 0);
    // The two latencies must differ, or the toggle below could not be seen in JACK's figures.
    ASSERT_NE (latencyOn, latencyOff) << "Ultra at 44.1 kHz runs the network oversampled";

    JalvSession session (44100);
    ASSERT_TRUE (session.up) << "jalv did not bring the plug-in up:\n"
                             << (session.jalv ? session.jalv->output() : session.jack.server.output());

    // The host's own view of the controls: the true defaults.
    const auto defaults = jalvControls (session.command ("controls"));
    for (const auto& p : X::parameters)
    {
        SCOPED_TRACE (p.id);
        ASSERT_EQ (defaults.count (p.id), 1u);
        EXPECT_NEAR (defaults.at (p.id), p.defaultValue, 1e-4);
    }
    // The reported latency must match the Ultra-off delay before anything changes.
    EXPECT_EQ (session.latency (latencyOff), latencyOff);

    // Each command waits 600 ms so jalv has read it before the next one is sent.
    session.command ("driveKnob = 0.5");
    session.command ("typeP1button = 1");
    session.command ("ultraButton = 1");
    const auto set = jalvControls (session.command ("controls"));
    EXPECT_NEAR (set.at ("driveKnob"), 0.5, 1e-6);
    EXPECT_NEAR (set.at ("typeP1button"), 1.0, 0.0);
    EXPECT_NEAR (set.at ("ultraButton"), 1.0, 0.0);
    // After Ultra turns on, JACK must show the oversampled delay; after it turns off, the plain
    // delay again.
    const auto on = session.latency (latencyOn);

    session.command ("ultraButton = 0");
    const auto off = session.latency (latencyOff);
    std::cout << "jalv at 44.1 kHz: latency seen by JACK " << latencyOff << " -> Ultra on " << on << " -> off " << off
              << " (measured delay " << latencyOff << " / " << latencyOn << ")" << std::endl;
    EXPECT_EQ (on, latencyOn);
    EXPECT_EQ (off, latencyOff);
    EXPECT_TRUE (session.jalv->isRunning()) << session.jalv->output();
}
