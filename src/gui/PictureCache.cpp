#include "gui/PictureCache.h"

#include "gui/PngRows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>

JUCE_IMPLEMENT_SINGLETON (PictureCache)

namespace
{
    // One pixel's premultiplied light (r, g, b, a) as a vector of four floats, so the filter's
    // multiply-adds run four channels at a time.
    typedef float Light __attribute__ ((vector_size (16)));

    // Each source pixel (or row) covers a span of its destination's grid: the part in one
    // destination pixel and the rest in the next. Weights are in destination pixels, so every
    // destination pixel's weights sum to one: an area average.
    struct Span
    {
        int first;
        float inFirst, inNext;
    };

    std::vector<Span> spansFor (int sourceCount, int destCount)
    {
        std::vector<Span> spans ((size_t) sourceCount);
        const auto ratio = double (destCount) / double (sourceCount);
        for (int i = 0; i < sourceCount; ++i)
        {
            const auto start = i * ratio, end = (i + 1) * ratio;
            const auto first = std::min (destCount - 1, (int) std::floor (start));
            const auto inFirst = std::min (end, double (first + 1)) - start;
            const auto inNext = first + 1 < destCount ? std::max (0.0, end - double (first + 1)) : 0.0;
            spans[(size_t) i] = { first, (float) inFirst, (float) inNext };
        }
        return spans;
    }

    juce::uint8 toByte (float v) noexcept
    {
        return (juce::uint8) juce::jlimit (0, 255, (int) (v + 0.5f));
    }
}

//==============================================================================
// Writes frames into the picture from the PNG's rows, in any order: copied as the framework's own
// PNG loader would at design size, area-averaged in premultiplied light below it. The rows are
// inflated at the first frame asked for and freed with the decoder once every frame is written.
struct PictureCache::Picture::Decoder
{
    Decoder (const EditorImages::Entry& e, int destWidth, int destFrameHeight)
        : entry (e), destW (destWidth), destH (destFrameHeight)
    {
    }

    bool start()
    {
        const auto data = EditorImages::pngData (entry);
        if (data.first == nullptr || data.second == 0 || ! png.readHeader (data.first, data.second))
            return false;

        width = png.getWidth();
        const auto height = png.getHeight();
        if (width != entry.width || height != entry.height || entry.frames <= 0 || height % entry.frames != 0)
            return false;

        // The same choice as the framework's loader: an alpha channel only where the file has one.
        hasAlpha = png.hasAlpha();
        indexed = png.getColourType() == PngRows::palette;
        frameH = height / entry.frames;

        if (indexed)
            for (size_t i = 0; i < 256; ++i)
            {
                const auto& c = png.paletteRgba[i];
                paletteExact[i] = premultiplied (c.data());
                paletteLight[i] = Light { float (c[0]), float (c[1]), float (c[2]), 255.0f } * (float (c[3]) / 255.0f);
            }
        else
            rgbaRow.resize ((size_t) width * 4);

        if (! isDesignSize())
        {
            columns = spansFor (width, destW);
            rows = spansFor (frameH, destH);
            // One spare pixel at the end: a span's share in the next pixel is written unconditionally.
            line.resize ((size_t) destW + 1);
            current.resize ((size_t) destW + 1);
            next.resize ((size_t) destW + 1);
        }
        return true;
    }

    bool isDesignSize() const noexcept { return destW == width && destH == frameH; }

    // One frame into `pixels` (the picture's whole strip).
    bool decodeFrame (int frame, juce::uint8* pixels, int lineStride, int pixelStride)
    {
        if (! png.inflate())
            return false;

        const auto destTop = frame * destH;
        auto* dest = pixels + (size_t) destTop * (size_t) lineStride;
        if (isDesignSize())
            copyFrame (frame * frameH, dest, lineStride, pixelStride);
        else
            reduceFrame (frame * frameH, dest, lineStride, pixelStride);
        return true;
    }

    const EditorImages::Entry& entry;
    const int destW, destH;
    bool hasAlpha = false;

private:
    static juce::PixelARGB premultiplied (const juce::uint8* rgba) noexcept
    {
        juce::PixelARGB p;
        p.setARGB (rgba[3], rgba[0], rgba[1], rgba[2]);
        p.premultiply();
        return p;
    }

    // r, g, b, a of each pixel of a row, for a picture without a palette.
    const juce::uint8* rgbaOf (int y) noexcept
    {
        png.rowAsRgba (y, rgbaRow.data());
        return rgbaRow.data();
    }

    // Design size: exactly what the framework's PNG loader produces.
    void copyFrame (int top, juce::uint8* dest, int lineStride, int pixelStride)
    {
        for (int y = top; y < top + frameH; ++y, dest += lineStride)
        {
            const auto* in = indexed ? png.row (y) : rgbaOf (y);
            auto* out = dest;
            for (int x = 0; x < width; ++x, out += pixelStride)
            {
                const auto p = indexed ? paletteExact[in[x]] : premultiplied (in + 4 * (size_t) x);
                if (hasAlpha)
                    *reinterpret_cast<juce::PixelARGB*> (out) = p;
                else
                    reinterpret_cast<juce::PixelRGB*> (out)->setARGB (0, p.getRed(), p.getGreen(), p.getBlue());
            }
        }
    }

    void reduceFrame (int top, juce::uint8* dest, int lineStride, int pixelStride)
    {
        std::fill (current.begin(), current.end(), Light {});
        std::fill (next.begin(), next.end(), Light {});
        int currentRow = 0;

        for (int y = 0; y < frameH; ++y)
        {
            if (indexed)
            {
                const auto* in = png.row (top + y);
                reduceRow ([this, in] (int x) { return paletteLight[in[x]]; });
            }
            else
            {
                const auto* in = rgbaOf (top + y);
                reduceRow ([in] (int x)
                {
                    const auto* p = in + 4 * (size_t) x;
                    return Light { float (p[0]), float (p[1]), float (p[2]), 255.0f } * (float (p[3]) / 255.0f);
                });
            }

            const auto& down = rows[(size_t) y];
            if (down.first > currentRow)
            {
                writeRow (dest + (size_t) currentRow * (size_t) lineStride, pixelStride);
                std::swap (current, next);
                std::fill (next.begin(), next.end(), Light {});
                ++currentRow;
            }

            for (int x = 0; x < destW; ++x)
                current[(size_t) x] += line[(size_t) x] * down.inFirst;
            if (down.inNext > 0.0f)
                for (int x = 0; x < destW; ++x)
                    next[(size_t) x] += line[(size_t) x] * down.inNext;
        }

        writeRow (dest + (size_t) currentRow * (size_t) lineStride, pixelStride);
    }

    // One source row into `line`, horizontally reduced. Consecutive source pixels move on by at
    // most one destination pixel, so the sums stay in registers until a destination pixel is
    // complete, and every destination pixel is written once.
    template <typename LightOf>
    void reduceRow (LightOf lightOf) noexcept
    {
        auto* out = line.data();
        const auto* span = columns.data();
        Light sum {}, carry {};
        int d = 0;

        for (int x = 0; x < width; ++x, ++span)
        {
            if (span->first != d)
            {
                out[d] = sum;
                sum = carry;
                carry = Light {};
                d = span->first;
            }
            const auto p = lightOf (x);
            sum += p * span->inFirst;
            carry += p * span->inNext;
        }
        out[d] = sum;
        out[d + 1] = carry;
    }

    void writeRow (juce::uint8* out, int pixelStride) const noexcept
    {
        for (int x = 0; x < destW; ++x, out += pixelStride)
        {
            const auto v = current[(size_t) x];
            if (hasAlpha)
            {
                // Premultiplied: no colour may exceed its alpha after rounding.
                const auto a = toByte (v[3]);
                reinterpret_cast<juce::PixelARGB*> (out)->setARGB (a, std::min (a, toByte (v[0])),
                                                                   std::min (a, toByte (v[1])), std::min (a, toByte (v[2])));
            }
            else
            {
                reinterpret_cast<juce::PixelRGB*> (out)->setARGB (0, toByte (v[0]), toByte (v[1]), toByte (v[2]));
            }
        }
    }

    PngRows png;
    bool indexed = false;
    int width = 0, frameH = 0;

    std::array<juce::PixelARGB, 256> paletteExact {};
    std::array<Light, 256> paletteLight {};

    std::vector<juce::uint8> rgbaRow;
    std::vector<Span> columns, rows;
    std::vector<Light> line, current, next;
};

//==============================================================================
PictureCache::Picture::Picture (const EditorImages::Entry& e, int w, int h)
    : entry (e),
      frameWidth (w),
      frameHeight (h),
      step (e.width > 0 ? float (w) / float (e.width) : 1.0f),
      frameReady (std::make_unique<std::atomic<bool>[]> ((size_t) juce::jmax (1, e.frames)))
{
    decoder = std::make_unique<Decoder> (entry, frameWidth, frameHeight);
    if (! decoder->start())
    {
        decoder.reset();
        failed = true;
        return;
    }

    image = juce::Image (decoder->hasAlpha ? juce::Image::ARGB : juce::Image::RGB,
                         frameWidth, frameHeight * entry.frames, false, juce::SoftwareImageType());
}

PictureCache::Picture::~Picture() = default;

size_t PictureCache::Picture::bytes() const noexcept
{
    if (! image.isValid())
        return 0;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    return (size_t) data.lineStride * (size_t) data.height;
}

bool PictureCache::Picture::isFrameReady (int frame) const noexcept
{
    return frame >= 0 && frame < entry.frames && frameReady[(size_t) frame].load (std::memory_order_acquire);
}

int PictureCache::Picture::firstFrameMissing() const noexcept
{
    for (int f = 0; f < entry.frames; ++f)
        if (! isFrameReady (f))
            return f;
    return entry.frames;
}

bool PictureCache::Picture::ensureFrame (int frame)
{
    frame = juce::jlimit (0, juce::jmax (0, entry.frames - 1), frame);
    if (isFrameReady (frame))
        return true;

    const std::lock_guard<std::mutex> hold (decodeLock);
    return isFrameReady (frame) || decodeFrame (frame);
}

bool PictureCache::Picture::decodeFrame (int frame)
{
    if (decoder == nullptr)
        return false;

    bool decoded = false;
    {
        juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly); // pointers only; rows of frames not ready are ours
        decoded = decoder->decodeFrame (frame, data.data, data.lineStride, data.pixelStride);
    }

    if (! decoded)
    {
        finish (false);
        return false;
    }

    frameReady[(size_t) frame].store (true, std::memory_order_release);
    if (readyCount.fetch_add (1, std::memory_order_acq_rel) + 1 >= entry.frames)
        finish (true);
    return true;
}

void PictureCache::Picture::finish (bool succeeded)
{
    decoder.reset();
    if (! succeeded)
        failed.store (true, std::memory_order_release);

    std::vector<juce::Component::SafePointer<juce::Component>> toRepaint;
    {
        const std::lock_guard<std::mutex> hold (waitersLock);
        toRepaint.swap (waiters);
    }

    for (auto& c : toRepaint)
        juce::MessageManager::callAsync ([c]
        {
            if (auto* component = c.getComponent())
                component->repaint();
        });
}

void PictureCache::Picture::repaintWhenComplete (juce::Component& component)
{
    {
        const std::lock_guard<std::mutex> hold (waitersLock);
        if (! isComplete() && ! hasFailed())
        {
            for (auto& w : waiters)
                if (w.getComponent() == &component)
                    return;
            waiters.emplace_back (&component);
            return;
        }
    }
    component.repaint();
}

//==============================================================================
// Decodes one frame of a picture first (the one its editor shows), then queues the rest behind
// whatever was queued meanwhile, so the frames the editor shows first come first for every
// picture; the rest go in order, giving way to a paint that needs one of them. A picture nobody
// holds any more is left unfinished.
class DecodeJob : public juce::ThreadPoolJob
{
public:
    static constexpr int theRest = -1;

    DecodeJob (std::weak_ptr<PictureCache::Picture> p, int frame)
        : juce::ThreadPoolJob ("picture decode"), target (std::move (p)), first (frame) {}

    JobStatus runJob() override
    {
        if (first != theRest)
        {
            if (const auto picture = target.lock())
            {
                if (picture->ensureFrame (first) && ! picture->isComplete())
                    if (auto* cache = PictureCache::getInstanceWithoutCreating())
                        cache->decodeInBackground (picture, theRest);
            }
            return jobHasFinished;
        }

        while (! shouldExit())
        {
            const auto picture = target.lock();
            if (picture == nullptr || picture->hasFailed() || picture->isComplete())
                return jobHasFinished;
            if (! picture->ensureFrame (picture->firstFrameMissing()))
                return jobHasFinished;
        }
        return jobHasFinished;
    }

private:
    std::weak_ptr<PictureCache::Picture> target;
    const int first;
};

PictureCache::PictureCache()
    : pool (juce::jlimit (1, 4, juce::SystemStats::getNumCpus()))
{
}

PictureCache::~PictureCache()
{
    pool.removeAllJobs (true, 10000);
    clearSingletonInstance();
}

float PictureCache::stepFor (float devicePixelsPerArtPixel) noexcept
{
    for (auto s : steps)
        if (devicePixelsPerArtPixel <= s * 1.001f) // rounding slack: a window at exactly half is half
            return s;
    return 1.0f;
}

int PictureCache::sizeAt (int designSize, float step) noexcept
{
    if (step >= 1.0f)
        return designSize;
    return std::max (1, (int) std::ceil (float (designSize) * step - 1.0e-3f));
}

std::shared_ptr<PictureCache::Picture> PictureCache::get (const EditorImages::Entry& entry, float step, int firstFrameNeeded)
{
    step = stepFor (step);
    return get (entry, sizeAt (entry.width, step), sizeAt (entry.frames > 0 ? entry.height / entry.frames : entry.height, step),
                firstFrameNeeded);
}

void PictureCache::decodeInBackground (const std::shared_ptr<Picture>& picture, int frame)
{
    pool.addJob (new DecodeJob (picture, frame), true);
}

std::shared_ptr<PictureCache::Picture> PictureCache::get (const EditorImages::Entry& entry, int frameWidth, int frameHeight,
                                                          int firstFrameNeeded)
{
    const auto designFrameHeight = entry.frames > 0 ? entry.height / entry.frames : entry.height;
    frameWidth = juce::jlimit (1, juce::jmax (1, entry.width), frameWidth);
    frameHeight = juce::jlimit (1, juce::jmax (1, designFrameHeight), frameHeight);

    const std::lock_guard<std::mutex> hold (lock);

    for (auto i = alive.begin(); i != alive.end();)
        i = i->second.expired() ? alive.erase (i) : std::next (i);

    const auto key = std::make_tuple (&entry, frameWidth, frameHeight);
    auto picture = alive[key].lock();
    if (picture == nullptr)
    {
        picture = std::make_shared<Picture> (entry, frameWidth, frameHeight);
        alive[key] = picture;
        if (! picture->hasFailed())
            decodeInBackground (picture, juce::jlimit (0, juce::jmax (0, entry.frames - 1), firstFrameNeeded));
    }

    lastAskedFor[&entry] = picture;
    return picture;
}

size_t PictureCache::decodedBytes()
{
    const std::lock_guard<std::mutex> hold (lock);
    size_t total = 0;
    for (auto& [key, weak] : alive)
        if (const auto picture = weak.lock())
            total += picture->bytes();
    return total;
}

bool PictureCache::waitUntilIdle (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (pool.getNumJobs() > 0)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

void PictureCache::clear()
{
    const std::lock_guard<std::mutex> hold (lock);
    lastAskedFor.clear();
}
