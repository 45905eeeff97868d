/*
 * Tests how the lyric band at the bottom of a picture is measured and darkened, using surfaces
 * filled with one flat colour. Layers too light for white text are darkened, then checked by pixel
 * above and inside the band. Two darkened layers are also composed at several fades and measured
 * again, as passing singly must carry over to the mix.
 */
#include "tools/imagekit/lyric_band.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "tools/imagekit/scene_painter.h"

namespace tovi::imagekit {
namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

Surface Filled(double r, double g, double b, double a) {
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPictureWidthPx, kPictureHeightPx));
    cairo_t* cr = cairo_create(s.get());
    cairo_set_source_rgba(cr, r, g, b, a);
    cairo_paint(cr);
    cairo_destroy(cr);
    return s;
}

// Pixels are native 32-bit words with alpha on top and colour premultiplied: half-transparent
// white reads as about 0x80808080. The flush must come before direct access, and the stride counts
// bytes, so the cast follows the row offset.
uint32_t PixelAt(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const uint8_t* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const uint32_t*>(row)[x];
}

TEST(LyricBand, TheLightestLayersComeDownToTheContrastAndKeepTheirHue) {
    struct Case {
        const char* what;
        double r, g, b, a;
    };
    for (const Case& c : {Case{"white", 1, 1, 1, 1}, Case{"pale yellow", 1, 0.95, 0.6, 1},
                          Case{"half-transparent white", 1, 1, 1, 0.5}}) {
        Surface s = Filled(c.r, c.g, c.b, c.a);
        // Half-transparent white must measure this low too, so transparency may not count as
        // darkness.
        EXPECT_LT(LyricBandContrast(s.get()), 1.5) << c.what;
        KeepLyricBandDark(s.get());
        EXPECT_GE(LyricBandContrast(s.get()), kMinimumLyricContrast) << c.what;
        const uint32_t top = PixelAt(s.get(), 5, 10);
        const uint32_t band = PixelAt(s.get(), 5, kPictureHeightPx - 5);
        EXPECT_EQ(top, PixelAt(Filled(c.r, c.g, c.b, c.a).get(), 5, 10))
            << c.what << ": above the band nothing changes";
        EXPECT_EQ(band >> 24, top >> 24) << c.what << ": alpha is kept";
        const int red = (band >> 16) & 0xFF, green = (band >> 8) & 0xFF, blue = band & 0xFF;
        // Of the three cases only pale yellow has less blue than red.
        if (c.b < c.r) {
            EXPECT_GT(red, blue + 10) << c.what << ": still yellow";
        }
        EXPECT_GT(red, 20) << c.what << ": darkened, not blacked out";
    }
    Surface dark = Filled(0.1, 0.1, 0.2, 1);
    const uint32_t before = PixelAt(dark.get(), 5, kPictureHeightPx - 5);
    KeepLyricBandDark(dark.get());
    EXPECT_EQ(PixelAt(dark.get(), 5, kPictureHeightPx - 5), before) << "dark enough is left alone";
}

TEST(LyricBand, AnyCompositionOfDarkenedLayersStaysDarkEnough) {
    // A light picture half-covering a light base, and a fade between them:
    // what the viewer composes from two layers that each pass.
    Surface base = Filled(0.9, 0.95, 1, 1);
    Surface over = Filled(1, 0.8, 0.3, 0.6);
    KeepLyricBandDark(base.get());
    KeepLyricBandDark(over.get());
    for (const double fade : {1.0, 0.5, 0.25}) {
        Surface shown = Filled(0, 0, 0, 0);
        cairo_t* cr = cairo_create(shown.get());
        cairo_set_source_surface(cr, base.get(), 0, 0);
        cairo_paint(cr);
        cairo_set_source_surface(cr, over.get(), 0, 0);
        // The fade multiplies the layer's own alpha of 0.6, so it covers the base by 0.6, 0.3 and
        // 0.15 in turn.
        cairo_paint_with_alpha(cr, fade);
        cairo_destroy(cr);
        // Channels of 8 bits round at each step, and the 0.05 leaves room for that.
        EXPECT_GE(LyricBandContrast(shown.get()), kMinimumLyricContrast - 0.05) << fade;
    }
}

}  // namespace
}  // namespace tovi::imagekit
