// What an open editor repaints while nobody touches it. A recorder stands in for the window: every
// repaint a child asks for reaches the editor as an invalidated area, which is what a window would
// then paint.
#include "EditorTestSupport.h"

#include "gui/EditorLayout.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
    struct RepaintRecorder : juce::CachedComponentImage
    {
        explicit RepaintRecorder (juce::Array<juce::Rectangle<int>>& log) : areas (log) {}

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { areas.add ({ 0, 0, 1 << 20, 1 << 20 }); return false; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.add (area); return false; }
        void releaseResources() override {}

        juce::Array<juce::Rectangle<int>>& areas;
    };

    std::string describe (const juce::Array<juce::Rectangle<int>>& areas)
    {
        juce::String text;
        for (auto& a : areas)
            text << a.toString() << "; ";
        return text.toStdString();
    }

    class EditorRepaint : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            settingsFolder().deleteRecursively();
            processor.meterLevel = 0.0f;
            editor = std::make_unique<GuipluginAudioProcessorEditor> (processor);
            editor->setVisible (true); // as a host shows it

            // The first frame, then what opening posts once: the attachments' values and the
            // preset bar's first poll (500 ms) showing the preset's name.
            paintOnce();
            pump (700);
            editor->setCachedComponentImage (new RepaintRecorder (repaints));
            repaints.clear(); // attaching it repaints once
        }

        void paintOnce()
        {
            juce::Image canvas (juce::Image::RGB, editor->getWidth(), editor->getHeight(), false);
            juce::Graphics g (canvas);
            editor->paintEntireComponent (g, true);
        }

        // Meter values, each held for `ms` of the message loop.
        void play (std::initializer_list<float> levels, int ms)
        {
            for (auto level : levels)
            {
                processor.meterLevel = level;
                pump (ms);
            }
        }

        juce::Rectangle<int> tubeArea()
        {
            auto& tube = editor->getTubeGlow();
            return editor->getLocalArea (&tube, tube.getLocalBounds()).expanded (1);
        }

        GuipluginAudioProcessor processor;
        juce::Array<juce::Rectangle<int>> repaints; // outlives the editor, whose teardown repaints
        std::unique_ptr<GuipluginAudioProcessorEditor> editor;
    };
}

TEST_F (EditorRepaint, NothingRepaintsWhileTheInputIsSilentOrTheMeterHolds)
{
    play ({ 0.0f }, 1500);
    EXPECT_EQ (repaints.size(), 0) << describe (repaints);

    // A meter settled on a level repaints once, for the new frame, then nothing.
    play ({ 0.5f }, 200);
    EXPECT_EQ (repaints.size(), 1);
    repaints.clear();
    play ({ 0.5f }, 1000);
    EXPECT_EQ (repaints.size(), 0);
}

TEST_F (EditorRepaint, AMovingMeterRepaintsOnlyTheTubeAndOnlyForANewFrame)
{
    // Frame 32 covers 0.5 .. 0.515625: moving inside it shows nothing new.
    play ({ 0.5f }, 100);
    repaints.clear();
    play ({ 0.501f, 0.505f, 0.51f, 0.515f, 0.5f }, 60);
    EXPECT_EQ (repaints.size(), 0);

    play ({ 0.1f, 0.3f, 0.6f, 0.9f, 0.2f, 0.7f }, 150);
    EXPECT_GE (repaints.size(), 6);
    for (auto& area : repaints)
        EXPECT_TRUE (tubeArea().contains (area)) << area.toString() << " outside the tube " << tubeArea().toString();
}

TEST_F (EditorRepaint, TheMeterPollRestsWhenStillAndStopsWhileHidden)
{
    auto& tube = editor->getTubeGlow();
    ASSERT_TRUE (tube.isTimerRunning());

    play ({ 0.0f }, 1200);
    EXPECT_EQ (tube.getTimerInterval(), FilmStripComponent::restingIntervalMs);

    play ({ 0.8f }, 250); // seen at the next slow poll, then back to full rate
    EXPECT_LT (tube.getTimerInterval(), 40);

    editor->setVisible (false);
    play ({ 0.1f, 0.9f }, 150);
    EXPECT_FALSE (tube.isTimerRunning());

    // Shown again: the window paints, and the tube follows the meter again.
    editor->setVisible (true);
    paintOnce();
    EXPECT_TRUE (tube.isTimerRunning());
    repaints.clear();
    play ({ 0.3f }, 150);
    EXPECT_EQ (repaints.size(), 1);
}
