#include "EditorTestSupport.h"

#include "gui/EditorImages.h"
#include "gui/EditorLayout.h"
#include "gui/PictureCache.h"
#include "gui/ScaledPicture.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
    std::shared_ptr<PictureCache::Picture> decoded (const char* name, float step)
    {
        auto picture = PictureCache::getInstance()->get (EditorImages::find (name), step);
        for (int frame = 0; frame < picture->entry.frames; ++frame)
            EXPECT_TRUE (picture->ensureFrame (frame)) << name;
        return picture;
    }

    constexpr double megabytes = 1024.0 * 1024.0;
}

TEST (PictureCache, StepsRoundUpAndStopAtTheArtworkSize)
{
    struct Case { float needed, step; };
    const Case cases[] = {
        { 0.35f, 0.375f },            // default window, display scale 1
        { 0.35f * 0.615216f, 0.25f }, // small knobs there
        { 0.5f, 0.5f }, { 0.5000001f, 0.5f },
        { 0.7f, 0.75f },              // default window on a display of scale 2
        { 1.0f, 1.0f }, { 2.0f, 1.0f }, { 0.01f, 0.125f }, { 0.0f, 0.125f },
    };
    for (auto c : cases)
        EXPECT_EQ (PictureCache::stepFor (c.needed), c.step) << c.needed;
}

TEST (PictureCache, DesignSizeIsExactlyWhatTheFrameworkDecodes)
{
    // An opaque palette picture, a palette strip with transparency, an RGBA picture.
    for (auto* name : { "background", "smallKnob", "typeTKey" })
    {
        const auto picture = decoded (name, 1.0f);
        const auto reference = EditorImages::find (name).load();
        ASSERT_EQ (picture->image.getBounds(), reference.getBounds()) << name;
        ASSERT_EQ (picture->image.getFormat(), reference.getFormat()) << name;

        const juce::Image::BitmapData a (picture->image, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (reference, juce::Image::BitmapData::readOnly);
        int differing = 0;
        for (int y = 0; y < a.height; ++y)
            differing += std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) (a.width * a.pixelStride)) != 0;
        EXPECT_EQ (differing, 0) << name << ": rows that differ";
    }
}

TEST (PictureCache, ReducedFramesAreAreaAveragesOfTheirOwnFrame)
{
    // The power lamp's frames are 206 x 206: at half size every pixel is the mean of a 2 x 2
    // block, and the lower (lit) frame must come from the lower half only.
    const auto half = decoded ("powerLamp", 0.5f);
    const auto full = EditorImages::powerLamp();
    ASSERT_EQ (half->frameWidth, 103);
    ASSERT_EQ (half->frameHeight, 103);
    ASSERT_EQ (half->image.getHeight(), 206);

    int worst = 0;
    for (int y = 0; y < 206; ++y)
        for (int x = 0; x < 103; ++x)
        {
            const auto got = half->image.getPixelAt (x, y).getPixelARGB();
            int sum[4] = {};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                {
                    const auto p = full.getPixelAt (2 * x + dx, 2 * y + dy).getPixelARGB();
                    sum[0] += p.getAlpha(); sum[1] += p.getRed(); sum[2] += p.getGreen(); sum[3] += p.getBlue();
                }
            const int channels[4] = { got.getAlpha(), got.getRed(), got.getGreen(), got.getBlue() };
            for (int c = 0; c < 4; ++c)
                worst = std::max (worst, std::abs (channels[c] - (sum[c] + 2) / 4));
        }
    // Premultiplication rounds once in the framework's 8 bits and once in ours.
    EXPECT_LE (worst, 2);
}

TEST (PictureCache, EveryPictureDecodesAtAReducedStepWithWholeFrames)
{
    for (auto& entry : EditorImages::all)
    {
        // Frames come in any order: the last first, as a knob at the end of its travel asks.
        auto picture = PictureCache::getInstance()->get (entry, 0.375f);
        for (int frame = entry.frames; --frame >= 0;)
            ASSERT_TRUE (picture->ensureFrame (frame)) << entry.name << " frame " << frame;
        EXPECT_TRUE (picture->isComplete()) << entry.name;
        EXPECT_EQ (picture->frameWidth, (int) std::ceil (entry.width * 0.375f - 1.0e-3f)) << entry.name;
        EXPECT_EQ (picture->image.getHeight(), picture->frameHeight * entry.frames) << entry.name;
        EXPECT_FALSE (picture->image.getPixelAt (picture->frameWidth / 2, picture->frameHeight / 2).isTransparent()) << entry.name;
    }
}

TEST (PictureCache, MissingDataFailsAndDrawsNothing)
{
    static constexpr EditorImages::Entry missing { "missing", nullptr, "no_such_png", 10, 20, 2 };
    auto picture = PictureCache::getInstance()->get (missing, 1.0f);
    EXPECT_TRUE (picture->hasFailed());
    EXPECT_FALSE (picture->ensureFrame (1));

    ScaledPicture scaled (missing);
    juce::Component owner;
    juce::Image canvas (juce::Image::ARGB, 10, 10, true);
    juce::Graphics g (canvas);
    scaled.drawFrame (g, owner, { 0, 0, 10, 10 }, 1);
    EXPECT_TRUE (canvas.getPixelAt (5, 5).isTransparent());
}

TEST (PictureCache, AResizeKeepsDrawingTheOldFramesUntilTheNewOnesAreReady)
{
    ScaledPicture scaled (EditorImages::find ("tubeGlow"));
    juce::Component owner;
    juce::Image canvas (juce::Image::ARGB, 302, 438, true);

    {
        juce::Graphics g (canvas);
        g.addTransform (juce::AffineTransform::scale (0.35f));
        scaled.drawFrame (g, owner, { 0, 0, 302, 438 }, 10); // first drawing: waits for its frame
    }
    const auto small = scaled.getShownStep();
    EXPECT_NEAR (small, 0.375f, 0.01f);

    {
        juce::Graphics g (canvas);
        scaled.drawFrame (g, owner, { 0, 0, 302, 438 }, 63);
    }
    // Design size now: the small frames stand in (unless the whole strip was decoded meanwhile).
    const auto standIn = scaled.getShownStep();
    EXPECT_TRUE (standIn == small || standIn == 1.0f) << standIn;

    ASSERT_TRUE (PictureCache::getInstance()->waitUntilIdle (20000));
    {
        juce::Graphics g (canvas);
        scaled.drawFrame (g, owner, { 0, 0, 302, 438 }, 63);
    }
    EXPECT_EQ (scaled.getShownStep(), 1.0f);
}

//==============================================================================
namespace
{
    class PictureMemory : public ::testing::Test
    {
    protected:
        void SetUp() override { settingsFolder().deleteRecursively(); }

        // Bytes of decoded pictures once an editor of this width has painted on a display of
        // this scale and the background decoding is done.
        double decodedMegabytesAt (double ratio, float displayScale)
        {
            PictureCache::getInstance()->clear();
            GuipluginAudioProcessorEditor editor (processor);
            editor.setSize ((int) (ratio * EditorLayout::designWidth), (int) (ratio * EditorLayout::designHeight));
            juce::Image canvas (juce::Image::RGB, (int) (editor.getWidth() * displayScale), (int) (editor.getHeight() * displayScale), false);
            {
                juce::Graphics g (canvas);
                g.addTransform (juce::AffineTransform::scale (displayScale));
                editor.paintEntireComponent (g, true);
            }
            EXPECT_TRUE (PictureCache::getInstance()->waitUntilIdle (30000));
            return double (PictureCache::getInstance()->decodedBytes()) / megabytes;
        }

        GuipluginAudioProcessor processor;
    };
}

TEST_F (PictureMemory, PicturesAreDecodedAtTheSizeTheyAreShown)
{
    const auto atDefault = decodedMegabytesAt (EditorLayout::defaultRatio, 1.0f);
    const auto onHiDpi = decodedMegabytesAt (EditorLayout::defaultRatio, 2.0f);
    const auto atDesign = decodedMegabytesAt (1.0, 1.0f);

    EXPECT_LE (atDefault, 25.0);
    EXPECT_GT (atDefault, 5.0);
    // 0.35 on a display of scale 2 is drawn at 0.75 of the artwork: four times the pixels.
    EXPECT_NEAR (onHiDpi / atDefault, 4.0, 1.0);
    // At design size the big strips are decoded as the artwork is; the knobs and keys drawn
    // smaller than their artwork (Mix, the small knobs, the keys, Link) stay reduced.
    EXPECT_GT (atDesign, 100.0);
    EXPECT_LE (atDesign, 148.5);
}
