#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// A PNG of 8-bit samples, not interlaced, inflated in one go (libdeflate, about three times
// zlib's speed) and unfiltered, so that any of its rows can be read at once and in any order: a
// film strip's frame can be reduced before the frames above it.
//
// readHeader() walks the chunks and keeps what the pixels need (header, palette, transparency);
// inflate() then decodes every row. Both only return false on data they do not take: a broken or
// truncated file, a bit depth other than 8, interlacing. The file's bytes must outlive this.
class PngRows
{
public:
    enum ColourType { grey = 0, rgb = 2, palette = 3, greyAlpha = 4, rgba = 6 };

    PngRows();
    ~PngRows();

    bool readHeader (const void* data, size_t size) noexcept;
    bool inflate() noexcept; // true at once when the rows are already there

    int getWidth() const noexcept { return width; }
    int getHeight() const noexcept { return height; }
    ColourType getColourType() const noexcept { return colourType; }

    // Whether the pixels carry transparency (an alpha channel, or a tRNS chunk).
    bool hasAlpha() const noexcept;

    // After inflate(): a row as stored, one byte per pixel for a palette picture (an index into
    // paletteRgba), else 1-4 samples per pixel.
    const std::uint8_t* row (int y) const noexcept;

    // After inflate(): a row as r, g, b, a per pixel (not premultiplied), grey and palette expanded
    // and a missing alpha made opaque, as libpng's expand, gray-to-rgb and add-alpha give it.
    void rowAsRgba (int y, std::uint8_t* out) const noexcept;

    // r, g, b, a of each palette index (indices past the palette are opaque black).
    std::array<std::array<std::uint8_t, 4>, 256> paletteRgba {};

private:
    int channels() const noexcept;
    bool unfilter() noexcept;

    const std::uint8_t* file = nullptr;
    size_t fileSize = 0;
    size_t firstData = 0; // offset of the first IDAT chunk
    size_t dataBytes = 0; // compressed bytes in all IDAT chunks

    int width = 0, height = 0;
    ColourType colourType = grey;
    bool transparency = false; // a tRNS chunk
    bool colourKeyed = false;  // grey or rgb with one colour made transparent
    std::uint16_t key[3] {};

    struct Pages;
    std::unique_ptr<Pages> pixels;
    size_t stride = 0; // filter byte + samples
};
