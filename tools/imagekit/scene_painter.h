// Procedural enka scenery, drawn with Cairo: skies, water, mountains,
// stations, lanterns, rain, blossoms and leaves. Every picture comes from a
// seed name alone, so the kit is the same bytes on every build.
#pragma once

#include <cairo.h>

#include <string>

namespace tovi::imagekit {

// The size the main window draws a picture at (its picture area), so
// pictures show pixel for pixel.
inline constexpr int kPictureWidthPx = 320;
inline constexpr int kPictureHeightPx = 224;

enum class PictureRole {
    Background,      // opaque sky and distance: the base of "_a" pictures
    Stage,           // opaque full scene: the base of "_b" pictures and of the pauses
    OverBackground,  // "_a": foreground layer, transparent where the sky shows through
    OverStage,       // "_b": framing layer (branches, snow, rain, lights), mostly transparent
};

enum class SceneKind {
    HarbourNight,
    SnowyStation,
    MountainPass,
    LanternAlley,
    RainStreet,
    SunsetSea,
    MoonWater,
    CherryBlossom,
    AutumnLeaves,
    Festival,
};
inline constexpr int kSceneKindCount = 10;

// The scene a folder or background name shows.
SceneKind SceneKindFor(const std::string& name);

// A new ARGB32 surface of kPictureWidthPx x kPictureHeightPx holding the
// picture; `kindName` chooses the scene, `seedName` its variation. The
// caller destroys the surface. Never null; check cairo_surface_status.
cairo_surface_t* PaintPicture(PictureRole role, const std::string& kindName,
                              const std::string& seedName);

}  // namespace tovi::imagekit
