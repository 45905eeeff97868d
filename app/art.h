// The window's own art, drawn with Cairo: the nine frame pieces and the
// play and stop button faces.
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

ui::Surface MakeFramePiece(FramePiece piece);

enum class ButtonFace { kPlay, kStop };
enum class ButtonState { kNormal, kPressed, kDisabled };

// 96 x 40, transparent outside the button's shape.
ui::Surface MakeButtonImage(ButtonFace face, ButtonState state);

}  // namespace tovi
