// The lyric band: the bottom quarter of every picture, where the viewer
// writes the lyric in white with a thin black outline. Every picture is
// kept dark enough there for white text at a contrast of at least
// kMinimumLyricContrast, pixel by pixel and on every layer, so any
// composition of the layers the viewer makes (a picture over its base, a
// fade between them) keeps it too.
#pragma once

#include <cairo.h>

namespace tovi::imagekit {

inline constexpr double kMinimumLyricContrast = 4.5;

// Darkens what is too light in the band (and softly in the rows above it,
// so no edge shows), keeping each pixel's hue and alpha.
void KeepLyricBandDark(cairo_surface_t* picture);

// The contrast of white text against the band's lightest pixel (WCAG
// relative luminance); 21 for a band that is black or empty.
double LyricBandContrast(cairo_surface_t* picture);

}  // namespace tovi::imagekit
