/*
 * Reads an 8-bit, non-interlaced PNG held in memory and hands out its unfiltered rows. readHeader
 * walks the chunks once, checking them and noting the size, colour type, palette, transparency and
 * where the IDAT data lies, without copying anything. inflate then gathers the IDAT bodies,
 * decompresses them with libdeflate into mmap'd pages and undoes each row's filter. Only a pointer
 * to the file is kept, so its bytes must stay alive from readHeader through inflate. row and
 * rowAsRgba need a successful inflate first, and calling readHeader again drops any rows inflated
 * earlier.
 */
#include "gui/PngRows.h"

#include <libdeflate.h>

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace
{
    std::uint32_t bigEndian32 (const std::uint8_t* p) noexcept
    {
        return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8) | std::uint32_t (p[3]);
    }

    bool isType (const std::uint8_t* chunk, const char* type) noexcept { return std::memcmp (chunk + 4, type, 4) == 0; }

    // Largest picture taken: a film strip is tall, never wide, and nothing here is near a gigabyte.
    constexpr int maxSide = 1 << 20;
    // This caps the inflated rows, filter bytes included, at stride × height of 1 GiB.
    constexpr size_t maxPixelBytes = size_t (1) << 30;

    // The Paeth predictor picks whichever of left, up and upper-left is closest to left + up −
    // upLeft, with ties going to left and then up. For example, left 10, up 20 and upLeft 15 give
    // an estimate of 15 and distances 5, 5 and 0, so upLeft wins.
    std::uint8_t paeth (int left, int up, int upLeft) noexcept
    {
        const int estimate = left + up - upLeft;
        const int toLeft = std::abs (estimate - left), toUp = std::abs (estimate - up), toUpLeft = std::abs (estimate - upLeft);
        if (toLeft <= toUp && toLeft <= toUpLeft)
            return (std::uint8_t) left;
        return (std::uint8_t) (toUp <= toUpLeft ? up : upLeft);
    }
}

// Pages of their own, handed back to the system the moment they are freed: a strip's rows live
// only while its frames are being reduced, and the allocator would keep them resident.
struct PngRows::Pages
{
    explicit Pages (size_t n) noexcept : size (n)
    {
        // mmap refuses a zero length, so an empty block keeps its data null.
        if (size == 0)
            return;
        auto* p = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*> (p);
    }

    ~Pages()
    {
        if (data != nullptr)
            munmap (data, size);
    }

    Pages (const Pages&) = delete;
    Pages& operator= (const Pages&) = delete;

    std::uint8_t* data = nullptr;
    size_t size = 0;
};

PngRows::PngRows() = default;
PngRows::~PngRows() = default;

// This is the number of bytes per pixel at bit depth 8, which is also the filters' distance to the
// left neighbour.
int PngRows::channels() const noexcept
{
    switch (colourType)
    {
        case grey: case palette: return 1;
        case greyAlpha: return 2;
        case rgb: return 3;
        case rgba: return 4;
    }
    return 1;
}

bool PngRows::hasAlpha() const noexcept
{
    // Any tRNS chunk counts, whether it sets palette alphas or a colour key.
    return colourType == greyAlpha || colourType == rgba || transparency;
}

bool PngRows::readHeader (const void* data, size_t size) noexcept
{
    static constexpr std::uint8_t signature[8] = { 137, 'P', 'N', 'G', 13, 10, 26, 10 };
    file = static_cast<const std::uint8_t*> (data);
    fileSize = size;
    // Every field is reset first, so a failed read leaves neither the previous file's rows nor its
    // palette; palette entries start as opaque black.
    pixels.reset();
    firstData = dataBytes = 0;
    colourKeyed = transparency = false;
    for (auto& c : paletteRgba)
        c = { 0, 0, 0, 255 };

    if (file == nullptr || size < 8 || std::memcmp (file, signature, 8) != 0)
        return false;

    bool headerSeen = false, paletteSeen = false, dataEnded = false, ended = false;
    int paletteEntries = 0;

    for (size_t at = 8; at < size && ! ended;)
    {
        // A 4-byte length, a 4-byte type and a 4-byte CRC frame every chunk, so fewer than 12
        // bytes left means the file is truncated.
        if (size - at < 12)
            return false;
        const auto* chunk = file + at;
        const auto length = bigEndian32 (chunk);
        // The length is compared with the space that remains, so a huge length cannot overflow `at
        // + 12 + length`.
        if (length > size - at - 12)
            return false;
        const auto* body = chunk + 8;

        // IHDR must come first and be exactly 13 bytes long.
        if (! headerSeen)
        {
            if (! isType (chunk, "IHDR") || length != 13)
                return false;
            headerSeen = true;
            const auto w = bigEndian32 (body), h = bigEndian32 (body + 4);
            const int bitDepth = body[8], type = body[9];
            if (w == 0 || h == 0 || w > (std::uint32_t) maxSide || h > (std::uint32_t) maxSide)
                return false;
            if (bitDepth != 8 || (type != grey && type != rgb && type != palette && type != greyAlpha && type != rgba))
                return false;
            if (body[10] != 0 || body[11] != 0 || body[12] != 0) // deflate, adaptive filters, not interlaced
                return false;
            width = (int) w;
            height = (int) h;
            colourType = (ColourType) type;
            // The leading 1 is each row's filter byte; for example, 300 RGBA pixels make a
            // 1201-byte stride.
            stride = 1 + (size_t) width * (size_t) channels();
            if (stride * (size_t) height > maxPixelBytes)
                return false;
        }
        else if (isType (chunk, "PLTE"))
        {
            // There may be only one PLTE, it must come before the first IDAT, and it holds 1 to
            // 256 three-byte entries.
            if (paletteSeen || firstData != 0 || length % 3 != 0 || length == 0 || length > 3 * 256)
                return false;
            paletteSeen = true;
            paletteEntries = (int) length / 3;
            for (int i = 0; i < paletteEntries; ++i)
                paletteRgba[(size_t) i] = { body[3 * i], body[3 * i + 1], body[3 * i + 2], 255 };
        }
        else if (isType (chunk, "tRNS"))
        {
            if (firstData != 0 || transparency)
                return false;
            transparency = true;
            if (colourType == palette)
            {
                // Palette entries beyond the tRNS length keep alpha 255.
                if (! paletteSeen || (int) length > paletteEntries)
                    return false;
                for (size_t i = 0; i < length; ++i)
                    paletteRgba[i][3] = body[i];
            }
            else if ((colourType == grey && length == 2) || (colourType == rgb && length == 6))
            {
                // The key is stored two bytes per channel, big-endian; samples are 8-bit, so
                // rowAsRgba never matches a key above 255.
                colourKeyed = true;
                for (size_t i = 0; i < length / 2; ++i)
                    key[i] = (std::uint16_t) ((body[2 * i] << 8) | body[2 * i + 1]);
            }
            else
            {
                return false;
            }
        }
        else if (isType (chunk, "IDAT"))
        {
            // A palette image needs its PLTE before any IDAT.
            if (dataEnded || (colourType == palette && ! paletteSeen))
                return false;
            // Chunks start at offset 8 or later, so a firstData of 0 doubles as "no IDAT yet".
            if (firstData == 0)
                firstData = at;
            dataBytes += length;
        }
        else if (isType (chunk, "IEND"))
        {
            ended = true;
        }
        else if ((chunk[4] & 0x20) == 0) // a critical chunk this reader does not know
        {
            return false;
        }

        // Any other chunk after the data has begun ends it, and a later IDAT is then refused, so
        // the IDATs lie back to back as inflate's walk expects.
        if (firstData != 0 && ! isType (chunk, "IDAT"))
            dataEnded = true;
        at += 12 + (size_t) length;
    }

    return headerSeen && firstData != 0 && dataBytes > 0;
}

bool PngRows::inflate() noexcept
{
    // The rows are inflated once and kept until readHeader runs again or the object is destroyed.
    if (pixels != nullptr)
        return true;
    if (file == nullptr || firstData == 0)
        return false;

    // The IDAT chunks' contents are one zlib stream; libdeflate wants it in one piece.
    Pages compressed (dataBytes);
    if (compressed.data == nullptr)
        return false;
    size_t filled = 0;
    // This steps from chunk to chunk, skipping each 8-byte header and 4-byte CRC, until the
    // dataBytes counted by readHeader have been copied.
    for (size_t at = firstData; filled < dataBytes;)
    {
        const auto length = bigEndian32 (file + at);
        std::memcpy (compressed.data + filled, file + at + 8, length);
        filled += length;
        at += 12 + (size_t) length;
    }

    // With &produced passed in, libdeflate can succeed on shorter output, so the count is compared
    // in order to require every row.
    const auto expected = stride * (size_t) height;
    auto rows = std::make_unique<Pages> (expected);
    if (rows->data == nullptr)
        return false;

    auto* decompressor = libdeflate_alloc_decompressor();
    if (decompressor == nullptr)
        return false;
    size_t produced = 0;
    const auto result = libdeflate_zlib_decompress (decompressor, compressed.data, dataBytes,
                                                    rows->data, expected, &produced);
    // The decompressor is freed before the result is checked, so neither outcome keeps it.
    libdeflate_free_decompressor (decompressor);
    if (result != LIBDEFLATE_SUCCESS || produced != expected)
        return false;

    // The rows are stored before unfilter because unfilter reads them through `pixels`; on failure
    // they are dropped, so row() never sees half-undone data.
    pixels = std::move (rows);
    if (! unfilter())
    {
        pixels.reset();
        return false;
    }
    return true;
}

bool PngRows::unfilter() noexcept
{
    const auto bpp = (size_t) channels();
    const auto length = stride - 1;
    auto* base = pixels->data;

    for (int y = 0; y < height; ++y)
    {
        auto* line = base + (size_t) y * stride;
        const auto filter = line[0];
        auto* cur = line + 1;
        // A null `up` stands for the all-zero row above the first row.
        const std::uint8_t* up = y > 0 ? cur - stride : nullptr;

        switch (filter)
        {
            case 0:
                break;
            case 1:
                // The first bpp bytes have no left neighbour and keep their value.
                for (size_t i = bpp; i < length; ++i)
                    cur[i] = (std::uint8_t) (cur[i] + cur[i - bpp]);
                break;
            case 2:
                // On the first row, Up adds zero, so nothing changes.
                if (up != nullptr)
                    for (size_t i = 0; i < length; ++i)
                        cur[i] = (std::uint8_t) (cur[i] + up[i]);
                break;
            case 3:
                for (size_t i = 0; i < length; ++i)
                {
                    const int left = i >= bpp ? cur[i - bpp] : 0, above = up != nullptr ? up[i] : 0;
                    // The sum is taken in int, so there is no 8-bit overflow: left 200 and above
                    // 101 add (301 >> 1) = 150.
                    cur[i] = (std::uint8_t) (cur[i] + ((left + above) >> 1));
                }
                break;
            case 4:
                for (size_t i = 0; i < length; ++i)
                {
                    const int left = i >= bpp ? cur[i - bpp] : 0, above = up != nullptr ? up[i] : 0;
                    // Only pixels past the first on rows below the first have an upper-left
                    // neighbour; the rest use zero.
                    const int upLeft = i >= bpp && up != nullptr ? up[i - bpp] : 0;
                    cur[i] = (std::uint8_t) (cur[i] + paeth (left, above, upLeft));
                }
                break;
            // A filter type above 4 makes inflate fail.
            default:
                return false;
        }
    }
    return true;
}

const std::uint8_t* PngRows::row (int y) const noexcept
{
    // Adding 1 skips the row's filter byte, so the caller gets samples only.
    return pixels->data + (size_t) y * stride + 1;
}

void PngRows::rowAsRgba (int y, std::uint8_t* out) const noexcept
{
    const auto* in = row (y);
    for (int x = 0; x < width; ++x, out += 4)
    {
        switch (colourType)
        {
            case palette:
                // Palette alphas come from tRNS and are opaque otherwise.
                std::memcpy (out, paletteRgba[in[x]].data(), 4);
                break;
            case grey:
            {
                const auto v = in[x];
                out[0] = out[1] = out[2] = v;
                // A grey sample equal to the colour key becomes fully transparent.
                out[3] = colourKeyed && v == key[0] ? 0 : 255;
                break;
            }
            case greyAlpha:
                out[0] = out[1] = out[2] = in[2 * x];
                out[3] = in[2 * x + 1];
                break;
            case rgb:
            {
                const auto* p = in + 3 * x;
                out[0] = p[0]; out[1] = p[1]; out[2] = p[2];
                // An RGB pixel is transparent only when all three channels match the key.
                out[3] = colourKeyed && p[0] == key[0] && p[1] == key[1] && p[2] == key[2] ? 0 : 255;
                break;
            }
            case rgba:
                std::memcpy (out, in + 4 * x, 4);
                break;
        }
    }
}
