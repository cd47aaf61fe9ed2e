/*
 * Decides how many device pixels a picture entry's frame should be decoded at, asks the picture
 * cache for that size, and draws frames from the result. Two cache pictures are held: shown, which
 * is drawn from, and wanted, a request at the newest size. Both prefetch and drawFrame put
 * requests into wanted. drawFrame moves wanted into shown once its frame is ready, or at once when
 * shown cannot stand in. An entry must be set first, because both methods return without doing
 * anything when there is none.
 */
#include "gui/ScaledPicture.h"

#include <cmath>

void ScaledPicture::setEntry (const EditorImages::Entry& e, Fit f)
{
    entry = &e;
    fit = f;
    // Both pictures belong to the old entry, so they are dropped, and the next drawing or prefetch
    // requests new ones.
    shown.reset();
    wanted.reset();
}

juce::Point<int> ScaledPicture::frameSizeFor (float deviceWidth, float deviceHeight) const noexcept
{
    // Strips stack their frames vertically, so one frame is the full height divided by the frame
    // count, with a count of zero or less treated as 1; for example a height of 1200 with 30
    // frames gives 40.
    const auto designFrameHeight = entry->height / juce::jmax (1, entry->frames);

    if (fit == Fit::exact)
        return { juce::jlimit (1, entry->width, juce::roundToInt (deviceWidth)),
                 juce::jlimit (1, designFrameHeight, juce::roundToInt (deviceHeight)) };

    // The scale against the design width picks the cache step, and fine doubles it: a 100-wide
    // design drawn 50 device pixels wide asks stepFor for 0.5 in steps mode and 1.0 in fine mode.
    const auto step = PictureCache::stepFor ((fit == Fit::fine ? 2.0f : 1.0f) * deviceWidth / float (entry->width));
    // Both sides use the one step, so the frame keeps the design's proportions; deviceHeight plays
    // no part outside the exact fit.
    return { PictureCache::sizeAt (entry->width, step), PictureCache::sizeAt (designFrameHeight, step) };
}

bool ScaledPicture::hasSize (const std::shared_ptr<PictureCache::Picture>& p, juce::Point<int> size) noexcept
{
    // A null picture never matches any size.
    return p != nullptr && p->frameWidth == size.x && p->frameHeight == size.y;
}

void ScaledPicture::prefetch (float deviceWidth, float deviceHeight, int firstFrame)
{
    // Writing ! (deviceWidth > 0) also turns away NaN, not only zero and negative widths.
    if (entry == nullptr || entry->width <= 0 || ! (deviceWidth > 0.0f))
        return;

    const auto size = frameSizeFor (deviceWidth, deviceHeight);
    // No request is made when either held picture already has this size, so repeated prefetches
    // for one size cost nothing.
    if (! hasSize (shown, size) && ! hasSize (wanted, size))
        wanted = PictureCache::getInstance()->get (*entry, size.x, size.y, firstFrame);
}

void ScaledPicture::drawFrame (juce::Graphics& g, juce::Component& owner, juce::Rectangle<int> area, int frame)
{
    if (entry == nullptr || area.isEmpty() || entry->width <= 0)
        return;

    // Clamps the frame into range; a strip with zero or one frame always draws frame 0.
    frame = juce::jlimit (0, juce::jmax (0, entry->frames - 1), frame);
    // The physical pixel scale covers every transform and display scale, so the size asked for is
    // the size the frame takes on the screen.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto size = frameSizeFor (float (area.getWidth()) * scale, float (area.getHeight()) * scale);

    if (! hasSize (shown, size))
    {
        // A request already made for this size, by prefetch or by an earlier paint, is reused
        // instead of asking the cache again.
        if (! hasSize (wanted, size))
            wanted = PictureCache::getInstance()->get (*entry, size.x, size.y, frame);

        const bool standInReady = shown != nullptr && shown->isFrameReady (frame);
        // wanted takes over when its frame is decoded, or when shown cannot stand in because it is
        // null or lacks this frame; in that case ensureFrame below waits for the frame.
        if (wanted->isFrameReady (frame) || ! standInReady)
        {
            shown = std::move (wanted);
            wanted.reset();
        }
        else if (! wanted->hasFailed())
        {
            // shown keeps drawing for now, and the owner is repainted once wanted completes; a
            // failed request schedules no repaint.
            wanted->repaintWhenComplete (owner);
        }
    }

    // When the frame cannot be had, nothing is drawn.
    if (! shown->ensureFrame (frame))
        return;

    const auto source = shown->frameArea (frame);
    // The frame's source rectangle is stretched over area; false means the image's own colours are
    // drawn rather than its alpha being filled with the current brush.
    g.drawImage (shown->image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                 source.getX(), source.getY(), source.getWidth(), source.getHeight(), false);
}
