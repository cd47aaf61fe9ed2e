// What an open editor costs while nothing is touched: the editor in a window on the display, the
// processor running in real time on its own thread (silence, then a steady tone that keeps the
// meter moving), and the CPU time the rest of the process spends over a few seconds, beside how
// often the meter moves on to another frame of the tube (what the editor has to show). Needs an X
// display (run it under xvfb-run or tests/host/with-private-display.sh).

#include "Bench.h"

#include "engine/GuipluginAudioProcessor.h"
#include "gui/EditorLayout.h"
#include "gui/FilmStripComponent.h"
#include "gui/GuipluginAudioProcessorEditor.h"
#include "presets/ProcessorPresetManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <time.h>

namespace juce
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); // the framework's own loop step
}

namespace
{
    // The message loop as an application runs it, asleep between events. (runDispatchLoopUntil
    // polls every millisecond when the queue is empty, which alone costs 2 % of a core.)
    void runMessagesFor (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        juce::Timer::callAfterDelay (milliseconds, [] {});
        while (juce::Time::getMillisecondCounter() < end)
            juce::dispatchNextMessageOnSystemQueue (false);
    }

    double processCpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return double (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
             + 1e-6 * double (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    }

    double threadCpuSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return double (t.tv_sec) + 1e-9 * double (t.tv_nsec);
    }

    // Nanoseconds on a CPU so far of every thread of the process, summed by thread name (Linux).
    std::map<std::string, double> threadNanosecondsByName()
    {
        std::map<std::string, double> result;
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            const auto name = task.getChildFile ("comm").loadFileAsString().trim().toStdString();
            result[name] += task.getChildFile ("schedstat").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
        }
        return result;
    }

    // Plays blocks at the pace of a 48 kHz device and keeps its own CPU time apart, so that what
    // remains of the process's time is the editor's (message thread, timers, painting).
    class RealTimeAudio
    {
    public:
        // A 220 Hz tone; with a tremolo its level swings between 10 and 100 % of `toneAmplitude`.
        RealTimeAudio (GuipluginAudioProcessor& p, float toneAmplitude, double tremoloHz)
            : processor (p), amplitude (toneAmplitude), tremolo (tremoloHz)
        {
            thread = std::thread ([this] { run(); });
        }

        ~RealTimeAudio()
        {
            running = false;
            thread.join();
        }

        double cpuSeconds() const { return audioCpu.load(); }
        int meterFrameChanges() const { return frameChanges.load(); }

    private:
        void run()
        {
            constexpr int blockSize = 512;
            constexpr double rate = 48000.0;
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            double phase = 0.0, tremoloPhase = 0.0;
            auto next = std::chrono::steady_clock::now();

            while (running.load())
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto swing = tremolo > 0.0 ? 0.55 - 0.45 * std::cos (tremoloPhase) : 1.0;
                    const auto s = amplitude * (float) (swing * std::sin (phase));
                    phase += juce::MathConstants<double>::twoPi * 220.0 / rate;
                    tremoloPhase += juce::MathConstants<double>::twoPi * tremolo / rate;
                    buffer.setSample (0, i, s);
                    buffer.setSample (1, i, s);
                }
                processor.processBlock (buffer, midi);
                const auto frame = FilmStripComponent::frameIndexFor (processor.meterLevel.load(), 64);
                if (frame != lastFrame)
                {
                    lastFrame = frame;
                    frameChanges.fetch_add (1);
                }
                audioCpu = threadCpuSeconds();

                next += std::chrono::microseconds ((long long) (1.0e6 * blockSize / rate));
                std::this_thread::sleep_until (next);
            }
        }

        GuipluginAudioProcessor& processor;
        const float amplitude;
        const double tremolo;
        std::atomic<bool> running { true };
        std::atomic<double> audioCpu { 0.0 };
        std::atomic<int> frameChanges { 0 };
        int lastFrame = -1;
        std::thread thread;
    };

    struct Usage
    {
        double messageThread, allButAudio, frameChangesPerSecond;
        std::map<std::string, double> byThread; // percent of a core per thread name
    };

    // Percent of one core over `seconds`: the message thread (timers, painting: the editor's
    // work), and every thread but the audio one (the processor's own helpers included).
    Usage editorCpuPercent (GuipluginAudioProcessor& processor, float toneAmplitude, double seconds, double tremoloHz = 0.0)
    {
        RealTimeAudio audio (processor, toneAmplitude, tremoloHz);
        runMessagesFor (1500); // meter settles, first paints

        const auto processStart = processCpuSeconds();
        const auto audioStart = audio.cpuSeconds();
        const auto messageStart = threadCpuSeconds();
        const auto changesStart = audio.meterFrameChanges();
        const auto threadsStart = threadNanosecondsByName();
        runMessagesFor ((int) (seconds * 1000.0));
        const auto message = threadCpuSeconds() - messageStart;
        const auto rest = (processCpuSeconds() - processStart) - (audio.cpuSeconds() - audioStart);

        std::map<std::string, double> byThread;
        for (const auto& [name, ns] : threadNanosecondsByName())
        {
            const auto before = threadsStart.count (name) != 0 ? threadsStart.at (name) : 0.0;
            byThread[name] = 1.0e-7 * (ns - before) / seconds;
        }
        return { 100.0 * message / seconds, 100.0 * rest / seconds, (audio.meterFrameChanges() - changesStart) / seconds, byThread };
    }

    void editorIdle()
    {
        // Count as an application, as the standalone does: JUCE then installs its X error handlers,
        // and a window property the bare virtual display does not know is logged instead of ending
        // the process.
        if (juce::JUCEApplicationBase::createInstance == nullptr)
            juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

        juce::ScopedJuceInitialiser_GUI gui;

        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty()
            || juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            std::printf ("skipped: needs an X display (xvfb-run brimstack3-bench editor-idle)\n");
            return;
        }

        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            std::printf ("display: %d x %d, refresh rate %s\n", display->totalArea.getWidth(), display->totalArea.getHeight(),
                         display->verticalFrequencyHz.has_value() ? juce::String (*display->verticalFrequencyHz, 1).toRawUTF8()
                                                                  : "not reported (the framework repaints at 100 Hz)");

        const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getNonexistentChildFile ("brimstack3-bench-idle", "");
        ProcessorPresetManager::setDefaultPresetRootForTesting (scratch.getChildFile ("presets"));
        GuipluginAudioProcessorEditor::setSettingsFolderForTesting (scratch.getChildFile ("settings"));

        constexpr double seconds = 10.0;
        {
            GuipluginAudioProcessor processor;
            processor.setPlayConfigDetails (2, 2, 48000.0, 512);
            processor.prepareToPlay (48000.0, 512);

            auto row = [] (const char* what, Usage u)
            {
                std::printf ("%-46s %8.2f %12.2f %10.1f\n", what, u.messageThread, u.allButAudio, u.frameChangesPerSecond);
            };

            std::printf ("%-46s %8s %12s %10s\n", "% of a core, audio in real time", "message", "all but audio", "frames/s");
            row ("no editor, tone (5 s)", editorCpuPercent (processor, 0.3f, seconds / 2.0));

            // What any window of the framework costs on this display before the editor adds
            // anything (its repaint timer runs at the display's refresh rate while it exists).
            Usage bare;
            {
                juce::Component window;
                window.setSize ((int) (0.35 * EditorLayout::designWidth), (int) (0.35 * EditorLayout::designHeight));
                window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
                window.setVisible (true);
                bare = editorCpuPercent (processor, 0.0f, seconds);
                row ("an empty window, silent input (10 s)", bare);
                window.removeFromDesktop();
            }

            for (const auto ratio : { 0.35, 1.0 })
            {
                GuipluginAudioProcessorEditor editor (processor);
                editor.setSize ((int) (ratio * EditorLayout::designWidth), (int) (ratio * EditorLayout::designHeight));
                editor.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar); // no native title bar: Xvfb has no window manager
                editor.setVisible (true);

                const auto label = [ratio] (const char* what) { return juce::String::formatted ("scale %.2f, %s", ratio, what); };
                const auto silent = editorCpuPercent (processor, 0.0f, seconds);
                row (label ("silent input (10 s)").toRawUTF8(), silent);
                for (const auto& [name, percent] : silent.byThread)
                    if (percent >= 0.01)
                        std::printf ("    thread %-20s %6.2f   (empty window: %.2f)\n", name.c_str(), percent,
                                     bare.byThread.count (name) != 0 ? bare.byThread.at (name) : 0.0);
                row (label ("220 Hz tone at -10 dBFS (10 s)").toRawUTF8(), editorCpuPercent (processor, 0.3f, seconds));
                row (label ("tone, 0.5 Hz tremolo (10 s)").toRawUTF8(), editorCpuPercent (processor, 0.3f, seconds, 0.5));

                editor.setVisible (false);
                row (label ("tone, editor hidden (5 s)").toRawUTF8(), editorCpuPercent (processor, 0.3f, seconds / 2.0));
                editor.removeFromDesktop();
            }

            processor.releaseResources();
        }

        scratch.deleteRecursively();
    }
}

BRIMSTACK3_BENCH ("editor-idle", editorIdle);
