// Editor open time (construction plus the first full paint into an image, as a host's first frame)
// and the memory the decoded pictures hold at each window and display scale. The first open
// decodes what its first frame shows (the rest follows in the background); later opens find the
// pictures in the picture cache.

#include "Bench.h"

#include "engine/GuipluginAudioProcessor.h"
#include "gui/EditorImages.h"
#include "gui/EditorLayout.h"
#include "gui/GuipluginAudioProcessorEditor.h"
#include "gui/PictureCache.h"
#include "presets/ProcessorPresetManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <utility>
#include <cstdio>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace
{
    double processCpuMs()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return 1000.0 * double (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
             + 1.0e-3 * double (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    }

    double threadCpuMs()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return 1000.0 * double (t.tv_sec) + 1.0e-6 * double (t.tv_nsec);
    }

    // An editor of this size painted once, as a host's first frame on a display of this scale.
    void openAndPaint (GuipluginAudioProcessor& processor, double ratio, float displayScale)
    {
        GuipluginAudioProcessorEditor editor (processor);
        editor.setSize ((int) (ratio * EditorLayout::designWidth), (int) (ratio * EditorLayout::designHeight));
        juce::Image frame (juce::Image::ARGB, (int) (editor.getWidth() * displayScale), (int) (editor.getHeight() * displayScale), true);
        juce::Graphics g (frame);
        g.addTransform (juce::AffineTransform::scale (displayScale));
        editor.paintEntireComponent (g, true);
    }

    double openMs (GuipluginAudioProcessor& processor, double ratio, float displayScale = 1.0f)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        openAndPaint (processor, ratio, displayScale);
        return juce::Time::getMillisecondCounterHiRes() - start;
    }

    // Decoded pictures alive once an editor at this size has painted and the background decoding
    // is done, starting from an empty cache.
    double decodedMegabytes (GuipluginAudioProcessor& processor, double ratio, float displayScale)
    {
        PictureCache::getInstance()->waitUntilIdle (60000);
        PictureCache::getInstance()->clear();
        openAndPaint (processor, ratio, displayScale);
        PictureCache::getInstance()->waitUntilIdle (60000);
        return double (PictureCache::getInstance()->decodedBytes()) / (1024.0 * 1024.0);
    }

    void editorOpen()
    {
        juce::ScopedJuceInitialiser_GUI gui;
        const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getNonexistentChildFile ("brimstack3-bench-editor", "");
        ProcessorPresetManager::setDefaultPresetRootForTesting (scratch.getChildFile ("presets"));
        GuipluginAudioProcessorEditor::setSettingsFolderForTesting (scratch.getChildFile ("settings"));

        {
            GuipluginAudioProcessor processor;

            std::printf ("%-34s %10s\n", "editor open (construct + paint)", "ms");
            {
                // Wall time is what a user waits; on a busy machine the process's CPU time
                // (every thread, the decoders included) says more about the work itself.
                const auto cpuStart = processCpuMs();
                const auto wall = openMs (processor, 0.35);
                const auto cpu = processCpuMs() - cpuStart;
                std::printf ("%-34s %10.1f   (CPU of all threads %.1f ms)\n", "first open, 0.35 (decodes PNGs)", wall, cpu);
                const auto restStart = processCpuMs();
                PictureCache::getInstance()->waitUntilIdle (60000);
                std::printf ("%-34s %10s   (CPU %.1f ms)\n", "  then the rest in the background", "", processCpuMs() - restStart);
            }

            for (const auto ratio : { 0.35, 1.0 })
            {
                std::vector<double> times;
                for (int i = 0; i < 7; ++i)
                    times.push_back (openMs (processor, ratio));
                std::sort (times.begin(), times.end());
                std::printf ("later opens, %.2f (median of 7)     %10.1f\n", ratio, times[times.size() / 2]);
            }

            std::printf ("\n%-34s %10s\n", "decoded pictures (window, display)", "MB");
            for (const auto& [ratio, displayScale] : { std::pair { 0.35, 1.0f }, { 0.5, 1.0f }, { 1.0, 1.0f }, { 0.35, 2.0f }, { 0.5, 2.0f } })
                std::printf ("scale %.2f, display scale %.0f         %10.1f\n", ratio, displayScale,
                             decodedMegabytes (processor, ratio, displayScale));

            // Each picture at design size through the framework's decoder (the image cache), as
            // the artwork tests read them, then the CPU time of one decode of each PNG outside the
            // cache: the framework's, and ours reducing to the default window's step (the last
            // frame alone, as a knob at its end of travel first shows, and then every frame).
            std::printf ("\n%-18s %14s %7s %11s %10s %14s %10s\n", "picture", "pixels", "frames", "design MB", "CPU ms",
                         "ours@0.375: last", "all");
            double totalBytes = 0.0, totalMs = 0.0, totalFirstMs = 0.0, totalReducedMs = 0.0;
            for (auto& entry : EditorImages::all)
            {
                const auto image = entry.load();
                const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
                const auto bytes = double (data.lineStride) * double (data.height);

                const auto png = EditorImages::pngData (entry);
                const auto start = threadCpuMs();
                const auto fresh = juce::ImageFileFormat::loadFrom (png.first, png.second);
                const auto ms = threadCpuMs() - start;
                bench::keep (&fresh);

                // Our own decode, reducing as it goes, at the default window's step.
                const auto reducedStart = threadCpuMs();
                PictureCache::Picture reduced (entry, PictureCache::sizeAt (entry.width, 0.375f),
                                               PictureCache::sizeAt (entry.height / entry.frames, 0.375f));
                reduced.ensureFrame (entry.frames - 1);
                const auto firstMs = threadCpuMs() - reducedStart;
                for (int frame = 0; frame < entry.frames; ++frame)
                    reduced.ensureFrame (frame);
                const auto reducedMs = threadCpuMs() - reducedStart;
                totalFirstMs += firstMs;
                totalReducedMs += reducedMs;

                totalBytes += bytes;
                totalMs += ms;
                std::printf ("%-18s %5d x %-6d %7d %11.1f %10.1f %16.1f %10.1f\n", entry.name, image.getWidth(), image.getHeight(),
                             entry.frames, bytes / (1024.0 * 1024.0), ms, firstMs, reducedMs);
            }
            std::printf ("%-18s %14s %7s %11.1f %10.1f %16.1f %10.1f\n", "total", "", "", totalBytes / (1024.0 * 1024.0), totalMs,
                         totalFirstMs, totalReducedMs);
        }

        scratch.deleteRecursively();
    }
}

BRIMSTACK3_BENCH ("editor", editorOpen);
