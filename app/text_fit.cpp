#include "app/text_fit.h"

namespace tovi {
namespace {

void Measure(cairo_t* cr, const std::string& utf8, int sizePx, bool bold, double& width,
             double& height) {
    PangoLayout* layout = NewTextLayout(cr, utf8, sizePx, bold);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    width = logical.width;
    height = logical.height;
    g_object_unref(layout);
}

}  // namespace

const char* TextFontFamily() {
    return "IPAMincho, IPA明朝, Noto Serif CJK JP, Source Han Serif JP, serif";
}

const char* BoldTextFontFamily() {
    // IPAMincho has no bold: a Mincho with a real bold face comes first, so
    // the lyric is not a smeared regular face.
    return "Noto Serif CJK JP, Source Han Serif JP, IPAMincho, IPA明朝, serif";
}

PangoLayout* NewTextLayout(cairo_t* cr, const std::string& utf8, int sizePx, bool bold) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font =
        pango_font_description_from_string(bold ? BoldTextFontFamily() : TextFontFamily());
    pango_font_description_set_absolute_size(font, sizePx * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, utf8.c_str(), -1);
    return layout;
}

int FitFontSize(cairo_t* cr, const Rect& box, const std::string& utf8, TextBounds& bounds,
                int maximumPx, bool bold) {
    // The largest size from the box's height down to the smallest that
    // fits. A line's width never shrinks as its size grows (each advance
    // is whole pixels), so halving finds the size trying each one would:
    // a dozen measures instead of hundreds on a big screen.
    double width = 0, height = 0;
    int size = box.height;
    Measure(cr, utf8, size, bold, width, height);
    if (width > box.width && size > kSmallestFontPx) {
        int fits = kSmallestFontPx, tooWide = size;  // `fits` is taken even when it does not
        while (tooWide - fits > 1) {
            const int middle = fits + (tooWide - fits) / 2;
            Measure(cr, utf8, middle, bold, width, height);
            if (width <= box.width)
                fits = middle;
            else
                tooWide = middle;
        }
        size = fits;
        Measure(cr, utf8, size, bold, width, height);
    }
    if (maximumPx != -1 && size > maximumPx) {
        size = maximumPx;
        Measure(cr, utf8, size, bold, width, height);
    }
    bounds = {static_cast<double>(box.x), static_cast<double>(box.y), width, height};
    if (width < box.width) bounds.x += (box.width - width) / 2;
    if (height < box.height) bounds.y += (box.height - height) / 2;
    return size;
}

}  // namespace tovi
