// Fitting one line of text into a box with Pango: the largest pixel size
// (from the box's height down to 5) whose line fits the box's width.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>

#include "app/layout.h"

namespace tovi {

struct TextBounds {
    double x = 0, y = 0, width = 0, height = 0;
};

// The family for all drawn text: IPAMincho, else any serif CJK font.
const char* TextFontFamily();
// The families for bold text, those with a real bold face first.
const char* BoldTextFontFamily();

// A layout of `utf8` at `sizePx`, regular or bold.
PangoLayout* NewTextLayout(cairo_t* cr, const std::string& utf8, int sizePx, bool bold);

// The size found; `bounds` is the measured line centred in `box` along
// each axis where it is smaller. `maximumPx` -1 means no maximum.
int FitFontSize(cairo_t* cr, const Rect& box, const std::string& utf8, TextBounds& bounds,
                int maximumPx, bool bold = false);

inline constexpr int kSmallestFontPx = 5;

}  // namespace tovi
