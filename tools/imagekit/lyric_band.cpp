/*
 * Limits and measures how light the bottom quarter of a picture is, working directly on cairo's
 * pixel memory. Both public functions unpack a pixel to linear light, because only there is
 * luminance a weighted sum of the channels. One scales pixels over the limit and packs them back,
 * the other keeps the lightest one found and turns it into a contrast with white. Alpha is divided
 * out first and fully transparent pixels are skipped.
 */
#include "tools/imagekit/lyric_band.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tools/imagekit/scene_painter.h"

namespace tovi::imagekit {
namespace {

constexpr int kBandTopPx = kPictureHeightPx - kPictureHeightPx / 4;
constexpr int kRampPx = 16;
// A little above the minimum, for the rounding back to 8 bits.
constexpr double kTargetContrast = kMinimumLyricContrast + 0.15;
// The contrast formula solved for the darker side: 1.05 / 4.65 - 0.05 is about 0.176, the lightest
// background white text may stand on.
constexpr double kBandLuminance = 1.05 / kTargetContrast - 0.05;

double ToLinear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double ToEncoded(double c) {
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

struct Linear {
    double r, g, b;
    double Luminance() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
};

// The pixel's own colour (not premultiplied), linear; false when transparent.
bool Unpack(uint32_t argb, bool opaque, Linear& out, double& alpha) {
    // In RGB24 cairo leaves the top byte unused, so it may hold anything and must not be read as
    // alpha.
    const uint32_t a = opaque ? 0xFF : argb >> 24;
    if (a == 0) return false;
    alpha = a / 255.0;
    auto channel = [&](int shift) {
        // A channel stored larger than its alpha would come out above 1, so 130 at alpha 128 is
        // capped to 1.0.
        return ToLinear(std::min(1.0, ((argb >> shift) & 0xFF) / 255.0 / alpha));
    };
    out = {channel(16), channel(8), channel(0)};
    return true;
}

uint32_t Pack(const Linear& c, double alpha, uint32_t argb) {
    // Rounded down, so the stored pixel is never lighter than the limit.
    auto channel = [&](double linear) {
        return static_cast<uint32_t>(std::floor(ToEncoded(linear) * alpha * 255.0));
    };
    return (alpha >= 1 ? 0xFF000000u : (argb & 0xFF000000u)) | (channel(c.r) << 16) |
           (channel(c.g) << 8) | channel(c.b);
}

// Goes from 1.0 (no darkening) at the top of the ramp to the band's limit; halfway, 8 rows above
// the band, it is about 0.588. Rows above the ramp must not be passed, as t would turn negative.
double LuminanceLimit(int y) {
    if (y >= kBandTopPx) return kBandLuminance;
    const double t = static_cast<double>(y - (kBandTopPx - kRampPx)) / kRampPx;
    return 1.0 + (kBandLuminance - 1.0) * t;
}

}  // namespace

void KeepLyricBandDark(cairo_surface_t* picture) {
    cairo_surface_flush(picture);
    uint8_t* data = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    const int width = cairo_image_surface_get_width(picture);
    const int height = cairo_image_surface_get_height(picture);
    const bool opaque = cairo_image_surface_get_format(picture) == CAIRO_FORMAT_RGB24;
    for (int y = std::max(0, kBandTopPx - kRampPx); y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        const double limit = LuminanceLimit(y);
        for (int x = 0; x < width; ++x) {
            Linear c{};
            double alpha = 0;
            if (!Unpack(row[x], opaque, c, alpha)) continue;
            const double l = c.Luminance();
            if (l <= limit) continue;
            // Multiplying all three linear channels by one factor multiplies the luminance by it
            // too, which puts the pixel exactly on the limit before rounding.
            const double scale = limit / l;
            row[x] = Pack({c.r * scale, c.g * scale, c.b * scale}, alpha, row[x]);
        }
    }
    cairo_surface_mark_dirty(picture);
}

double LyricBandContrast(cairo_surface_t* picture) {
    cairo_surface_flush(picture);
    const uint8_t* data = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    const int width = cairo_image_surface_get_width(picture);
    const int height = cairo_image_surface_get_height(picture);
    const bool opaque = cairo_image_surface_get_format(picture) == CAIRO_FORMAT_RGB24;
    double lightest = 0;
    for (int y = kBandTopPx; y < height; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            Linear c{};
            double alpha = 0;
            if (Unpack(row[x], opaque, c, alpha)) lightest = std::max(lightest, c.Luminance());
        }
    }
    return 1.05 / (lightest + 0.05);
}

}  // namespace tovi::imagekit
