#pragma once

#include "gui/ScaledPicture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>

// Shows a value published by the audio thread as one frame of a vertical film strip.
// The owner assigns the strip (picture, or a ready image) and numFrames, then calls followValue.
class FilmStripComponent : public juce::Component,
                           public juce::Timer
{
public:
    explicit FilmStripComponent (std::atomic<float>& valueToShow);
    ~FilmStripComponent() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;
    void visibilityChanged() override;

    // Polls the value `hz` times a second while it moves and repaints only when it crosses into
    // another frame. Once it has rested for a second the poll slows down; while the component is
    // hidden (itself, a parent, or a minimised window) it stops, and the next paint restarts it.
    void followValue (int hz);

    // 0 -> first frame, 1 and above -> last frame, each frame an equal slice of 0..1.
    static int frameIndexFor (float value, std::uint64_t frameCount) noexcept;

    static constexpr int restingIntervalMs = 100, restAfterMs = 1000;

    std::atomic<float>& value;
    ScaledPicture picture;  // drawn at the size it is shown; when unset, `image` is drawn
    juce::Image image;
    std::uint64_t numFrames = 0;
    float opacity = 1.0f;

private:
    bool isHidden (bool askWindowSystem) const;
    void resumeFollowing();

    int activeIntervalMs = 0;
    int lastFrame = -1;  // the frame painted or asked for last
    juce::uint32 lastMove = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripComponent)
};
