#include "gui/FilmStripComponent.h"

FilmStripComponent::FilmStripComponent (std::atomic<float>& valueToShow)
    : value (valueToShow)
{
    setInterceptsMouseClicks (false, false);
}

FilmStripComponent::~FilmStripComponent()
{
    stopTimer();
}

int FilmStripComponent::frameIndexFor (float v, std::uint64_t frameCount) noexcept
{
    if (frameCount == 0)
        return 0;

    // NaN from a broken meter shows the cold tube rather than an arbitrary frame.
    if (! (v > 0.0f))
        v = 0.0f;

    const auto last = static_cast<int> (frameCount - 1);
    const auto product = v * static_cast<float> (frameCount);

    if (product >= static_cast<float> (last))
        return last;

    return static_cast<int> (product);
}

void FilmStripComponent::paint (juce::Graphics& g)
{
    resumeFollowing();

    const auto index = frameIndexFor (value.load (std::memory_order_relaxed), numFrames);
    lastFrame = index;

    if (numFrames == 0)
        return;

    g.setOpacity (opacity);

    if (picture.isSet())
    {
        picture.drawFrame (g, *this, getLocalBounds(), index);
        return;
    }

    if (image.isNull())
        return;

    const auto frameHeight = image.getHeight() / static_cast<int> (numFrames);
    if (frameHeight <= 0)
        return;

    g.drawImage (image, 0, 0, getWidth(), getHeight(),
                 0, index * frameHeight, image.getWidth(), frameHeight, false);
}

void FilmStripComponent::followValue (int hz)
{
    activeIntervalMs = juce::jmax (1, 1000 / juce::jmax (1, hz));
    lastMove = juce::Time::getMillisecondCounter();
    startTimer (activeIntervalMs);
}

void FilmStripComponent::timerCallback()
{
    if (isHidden (false))
    {
        stopTimer();
        return;
    }

    const auto index = frameIndexFor (value.load (std::memory_order_relaxed), numFrames);
    const auto now = juce::Time::getMillisecondCounter();

    if (index != lastFrame)
    {
        // Asking the window system whether the window is minimised is a round trip to it: only
        // when there is something to show.
        if (isHidden (true))
        {
            stopTimer();
            return;
        }

        // Only the tube's own area, and only for a new frame: a meter that moves within one
        // frame's slice costs nothing.
        lastFrame = index;
        lastMove = now;
        repaint();
        if (activeIntervalMs > 0 && getTimerInterval() != activeIntervalMs)
            startTimer (activeIntervalMs);
        return;
    }

    // Resting (silence, or a level held steady): poll slowly until it moves again.
    const auto resting = juce::jmax (activeIntervalMs, restingIntervalMs);
    if (activeIntervalMs > 0 && now - lastMove >= (juce::uint32) restAfterMs && getTimerInterval() != resting)
        startTimer (resting);
}

void FilmStripComponent::visibilityChanged()
{
    if (isVisible())
        resumeFollowing();
}

void FilmStripComponent::resumeFollowing()
{
    if (activeIntervalMs > 0 && ! isTimerRunning())
    {
        lastMove = juce::Time::getMillisecondCounter();
        startTimer (activeIntervalMs);
    }
}

bool FilmStripComponent::isHidden (bool askWindowSystem) const
{
    for (auto* c = static_cast<const juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return true;

    // Off screen altogether (drawn into an image) counts as shown; a minimised window does not.
    if (askWindowSystem)
        if (auto* peer = getPeer())
            return peer->isMinimised();
    return false;
}
