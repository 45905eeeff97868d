// The window's own art, drawn with Cairo: the nine frame pieces, the play
// and stop button faces, the volume buttons and the volume indicator. Each
// is drawn at `scale` times its standard size (the window's zoom), so that a
// big or HiDPI window shows it sharp; the sizes below are the standard ones.
#pragma once

#include "platform/ui/picture.h"

namespace tovi {

// Frame pieces, in the order corners top-left, top-right, bottom-left,
// bottom-right, edges top, bottom, left, right, then the centre.
enum FramePiece {
    kFrameTopLeft,
    kFrameTopRight,
    kFrameBottomLeft,
    kFrameBottomRight,
    kFrameTop,
    kFrameBottom,
    kFrameLeft,
    kFrameRight,
    kFrameCentre,
    kFramePieceCount
};

ui::Surface MakeFramePiece(FramePiece piece, double scale = 1);

enum class ButtonFace { kPlay, kStop };
enum class ButtonState { kNormal, kPressed, kDisabled };

// 96 x 40, transparent outside the button's shape.
ui::Surface MakeButtonImage(ButtonFace face, ButtonState state, double scale = 1);

enum class VolumeFace { kDown, kUp };

// 24 x 24: a speaker with a minus or a plus.
ui::Surface MakeVolumeButtonImage(VolumeFace face, ButtonState state, double scale = 1);

inline constexpr int kVolumeLevelCount = 4;
// 36 x 28: the indicator at level 0 (quietest) to kVolumeLevelCount - 1.
ui::Surface MakeVolumeLevelImage(int level, double scale = 1);

}  // namespace tovi
