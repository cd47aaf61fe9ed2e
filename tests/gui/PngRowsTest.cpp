/*
 * Builds PNG files byte by byte from known samples, then checks that PngRows decodes them to the
 * RGBA values the format defines. It also checks that PngRows agrees with the JUCE loader on files
 * JUCE writes, and that it refuses files it cannot handle. Picture::encode applies each row's
 * filter and compresses the filtered rows with zlib. It then wraps the stream in the signature,
 * IHDR, optional PLTE and tRNS, several IDAT chunks and IEND. expectedRgba states on its own what
 * each pixel must decode to. decodesAsDefined calls readHeader, then inflate, then rowAsRgba, in
 * that order, and compares every channel.
 */
#include "gui/PngRows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    // Appends v most significant byte first, as PNG stores every length, size and checksum; 0x0102
    // becomes 00 00 01 02.
    void put32 (Bytes& b, std::uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back ((std::uint8_t) (v >> shift));
    }

    // Writes one chunk as length, type, body and CRC. The CRC covers the four type bytes and the
    // body but not the length, which is why type and body are joined in typed before the checksum
    // is taken.
    void chunk (Bytes& png, const char* type, const Bytes& body)
    {
        put32 (png, (std::uint32_t) body.size());
        Bytes typed (type, type + 4);
        typed.insert (typed.end(), body.begin(), body.end());
        png.insert (png.end(), typed.begin(), typed.end());
        put32 (png, (std::uint32_t) crc32 (0, typed.data(), (uInt) typed.size()));
    }

    // Samples per pixel: grey and palette index 1, grey with alpha 2, RGB 3, and anything else 4.
    // That includes type 6 and the undefined type 5 used in the refusal test.
    int channelsOf (int colourType) { return colourType == 0 || colourType == 3 ? 1 : colourType == 4 ? 2 : colourType == 2 ? 3 : 4; }

    // The predictor each filter type subtracts, written out from the format's definition.
    int predict (int filter, int left, int up, int upLeft)
    {
        switch (filter)
        {
            case 1: return left;
            case 2: return up;
            // Integer halving floors here because left and up are never negative; 200 and 51 give
            // 125.
            case 3: return (left + up) / 2;
            case 4:
            {
                // Paeth: p is the linear estimate, and the neighbour closest to it wins, ties
                // going to left, then up. For left 10, up 20, upLeft 5: p is 25, the distances are
                // 15, 5 and 20, so up is chosen.
                const int p = left + up - upLeft, pa = std::abs (p - left), pb = std::abs (p - up), pc = std::abs (p - upLeft);
                return pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
            }
            // Filter 0 and any unknown type predict 0, so the row's bytes go out raw; the
            // filter-type-5 refusal case depends on this.
            default: return 0;
        }
    }

    // A picture described by its unfiltered samples plus the header fields and chunks written for
    // it. Tests change fields, then call encode.
    struct Picture
    {
        int width = 5, height = 4, colourType = 6;
        Bytes samples;        // height rows of width * channels samples, unfiltered
        Bytes palette, trns;  // PLTE and tRNS bodies, when wanted
        int bitDepth = 8, interlace = 0;
        // When not empty, this must hold at least height entries, since row y reads filters[y].
        std::vector<int> filters; // per row; cycles through 0-4 if empty
        int idatPieces = 3;       // the zlib stream split over this many IDAT chunks

        Bytes encode() const
        {
            // bpp is also the distance to the left neighbour in bytes, because every sample is
            // written as one byte.
            const int bpp = channelsOf (colourType), rowBytes = width * bpp;
            Bytes filtered;
            for (int y = 0; y < height; ++y)
            {
                // With no filters given, rows cycle 0, 1, 2, 3, 4, 0, …, so an 11-row picture uses
                // each type two or three times.
                const int filter = filters.empty() ? y % 5 : filters[(size_t) y];
                filtered.push_back ((std::uint8_t) filter);
                for (int i = 0; i < rowBytes; ++i)
                {
                    // Neighbours left of the row start or above the first row count as zero, as
                    // the format defines. Row 0 under filter 2 (up) is therefore written
                    // unchanged.
                    const auto at = [&] (int yy, int ii) { return yy < 0 || ii < 0 ? 0 : (int) samples[(size_t) (yy * rowBytes + ii)]; };
                    const int value = at (y, i) - predict (filter, at (y, i - bpp), at (y - 1, i), at (y - 1, i - bpp));
                    // The difference wraps modulo 256, as the decoder's addition does: sample 3
                    // with prediction 250 is written as 9.
                    filtered.push_back ((std::uint8_t) value);
                }
            }

            // compressBound gives the worst-case size. compress then lowers size to the bytes
            // actually written, and resize trims the buffer to that.
            uLongf size = compressBound ((uLong) filtered.size());
            Bytes stream (size);
            compress (stream.data(), &size, filtered.data(), (uLong) filtered.size());
            stream.resize (size);

            Bytes png { 137, 'P', 'N', 'G', 13, 10, 26, 10 };
            Bytes header;
            put32 (header, (std::uint32_t) width);
            put32 (header, (std::uint32_t) height);
            // The two zeros are the compression method and filter method, the only values the
            // format defines.
            header.insert (header.end(), { (std::uint8_t) bitDepth, (std::uint8_t) colourType, 0, 0, (std::uint8_t) interlace });
            chunk (png, "IHDR", header);
            if (! palette.empty())
                chunk (png, "PLTE", palette);
            if (! trns.empty())
                chunk (png, "tRNS", trns);
            // Ceiling division, so idatPieces chunks cover the whole stream: 100 bytes over 3
            // pieces gives 34, 34 and 32. A stream shorter than idatPieces gives fewer chunks.
            const auto piece = (stream.size() + (size_t) idatPieces - 1) / (size_t) idatPieces;
            for (size_t at = 0; at < stream.size(); at += piece)
                chunk (png, "IDAT", Bytes (stream.begin() + (long) at, stream.begin() + (long) std::min (stream.size(), at + piece)));
            chunk (png, "IEND", {});
            return png;
        }
    };

    // A 7 by 11 picture, so every filter type occurs. Each sample takes one of five levels: 1, 62,
    // 123, 184 or 245. Palette pictures get 256 entries whose bytes count down from 255 and wrap,
    // plus 200 tRNS alphas of 0, 3, 6 and so on.
    Picture patterned (int colourType)
    {
        Picture p;
        p.colourType = colourType;
        p.width = 7;
        p.height = 11; // every filter type, and each after every other
        const int count = p.width * p.height * channelsOf (colourType);
        for (int i = 0; i < count; ++i)
            p.samples.push_back ((std::uint8_t) ((((std::uint32_t) i * 2654435761u) >> 13) % 5 * 61 + 1)); // few levels: predictors tie
        if (colourType == 3)
        {
            for (int i = 0; i < 256 * 3; ++i)
                p.palette.push_back ((std::uint8_t) (255 - i % 256));
            for (int i = 0; i < 200; ++i)
                p.trns.push_back ((std::uint8_t) (i * 3));
        }
        return p;
    }

    // r, g, b, a of pixel x of row y as the picture defines it.
    std::array<int, 4> expectedRgba (const Picture& p, int x, int y)
    {
        const int bpp = channelsOf (p.colourType);
        const auto* s = p.samples.data() + (size_t) ((y * p.width + x) * bpp);
        switch (p.colourType)
        {
            // A 2-byte tRNS is one 16-bit grey value. Samples are 8-bit, so only its low byte,
            // trns[1], can match, and a match makes the pixel fully transparent.
            case 0: return { s[0], s[0], s[0], p.trns.size() == 2 && s[0] == p.trns[1] ? 0 : 255 };
            // The 6-byte tRNS holds three 16-bit values; a pixel is transparent only when all
            // three low bytes match its samples.
            case 2: return { s[0], s[1], s[2], p.trns.size() == 6 && s[0] == p.trns[1] && s[1] == p.trns[3] && s[2] == p.trns[5] ? 0 : 255 };
            case 3:
            {
                const int i = s[0];
                // Indices past the palette decode as opaque black, and indices with no tRNS entry
                // are opaque. In the patterned palette picture, index 245 has a colour but lies
                // past the 200 alphas, so its alpha is 255.
                if (3 * i + 2 >= (int) p.palette.size())
                    return { 0, 0, 0, 255 };
                return { p.palette[(size_t) (3 * i)], p.palette[(size_t) (3 * i + 1)], p.palette[(size_t) (3 * i + 2)],
                         i < (int) p.trns.size() ? p.trns[(size_t) i] : 255 };
            }
            case 4: return { s[0], s[0], s[0], s[1] };
            default: return { s[0], s[1], s[2], s[3] };
        }
    }

    ::testing::AssertionResult decodesAsDefined (const Picture& p)
    {
        const auto png = p.encode();
        PngRows rows;
        if (! rows.readHeader (png.data(), png.size()))
            return ::testing::AssertionFailure() << "header refused";
        if (! rows.inflate())
            return ::testing::AssertionFailure() << "rows refused";
        if (rows.getWidth() != p.width || rows.getHeight() != p.height)
            return ::testing::AssertionFailure() << "size " << rows.getWidth() << " x " << rows.getHeight();

        // One row of RGBA output, four bytes per pixel.
        std::vector<std::uint8_t> rgba ((size_t) p.width * 4);
        // Rows are requested bottom to top, so rowAsRgba must give the right row whatever order it
        // is called in.
        for (int y = p.height; --y >= 0;) // any order
        {
            rows.rowAsRgba (y, rgba.data());
            for (int x = 0; x < p.width; ++x)
            {
                const auto want = expectedRgba (p, x, y);
                for (int c = 0; c < 4; ++c)
                    if (rgba[(size_t) (4 * x + c)] != want[(size_t) c])
                        return ::testing::AssertionFailure() << "pixel " << x << ", " << y << " channel " << c << ": "
                                                             << int (rgba[(size_t) (4 * x + c)]) << " instead of " << want[(size_t) c];
            }
        }
        return ::testing::AssertionSuccess();
    }
}

TEST (PngRows, EveryColourTypeAndFilterDecodesAsDefined)
{
    // Each of the five defined colour types, each with all five filter types. Only the palette
    // picture carries a tRNS chunk here.
    for (const int colourType : { 0, 2, 3, 4, 6 })
        EXPECT_TRUE (decodesAsDefined (patterned (colourType))) << "colour type " << colourType;

    // One transparent colour for grey and rgb, and a palette shorter than the indices used.
    auto grey = patterned (0);
    // A transparent 16-bit grey whose high byte is 0 and whose low byte is sample 3's level, so
    // every sample at that level decodes with alpha 0.
    grey.trns = { 0, grey.samples[3] };
    EXPECT_TRUE (decodesAsDefined (grey));
    PngRows greyRows;
    const auto greyPng = grey.encode();
    ASSERT_TRUE (greyRows.readHeader (greyPng.data(), greyPng.size()));
    // A tRNS chunk alone must already make a grey picture report alpha after readHeader, before
    // any rows are inflated.
    EXPECT_TRUE (greyRows.hasAlpha());

    auto rgb = patterned (2);
    // The transparent colour is the first pixel's RGB, so at least pixel 0, 0 decodes with alpha
    // 0.
    rgb.trns = { 0, rgb.samples[0], 0, rgb.samples[1], 0, rgb.samples[2] };
    EXPECT_TRUE (decodesAsDefined (rgb));

    auto shortPalette = patterned (3);
    // 40 entries and 30 alphas: of the five levels only index 1 is in range, and it gets alpha
    // trns[1] = 3. Indices 62, 123, 184 and 245 must decode as opaque black.
    shortPalette.palette.resize (3 * 40);
    shortPalette.trns.resize (30);
    EXPECT_TRUE (decodesAsDefined (shortPalette));
}

TEST (PngRows, AgreesWithTheFrameworksLoaderOnWhatItWrites)
{
    // The framework writes with libpng's own filter choice.
    for (const bool alpha : { false, true })
    {
        // Each channel follows its own function of x and y, so neighbouring pixels differ in all
        // four channels; in the RGB case alpha is 255 throughout.
        juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, 61, 37, true);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 4), (juce::uint8) (y * 7), (juce::uint8) ((x * y) % 256),
                                                      (juce::uint8) (alpha ? (x * 13 + y) % 256 : 255)));
        juce::MemoryOutputStream out;
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        // reference is decoded by the framework from the same bytes PngRows reads next.
        const auto reference = juce::ImageFileFormat::loadFrom (out.getData(), out.getDataSize());

        PngRows rows;
        ASSERT_TRUE (rows.readHeader (out.getData(), out.getDataSize()));
        ASSERT_TRUE (rows.inflate());
        // Both decoders must agree on whether the file has alpha, which depends on the colour type
        // the framework chose when writing.
        EXPECT_EQ (rows.hasAlpha(), reference.hasAlphaChannel());

        // The loader's pixels as stored: premultiplied, or opaque RGB.
        const juce::Image::BitmapData loaded (reference, juce::Image::BitmapData::readOnly);
        std::vector<std::uint8_t> rgba ((size_t) image.getWidth() * 4);
        int differing = 0;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            rows.rowAsRgba (y, rgba.data());
            for (int x = 0; x < image.getWidth(); ++x)
            {
                juce::PixelARGB p;
                // setARGB takes alpha first, while rgba holds r, g, b, a.
                p.setARGB (rgba[(size_t) (4 * x + 3)], rgba[(size_t) (4 * x)], rgba[(size_t) (4 * x + 1)], rgba[(size_t) (4 * x + 2)]);
                // ARGB images hold premultiplied pixels, so PngRows' straight alpha is
                // premultiplied before comparing; with alpha 255 this leaves the colour unchanged.
                p.premultiply();
                juce::PixelARGB want;
                if (alpha)
                    want = *reinterpret_cast<const juce::PixelARGB*> (loaded.getPixelPointer (x, y));
                else
                    want.set (*reinterpret_cast<const juce::PixelRGB*> (loaded.getPixelPointer (x, y)));
                // Counts mismatching pixels instead of stopping at the first, and the total is
                // checked once per image format.
                differing += p.getNativeARGB() != want.getNativeARGB();
            }
        }
        EXPECT_EQ (differing, 0) << (alpha ? "ARGB" : "RGB");
    }
}

TEST (PngRows, RefusesWhatItCannotDecode)
{
    const auto good = patterned (6).encode();
    // 16 is the offset of the IHDR body. Body bytes 0-3 hold the width and bytes 4-7 the height,
    // most significant first.
    const auto header = 8 + 8; // signature, IHDR length and type

    struct Case
    {
        std::string what;
        Bytes bytes;
        bool headerRefused; // else the rows are
    };
    std::vector<Case> cases;

    // Each case starts from the valid colour type 6 picture and changes one thing before encoding,
    // so every chunk's CRC matches its changed bytes.
    auto mutated = [&] (std::string what, auto change, bool headerRefused)
    {
        auto p = patterned (6);
        change (p);
        cases.push_back ({ std::move (what), p.encode(), headerRefused });
    };
    mutated ("16-bit samples", [] (Picture& p) { p.bitDepth = 16; }, true);
    mutated ("interlaced", [] (Picture& p) { p.interlace = 1; }, true);
    mutated ("colour type 5", [] (Picture& p) { p.colourType = 5; }, true);
    // Colour type 3 with one sample per pixel but no PLTE chunk, since patterned(6) has no
    // palette.
    mutated ("palette picture without a palette", [] (Picture& p) { p.colourType = 3; p.samples.resize ((size_t) (p.width * p.height)); }, true);
    // Row 6 carries filter byte 5. encode writes that row's samples raw, as for filter 0, so the
    // header is valid and only inflating the rows can refuse it.
    mutated ("filter type 5", [] (Picture& p) { p.filters.assign ((size_t) p.height, 0); p.filters[6] = 5; }, false);

    auto fewerRows = patterned (6);
    fewerRows.height -= 1;
    fewerRows.samples.resize ((size_t) (fewerRows.width * fewerRows.height * 4));
    auto claimsMore = fewerRows.encode();
    // Byte header + 7 is the height's low byte, so the 10-row stream is labelled as 11 rows.
    claimsMore[header + 7] += 1; // the header's height, one more than the stream holds
    cases.push_back ({ "stream shorter than the rows", claimsMore, false });

    auto claimsFewer = good;
    // The good 11-row stream, labelled as 10 rows.
    claimsFewer[header + 7] -= 1;
    cases.push_back ({ "stream longer than the rows", claimsFewer, false });

    // Dropping the first byte shifts every later byte by one, so no signature is found.
    cases.push_back ({ "no signature", Bytes (good.begin() + 1, good.end()), true });
    cases.push_back ({ "empty", {}, true });
    cases.push_back ({ "only the signature", Bytes (good.begin(), good.begin() + 8), true });
    cases.push_back ({ "cut inside the header", Bytes (good.begin(), good.begin() + 20), true });
    // Drops the last 40 bytes. IEND is only 12 bytes, so the cut lands inside the IDAT data, and
    // readHeader is expected to refuse it.
    cases.push_back ({ "cut inside the data", Bytes (good.begin(), good.begin() + (long) good.size() - 40), true });

    auto zeroWidth = good;
    for (int i = 0; i < 4; ++i)
        zeroWidth.at ((size_t) (header + i)) = 0;
    cases.push_back ({ "zero width", zeroWidth, true });

    auto hugeHeight = good;
    // Sets the height's high byte to 0x7f, giving a height of 0x7f00000b, over two billion rows.
    hugeHeight[header + 4] = 0x7f;
    cases.push_back ({ "height beyond any picture", hugeHeight, true });

    auto unknownCritical = good;
    // 8 + 25 is where the chunk after IHDR starts (IHDR is 4 + 4 + 13 + 4 bytes), and + 4 is its
    // type's first byte. This picture has no PLTE or tRNS, so that chunk is the first IDAT.
    unknownCritical[(size_t) (8 + 25 + 4)] = 'X'; // the first IDAT's type becomes "XDAT"
    cases.push_back ({ "unknown critical chunk", unknownCritical, true });

    auto brokenStream = good;
    // 8 + 25 + 8 is the first IDAT's body. Starting 2 bytes in leaves the zlib header intact and
    // flips bits in the next 10 bytes of deflate data.
    for (size_t i = 8 + 25 + 8 + 2; i < 8 + 25 + 8 + 12; ++i)
        brokenStream[i] ^= 0x5a;
    cases.push_back ({ "damaged deflate data", brokenStream, false });

    for (const auto& c : cases)
    {
        PngRows rows;
        const bool headerTaken = rows.readHeader (c.bytes.data(), c.bytes.size());
        if (c.headerRefused)
            EXPECT_FALSE (headerTaken) << c.what;
        else
            EXPECT_TRUE (headerTaken && ! rows.inflate()) << c.what;
    }
}
