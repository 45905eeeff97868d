// Pictures as Cairo ARGB32 surfaces: decoding bytes, blank surfaces.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tovi::ui {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct CairoDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Context = std::unique_ptr<cairo_t, CairoDeleter>;

// A transparent ARGB32 surface, or null when it cannot be made.
Surface NewSurface(int widthPx, int heightPx);
Context NewContext(cairo_surface_t* surface);

// Decodes PNG, JPEG or any format GdkPixbuf knows. Bytes that are not a
// picture give a 0 x 0 surface (drawn as nothing), never null.
Surface DecodePicture(const uint8_t* bytes, size_t size);

int SurfaceWidth(cairo_surface_t* surface);
int SurfaceHeight(cairo_surface_t* surface);

// `picture` scaled to `widthPx` × `heightPx` with `filter`; null when the
// copy cannot be made.
Surface ScaledCopy(cairo_surface_t* picture, int widthPx, int heightPx, cairo_filter_t filter);

// Draws the whole of `picture` scaled into the rectangle, at `alpha`.
void PaintScaled(cairo_t* cr, cairo_surface_t* picture, double x, double y, double widthPx,
                 double heightPx, double alpha = 1.0);

}  // namespace tovi::ui
