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

namespace
{
    double openMs (GuipluginAudioProcessor& processor, double ratio, float displayScale = 1.0f)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        GuipluginAudioProcessorEditor editor (processor);
        editor.setSize ((int) (ratio * EditorLayout::designWidth), (int) (ratio * EditorLayout::designHeight));
        juce::Image frame (juce::Image::ARGB, (int) (editor.getWidth() * displayScale), (int) (editor.getHeight() * displayScale), true);
        {
            juce::Graphics g (frame);
            g.addTransform (juce::AffineTransform::scale (displayScale));
            editor.paintEntireComponent (g, true);
        }
        return juce::Time::getMillisecondCounterHiRes() - start;
    }

    // Decoded pictures alive once an editor at this size has painted and the background decoding
    // is done, starting from an empty cache.
    double decodedMegabytes (GuipluginAudioProcessor& processor, double ratio, float displayScale)
    {
        PictureCache::getInstance()->waitUntilIdle (60000);
        PictureCache::getInstance()->clear();
        GuipluginAudioProcessorEditor editor (processor);
        editor.setSize ((int) (ratio * EditorLayout::designWidth), (int) (ratio * EditorLayout::designHeight));
        juce::Image frame (juce::Image::ARGB, (int) (editor.getWidth() * displayScale), (int) (editor.getHeight() * displayScale), true);
        {
            juce::Graphics g (frame);
            g.addTransform (juce::AffineTransform::scale (displayScale));
            editor.paintEntireComponent (g, true);
        }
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
            std::printf ("%-34s %10.1f\n", "first open, 0.35 (decodes PNGs)", openMs (processor, 0.35));
            PictureCache::getInstance()->waitUntilIdle (60000);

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
            // the artwork tests read them, and one decode of each PNG outside the cache.
            std::printf ("\n%-18s %14s %7s %11s %10s\n", "picture", "pixels", "frames", "design MB", "decode ms");
            double totalBytes = 0.0, totalMs = 0.0;
            for (auto& entry : EditorImages::all)
            {
                const auto image = entry.load();
                const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
                const auto bytes = double (data.lineStride) * double (data.height);

                const auto png = EditorImages::pngData (entry);
                const auto start = juce::Time::getMillisecondCounterHiRes();
                const auto fresh = juce::ImageFileFormat::loadFrom (png.first, png.second);
                const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
                bench::keep (&fresh);

                totalBytes += bytes;
                totalMs += ms;
                std::printf ("%-18s %5d x %-6d %7d %11.1f %10.1f\n", entry.name, image.getWidth(), image.getHeight(),
                             entry.frames, bytes / (1024.0 * 1024.0), ms);
            }
            std::printf ("%-18s %14s %7s %11.1f %10.1f\n", "total", "", "", totalBytes / (1024.0 * 1024.0), totalMs);
        }

        scratch.deleteRecursively();
    }
}

BRIMSTACK3_BENCH ("editor", editorOpen);
