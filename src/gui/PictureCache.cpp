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

        // The data is compiled in: checksums guard nothing here, and cost a pass over every row.
        png_set_crc_action (png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
       #ifdef PNG_IGNORE_ADLER32
        png_set_option (png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
       #endif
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
        paletteLight[(size_t) i] = Light { float (r), float (g), float (b), 255.0f } * alpha;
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
        std::fill (current.begin(), current.end(), Light {});
        std::fill (next.begin(), next.end(), Light {});
        int currentRow = 0;

        for (int y = 0; y < frameH; ++y)
        {
            if (! readRow())
                return false;

            if (indexed)
                reduceRow ([this] (int x) { return paletteLight[row[(size_t) x]]; });
            else
                reduceRow ([this] (int x)
                {
                    const auto* in = row.data() + 4 * (size_t) x;
                    return Light { float (in[0]), float (in[1]), float (in[2]), 255.0f } * (float (in[3]) / 255.0f);
                });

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
        return true;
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

    const juce::uint8* source = nullptr;
    size_t sourceSize = 0, position = 0;

    png_structp png = nullptr;
    png_infop info = nullptr;
    int width = 0, height = 0, frameH = 0;
    size_t rowBytes = 0;
    bool indexed = false;

    std::array<juce::PixelARGB, 256> paletteExact {};
    std::array<Light, 256> paletteLight {};

    std::vector<juce::uint8> row;
    std::vector<Span> columns, rows;
    std::vector<Light> line, current, next;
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
// Decodes a picture up to a frame, a frame at a time, giving way to a paint that needs one of its
// frames; a picture nobody holds any more is left unfinished. A job that stops short of the last
// frame queues the rest behind whatever was queued meanwhile, so the frames the editor shows
// first come first for every picture.
class DecodeJob : public juce::ThreadPoolJob
{
public:
    DecodeJob (std::weak_ptr<PictureCache::Picture> p, int lastFrame)
        : juce::ThreadPoolJob ("picture decode"), target (std::move (p)), upTo (lastFrame) {}

    JobStatus runJob() override
    {
        while (! shouldExit())
        {
            const auto picture = target.lock();
            if (picture == nullptr || picture->hasFailed() || picture->isComplete())
                return jobHasFinished;

            const auto next = picture->framesReady();
            if (next > upTo)
            {
                if (auto* cache = PictureCache::getInstanceWithoutCreating())
                    cache->decodeInBackground (picture, picture->entry.frames - 1);
                return jobHasFinished;
            }
            picture->ensureFrame (next);
        }
        return jobHasFinished;
    }

private:
    std::weak_ptr<PictureCache::Picture> target;
    const int upTo;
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

void PictureCache::decodeInBackground (const std::shared_ptr<Picture>& picture, int upToFrame)
{
    pool.addJob (new DecodeJob (picture, upToFrame), true);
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
