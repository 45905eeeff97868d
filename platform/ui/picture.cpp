/*
 * Decodes pictures from memory into cairo image surfaces and draws them at other sizes. A picture
 * that cannot be decoded becomes a 0 by 0 surface, and the size helpers report 0 for null, so both
 * scaling functions need just one size check to pass over either. ScaledCopy makes a new surface
 * to keep, while PaintScaled draws straight into a caller's context.
 */
#include "platform/ui/picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

namespace tovi::ui {

Surface NewSurface(int widthPx, int heightPx) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, widthPx, heightPx));
    // cairo reports failure through the status of the surface it returns, not by a null pointer,
    // so the status is turned into null here.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return surface;
}

Context NewContext(cairo_surface_t* surface) {
    return Context(cairo_create(surface));
}

Surface DecodePicture(const uint8_t* bytes, size_t size) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, bytes, size, nullptr) != FALSE;
    // The loader must be closed before its last reference goes, even after a failed write, so the
    // close stands first in the condition.
    ok = (gdk_pixbuf_loader_close(loader, nullptr) != FALSE) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    Surface surface;
    if (pixbuf) {
        surface = NewSurface(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
        if (surface) {
            Context cr = NewContext(surface.get());
            gdk_cairo_set_source_pixbuf(cr.get(), pixbuf, 0, 0);
            cairo_paint(cr.get());
        }
    }
    // The pixbuf belongs to the loader, so this waits until its pixels have been painted into the
    // surface.
    g_object_unref(loader);
    if (!surface) surface = NewSurface(0, 0);
    return surface;
}

int SurfaceWidth(cairo_surface_t* surface) {
    return surface ? cairo_image_surface_get_width(surface) : 0;
}

int SurfaceHeight(cairo_surface_t* surface) {
    return surface ? cairo_image_surface_get_height(surface) : 0;
}

Surface ScaledCopy(cairo_surface_t* picture, int widthPx, int heightPx, cairo_filter_t filter) {
    const int w = SurfaceWidth(picture), h = SurfaceHeight(picture);
    if (w <= 0 || h <= 0 || widthPx <= 0 || heightPx <= 0) return nullptr;
    Surface copy = NewSurface(widthPx, heightPx);
    if (!copy) return nullptr;
    Context cr = NewContext(copy.get());
    // The scale maps the whole picture onto the copy: 200 pixels wide into 100 gives a factor of
    // 0.5.
    cairo_scale(cr.get(), static_cast<double>(widthPx) / w, static_cast<double>(heightPx) / h);
    cairo_set_source_surface(cr.get(), picture, 0, 0);
    // Past the edge the picture's own border pixels, not transparency.
    cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), filter);
    // SOURCE replaces the target's pixels, alpha included, instead of blending over them.
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr.get());
    return copy;
}

void PaintScaled(cairo_t* cr, cairo_surface_t* picture, double x, double y, double widthPx,
                 double heightPx, double alpha) {
    const int w = SurfaceWidth(picture), h = SurfaceHeight(picture);
    if (w <= 0 || h <= 0 || widthPx <= 0 || heightPx <= 0) return;
    cairo_save(cr);
    // The clip is set in the caller's units, before the scaling. A 320 by 240 picture drawn 640 by
    // 480 at (10, 20) is scaled by 2, so its point (5, 5) lands at (20, 30).
    cairo_rectangle(cr, x, y, widthPx, heightPx);
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, widthPx / w, heightPx / h);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

}  // namespace tovi::ui
