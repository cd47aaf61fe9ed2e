#pragma once

#include "gui/EditorImages.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

// The editor's pictures decoded at the resolution they are shown at, rounded up to a few steps
// (a knob strip at design size is 37 MB; a window at a third of it needs a ninth of that). Every
// editor of the process shares them. A picture fills frame by frame on background threads, the
// frame its editor shows first, and whoever needs a frame sooner decodes it on its own thread;
// below design size each frame is reduced with an area filter from the PNG's rows (held, as the
// file stores them, only until the last frame is written), so nothing is ever held at design
// size unless it is shown at design size.
class PictureCache : private juce::DeletedAtShutdown
{
public:
    // Device pixels per artwork pixel that a picture can be decoded at.
    static constexpr float steps[] = { 0.125f, 0.1875f, 0.25f, 0.3125f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f };

    // The smallest step at least as fine as the drawing needs; never beyond the artwork's own size.
    static float stepFor (float devicePixelsPerArtPixel) noexcept;

    // A frame's side at a step (design size at step 1).
    static int sizeAt (int designSize, float step) noexcept;

    class Picture
    {
    public:
        Picture (const EditorImages::Entry&, int frameWidth, int frameHeight);
        ~Picture();

        const EditorImages::Entry& entry;
        const int frameWidth, frameHeight;
        const float step;  // frame width / design width

        // Every frame, stacked like the artwork; a frame may be read once it is ready.
        juce::Image image;

        bool isFrameReady (int frame) const noexcept;
        bool isComplete() const noexcept { return readyCount.load (std::memory_order_acquire) >= entry.frames; }
        bool hasFailed() const noexcept { return failed.load (std::memory_order_acquire); }
        int firstFrameMissing() const noexcept; // entry.frames once complete

        // Decodes `frame` on the calling thread unless it is ready; false if it never will be (the
        // embedded data is broken).
        bool ensureFrame (int frame);

        juce::Rectangle<int> frameArea (int frame) const noexcept { return { 0, frame * frameHeight, frameWidth, frameHeight }; }
        size_t bytes() const noexcept;

        // Message thread: `component` repaints once every frame is ready.
        void repaintWhenComplete (juce::Component& component);

    private:
        struct Decoder;

        bool decodeFrame (int frame);
        void finish (bool succeeded);

        std::mutex decodeLock;
        std::unique_ptr<Decoder> decoder;
        std::unique_ptr<std::atomic<bool>[]> frameReady;
        std::atomic<int> readyCount { 0 };
        std::atomic<bool> failed { false };

        std::mutex waitersLock;
        std::vector<juce::Component::SafePointer<juce::Component>> waiters;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Picture)
    };

    ~PictureCache() override;

    JUCE_DECLARE_SINGLETON (PictureCache, false)

    // The picture at a step, shared while anyone holds it; a new one starts decoding in the
    // background at once, first `firstFrameNeeded` and, once every picture queued before has its
    // first frame, the rest. The last one asked for of each artwork stays cached, so an
    // editor that reopens at the same size finds its pictures.
    std::shared_ptr<Picture> get (const EditorImages::Entry&, float step, int firstFrameNeeded = 0);

    // The same at an exact frame size (no larger than the design size), for a picture drawn
    // pixel for pixel.
    std::shared_ptr<Picture> get (const EditorImages::Entry&, int frameWidth, int frameHeight, int firstFrameNeeded = 0);

    // Bytes of every decoded picture alive in the process.
    size_t decodedBytes();

    // Waits for the background decoding to finish (bench and tests); false on timeout.
    bool waitUntilIdle (int timeoutMs);

    // Forgets the cached pictures; those still shown stay alive with their users.
    void clear();

private:
    PictureCache();

    friend class DecodeJob;
    void decodeInBackground (const std::shared_ptr<Picture>&, int frame); // or every frame missing: DecodeJob::theRest

    juce::ThreadPool pool;
    std::mutex lock;
    std::map<std::tuple<const EditorImages::Entry*, int, int>, std::weak_ptr<Picture>> alive;
    std::map<const EditorImages::Entry*, std::shared_ptr<Picture>> lastAskedFor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PictureCache)
};
