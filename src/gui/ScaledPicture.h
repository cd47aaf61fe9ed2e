#pragma once

#include "gui/PictureCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// One embedded picture as a component draws it: at the resolution the drawing needs on the
// screen (the component's size times every transform and display scale above it), from the
// picture cache. When that resolution changes (a resize, another display) the frames already
// decoded stand in until the new ones are ready, and the component repaints then; only a first
// drawing, with nothing to stand in, waits for its frame.
class ScaledPicture
{
public:
    // Strips are decoded at the cache's steps, so resizing reuses them. An exact picture is
    // decoded at the very device size it is drawn at, so it lands pixel for pixel (the panel,
    // whose small legends a second resampling would soften). A fine strip is decoded at the step
    // for twice its drawn size: its hairline details (the small knobs' pointers, a pixel or two
    // wide in the artwork) would otherwise be averaged away when drawn at a fifth of that size.
    enum class Fit { steps, exact, fine };

    ScaledPicture() = default;
    explicit ScaledPicture (const EditorImages::Entry& e, Fit f = Fit::steps) noexcept : entry (&e), fit (f) {}

    void setEntry (const EditorImages::Entry&, Fit = Fit::steps);
    bool isSet() const noexcept { return entry != nullptr; }
    int getNumFrames() const noexcept { return entry != nullptr ? entry->frames : 0; }

    // Starts decoding, without waiting, for frames drawn this many device pixels large, frame
    // `firstFrame` (the one about to be shown) and those before it first.
    void prefetch (float deviceWidth, float deviceHeight, int firstFrame = 0);

    // Draws one frame stretched over `area`; `owner` is the component being painted.
    void drawFrame (juce::Graphics&, juce::Component& owner, juce::Rectangle<int> area, int frame);

    // The resolution drawn last, as frame width / design width (0 before the first drawing).
    float getShownStep() const noexcept { return shown != nullptr ? shown->step : 0.0f; }

private:
    juce::Point<int> frameSizeFor (float deviceWidth, float deviceHeight) const noexcept;
    static bool hasSize (const std::shared_ptr<PictureCache::Picture>&, juce::Point<int>) noexcept;

    const EditorImages::Entry* entry = nullptr;
    Fit fit = Fit::steps;
    std::shared_ptr<PictureCache::Picture> shown, wanted;
};
