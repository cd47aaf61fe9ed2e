#include "gui/PictureCache.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>

JUCE_IMPLEMENT_SINGLETON (PictureCache)

namespace
{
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
// Streams rows out of libpng and writes frames into the picture: copied as the framework's own
// PNG loader would at design size, area-averaged in premultiplied light below it.
struct PictureCache::Picture::Decoder
{
    Decoder (const EditorImages::Entry& e, int destWidth, int destFrameHeight)
        : entry (e), destW (destWidth), destH (destFrameHeight)
    {
        const auto png = EditorImages::pngData (entry);
        source = static_cast<const juce::uint8*> (png.first);
        sourceSize = png.second;
    }

    ~Decoder()
    {
        if (png != nullptr)
            png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr);
    }

    bool start()
    {
        if (source == nullptr || sourceSize == 0)
            return false;

        png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
        if (png == nullptr || (info = png_create_info_struct (png)) == nullptr || ! readHeader())
            return false;

        if (width != entry.width || height != entry.height || entry.frames <= 0 || height % entry.frames != 0)
            return false;

        frameH = height / entry.frames;
        row.resize (rowBytes);

        if (! isDesignSize())
        {
            columns = spansFor (width, destW);
            rows = spansFor (frameH, destH);
            line.resize ((size_t) destW * 4);
            current.resize ((size_t) destW * 4);
            next.resize ((size_t) destW * 4);
        }
        return true;
    }

    bool isDesignSize() const noexcept { return destW == width && destH == frameH; }

    // One frame into `pixels` (the picture's whole strip).
    bool decodeFrame (int frame, juce::uint8* pixels, int lineStride, int pixelStride)
    {
        const auto destTop = frame * destH;
        return isDesignSize() ? copyFrame (pixels + (size_t) destTop * (size_t) lineStride, lineStride, pixelStride)
                              : reduceFrame (pixels + (size_t) destTop * (size_t) lineStride, lineStride, pixelStride);
    }

    const EditorImages::Entry& entry;
    const int destW, destH;
    bool hasAlpha = false;

private:
    static void onError (png_structp p, png_const_charp) { png_longjmp (p, 1); }
    static void onWarning (png_structp, png_const_charp) {}

    static void readFromMemory (png_structp p, png_bytep out, png_size_t length)
    {
        auto& d = *static_cast<Decoder*> (png_get_io_ptr (p));
        if (length > d.sourceSize - d.position)
            png_error (p, "truncated");
        std::memcpy (out, d.source + d.position, length);
        d.position += length;
    }

    // Only plain locals here and in readRow: libpng leaves them by longjmp on bad data.
    bool readHeader() noexcept
    {
        if (setjmp (png_jmpbuf (png)))
            return false;

        png_set_read_fn (png, this, readFromMemory);
        png_read_info (png, info);

        width = (int) png_get_image_width (png, info);
        height = (int) png_get_image_height (png, info);
        const int colourType = png_get_color_type (png, info);
        const int bitDepth = png_get_bit_depth (png, info);
        if (png_get_interlace_type (png, info) != PNG_INTERLACE_NONE)
            return false;

        png_bytep transAlpha = nullptr;
        int numTrans = 0;
        png_color_16p transColour = nullptr;
        png_get_tRNS (png, info, &transAlpha, &numTrans, &transColour);

        // The same choice as the framework's loader: an alpha channel only where the file has one.
        hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || numTrans != 0;
        indexed = colourType == PNG_COLOR_TYPE_PALETTE && bitDepth == 8;

        if (indexed)
        {
            png_colorp entries = nullptr;
            int numEntries = 0;
            png_get_PLTE (png, info, &entries, &numEntries);

            for (int i = 0; i < 256; ++i)
            {
                const auto r = i < numEntries ? entries[i].red : 0, g = i < numEntries ? entries[i].green : 0,
                           b = i < numEntries ? entries[i].blue : 0;
                const auto a = transAlpha != nullptr && i < numTrans ? transAlpha[i] : 255;
                setPaletteEntry (i, (juce::uint8) r, (juce::uint8) g, (juce::uint8) b, (juce::uint8) a);
            }
        }
        else
        {
            if (bitDepth == 16)
                png_set_strip_16 (png);
            if (colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8 || numTrans != 0)
                png_set_expand (png);
            if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
                png_set_gray_to_rgb (png);
            png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
        }

        png_read_update_info (png, info);
        rowBytes = png_get_rowbytes (png, info);
        return rowBytes >= (size_t) width * (indexed ? 1u : 4u);
    }

    bool readRow() noexcept
    {
        if (setjmp (png_jmpbuf (png)))
            return false;
        png_read_row (png, row.data(), nullptr);
        return true;
    }

    void setPaletteEntry (int i, juce::uint8 r, juce::uint8 g, juce::uint8 b, juce::uint8 a) noexcept
    {
        juce::PixelARGB p;
        p.setARGB (a, r, g, b);
        p.premultiply();
        paletteExact[(size_t) i] = p;

        const auto alpha = float (a) / 255.0f;
        paletteLight[(size_t) i] = { float (r) * alpha, float (g) * alpha, float (b) * alpha, float (a) };
    }

    // Design size: exactly what the framework's PNG loader produces.
    bool copyFrame (juce::uint8* dest, int lineStride, int pixelStride)
    {
        for (int y = 0; y < frameH; ++y, dest += lineStride)
        {
            if (! readRow())
                return false;

            auto* out = dest;
            for (int x = 0; x < width; ++x, out += pixelStride)
            {
                juce::PixelARGB p;
                if (indexed)
                    p = paletteExact[row[(size_t) x]];
                else
                {
                    const auto* s = row.data() + 4 * (size_t) x;
                    p.setARGB (s[3], s[0], s[1], s[2]);
                    p.premultiply();
                }

                if (hasAlpha)
                    *reinterpret_cast<juce::PixelARGB*> (out) = p;
                else
                    reinterpret_cast<juce::PixelRGB*> (out)->setARGB (0, p.getRed(), p.getGreen(), p.getBlue());
            }
        }
        return true;
    }

    bool reduceFrame (juce::uint8* dest, int lineStride, int pixelStride)
    {
        std::fill (current.begin(), current.end(), 0.0f);
        std::fill (next.begin(), next.end(), 0.0f);
        int currentRow = 0;

        for (int y = 0; y < frameH; ++y)
        {
            if (! readRow())
                return false;

            std::fill (line.begin(), line.end(), 0.0f);
            for (int x = 0; x < width; ++x)
            {
                std::array<float, 4> p;
                if (indexed)
                    p = paletteLight[row[(size_t) x]];
                else
                {
                    const auto* s = row.data() + 4 * (size_t) x;
                    const auto alpha = float (s[3]) / 255.0f;
                    p = { float (s[0]) * alpha, float (s[1]) * alpha, float (s[2]) * alpha, float (s[3]) };
                }

                const auto& span = columns[(size_t) x];
                auto* first = line.data() + 4 * (size_t) span.first;
                for (int c = 0; c < 4; ++c)
                    first[c] += p[(size_t) c] * span.inFirst;
                if (span.inNext > 0.0f)
                    for (int c = 0; c < 4; ++c)
                        first[4 + c] += p[(size_t) c] * span.inNext;
            }

            const auto& span = rows[(size_t) y];
            if (span.first > currentRow)
            {
                writeRow (dest + (size_t) currentRow * (size_t) lineStride, pixelStride);
                std::swap (current, next);
                std::fill (next.begin(), next.end(), 0.0f);
                ++currentRow;
            }

            for (size_t i = 0; i < line.size(); ++i)
                current[i] += line[i] * span.inFirst;
            if (span.inNext > 0.0f)
                for (size_t i = 0; i < line.size(); ++i)
                    next[i] += line[i] * span.inNext;
        }

        writeRow (dest + (size_t) currentRow * (size_t) lineStride, pixelStride);
        return true;
    }

    void writeRow (juce::uint8* out, int pixelStride) const noexcept
    {
        for (int x = 0; x < destW; ++x, out += pixelStride)
        {
            const auto* v = current.data() + 4 * (size_t) x;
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

    const juce::uint8* source = nullptr;
    size_t sourceSize = 0, position = 0;

    png_structp png = nullptr;
    png_infop info = nullptr;
    int width = 0, height = 0, frameH = 0;
    size_t rowBytes = 0;
    bool indexed = false;

    std::array<juce::PixelARGB, 256> paletteExact {};
    std::array<std::array<float, 4>, 256> paletteLight {};

    std::vector<juce::uint8> row;
    std::vector<Span> columns, rows;
    std::vector<float> line, current, next;
};

//==============================================================================
PictureCache::Picture::Picture (const EditorImages::Entry& e, int w, int h)
    : entry (e),
      frameWidth (w),
      frameHeight (h),
      step (e.width > 0 ? float (w) / float (e.width) : 1.0f)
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

bool PictureCache::Picture::ensureFrame (int frame)
{
    frame = juce::jlimit (0, juce::jmax (0, entry.frames - 1), frame);
    if (framesReady() > frame)
        return true;

    const std::lock_guard<std::mutex> hold (decodeLock);
    while (framesReady() <= frame)
        if (! decodeNextFrame())
            return false;
    return true;
}

bool PictureCache::Picture::decodeNextFrame()
{
    if (decoder == nullptr)
        return false;

    const auto frame = ready.load (std::memory_order_relaxed);
    bool decoded = false;
    {
        juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly); // pointers only; rows past the ready frames are ours
        decoded = decoder->decodeFrame (frame, data.data, data.lineStride, data.pixelStride);
    }

    if (! decoded)
    {
        finish (false);
        return false;
    }

    ready.store (frame + 1, std::memory_order_release);
    if (frame + 1 >= entry.frames)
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
namespace
{
    class DecodeJob : public juce::ThreadPoolJob
    {
    public:
        explicit DecodeJob (std::weak_ptr<PictureCache::Picture> p)
            : juce::ThreadPoolJob ("picture decode"), target (std::move (p)) {}

        JobStatus runJob() override
        {
            // A frame at a time, giving way to a paint that needs one of this picture's frames;
            // a picture nobody holds any more is not finished.
            while (! shouldExit())
            {
                const auto picture = target.lock();
                if (picture == nullptr || picture->isComplete() || picture->hasFailed())
                    break;
                picture->ensureFrame (picture->framesReady());
            }
            return jobHasFinished;
        }

    private:
        std::weak_ptr<PictureCache::Picture> target;
    };
}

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

std::shared_ptr<PictureCache::Picture> PictureCache::get (const EditorImages::Entry& entry, float step)
{
    step = stepFor (step);
    return get (entry, sizeAt (entry.width, step), sizeAt (entry.frames > 0 ? entry.height / entry.frames : entry.height, step));
}

std::shared_ptr<PictureCache::Picture> PictureCache::get (const EditorImages::Entry& entry, int frameWidth, int frameHeight)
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
            pool.addJob (new DecodeJob (picture), true);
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
