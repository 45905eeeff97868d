// What the main window draws: the frame, the title page, the picture of the
// current lyric segment with its fades, and the lyric line with its wipe.
// All of it is composed off screen; the canvas only copies the surface.
#include <algorithm>
#include <cstring>

#include "app/art.h"
#include "app/interface_language.h"
#include "app/main_wnd.h"
#include "app/text_fit.h"
#include "record/sjis.h"
#include "song/song_object.h"
#include "voice/segment_info.h"

namespace tovi {
namespace {

// The save and restore keep the caller's source colour; the other helpers here rely on setting
// their own.
void FillBlack(cairo_t* cr, double x, double y, double w, double h) {
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
    cairo_restore(cr);
}

// A field that is filled to its last byte has no terminator, so strnlen bounds the read by the
// field's size.
std::string RecordText(const char* field, size_t size) {
    return SjisToUtf8Lossy(std::string_view(field, strnlen(field, size)));
}

// (x, y) is the top left corner of the text, not its baseline. The colour and the current point
// stay changed on `cr` afterwards.
void ShowText(cairo_t* cr, const std::string& utf8, int sizePx, bool bold, double x, double y,
              double r, double g, double b) {
    PangoLayout* layout = NewTextLayout(cr, utf8, sizePx, bold);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Characters, not bytes: the longest credit line decides the size.
size_t CharCount(const std::string& utf8) {
    return g_utf8_strlen(utf8.c_str(), -1);
}

}  // namespace

// Builds everything that depends on layout_, which must be set first. On failure some members are
// already replaced, so the caller has to restore a working layout and call it again. On success
// picture_ holds the title page, whatever it showed before.
bool CToviMainWnd::CreateSurfaces() {
    surface_ = ui::NewSurface(layout_.widthPx, layout_.heightPx);
    frame_ = MakeFrameImage();
    const Rect p = layout_.Picture();
    picture_ = ui::NewSurface(p.width, p.height);
    if (!surface_ || !frame_ || !picture_) return false;
    ui::Context cr = ui::NewContext(surface_.get());
    DrawBackground(cr.get());
    DrawTitlePage();
    return true;
}

ui::Surface CToviMainWnd::MakeFrameImage() {
    // The nine pieces at the zoom frame the whole drawing area, however
    // wide; the picture area sits in it where the layout puts it.
    const Rect s{0, 0, layout_.widthPx, layout_.heightPx};
    ui::Surface frame = ui::NewSurface(s.width, s.height);
    if (!frame) return nullptr;
    ui::Surface pieces[kFramePieceCount];
    for (int i = 0; i < kFramePieceCount; ++i) {
        pieces[i] = MakeFramePiece(static_cast<FramePiece>(i), layout_.zoom);
        if (!pieces[i]) return nullptr;
    }
    ui::Context c = ui::NewContext(frame.get());
    cairo_t* cr = c.get();
    auto w = [&](FramePiece p) { return ui::SurfaceWidth(pieces[p].get()); };
    auto h = [&](FramePiece p) { return ui::SurfaceHeight(pieces[p].get()); };
    // The translation puts the pattern's origin at the strip's corner, so each strip starts with a
    // whole piece. In a window too small for its corners the strip's length drops to zero or below
    // and it is skipped.
    auto tile = [&](FramePiece p, double x, double y, double width, double height) {
        if (width <= 0 || height <= 0) return;
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(pieces[p].get());
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        cairo_set_source(cr, pattern);
        cairo_rectangle(cr, 0, 0, width, height);
        cairo_fill(cr);
        cairo_pattern_destroy(pattern);
        cairo_restore(cr);
    };
    // The order matters: the centre fills everything, the edges cover its rim, and the corners go
    // on last. With s.width 800 and corners 24 wide, the top edge starts at 24 and is 752 long.
    tile(kFrameCentre, 0, 0, s.width, s.height);
    tile(kFrameTop, w(kFrameTopLeft), 0, s.width - w(kFrameTopLeft) - w(kFrameTopRight),
         h(kFrameTop));
    tile(kFrameBottom, w(kFrameBottomLeft), s.height - h(kFrameBottom),
         s.width - w(kFrameBottomLeft) - w(kFrameBottomRight), h(kFrameBottom));
    tile(kFrameLeft, 0, h(kFrameTopLeft), w(kFrameLeft),
         s.height - h(kFrameTopLeft) - h(kFrameBottomLeft));
    tile(kFrameRight, s.width - w(kFrameRight), h(kFrameTopRight), w(kFrameRight),
         s.height - h(kFrameTopRight) - h(kFrameBottomRight));
    tile(kFrameTopLeft, 0, 0, w(kFrameTopLeft), h(kFrameTopLeft));
    tile(kFrameTopRight, s.width - w(kFrameTopRight), 0, w(kFrameTopRight), h(kFrameTopRight));
    tile(kFrameBottomLeft, 0, s.height - h(kFrameBottomLeft), w(kFrameBottomLeft),
         h(kFrameBottomLeft));
    tile(kFrameBottomRight, s.width - w(kFrameBottomRight), s.height - h(kFrameBottomRight),
         w(kFrameBottomRight), h(kFrameBottomRight));
    const Rect p = layout_.Picture();
    FillBlack(cr, p.x, p.y, p.width, p.height);
    return frame;
}

void CToviMainWnd::DrawBackground(cairo_t* cr) {
    cairo_save(cr);
    cairo_set_source_surface(cr, frame_.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Draws in picture_'s own coordinates, from (0, 0). The flag lets OnSize tell whether the title
// page or a segment's picture has to come back after a resize.
void CToviMainWnd::DrawTitlePage() {
    ui::Context cr = ui::NewContext(picture_.get());
    DrawSongInfo(cr.get(),
                 {0, 0, ui::SurfaceWidth(picture_.get()), ui::SurfaceHeight(picture_.get())},
                 song_.get());
    titleShown_ = true;
}

// Without images it returns before clearing titleShown_, so the title page stays up and is still
// known to be there.
void CToviMainWnd::DrawPictureFrame() {
    if (!images_ || !picture_) return;
    ui::Context cr = ui::NewContext(picture_.get());
    images_->DrawFrame(cr.get(), imageIndex_, 0, 0, ui::SurfaceWidth(picture_.get()),
                       ui::SurfaceHeight(picture_.get()), fade_);
    titleShown_ = false;
}

// The black fill comes before the test for a song, so a null song leaves an empty black page.
void CToviMainWnd::DrawSongInfo(cairo_t* cr, const Rect& r, const CUSongDataX* song) {
    FillBlack(cr, r.x, r.y, r.width, r.height);
    if (!song) return;
    const USongData& record = song->GetRecord();
    const Rect title = TitleBox(r);
    TextBounds titleBounds;
    const std::string titleText = RecordText(record.title, sizeof record.title);
    const int titleSize =
        FitFontSize(cr, title, titleText, titleBounds, static_cast<int>(0.2 * title.height));
    ShowText(cr, titleText, titleSize, false, titleBounds.x, titleBounds.y, 1, 1, 1);

    const std::string lines[3] = {
        Tr("作詞：") + RecordText(record.lyricist, sizeof record.lyricist),
        Tr("作曲：") + RecordText(record.composer, sizeof record.composer),
        Tr("唄　：") + RecordText(record.singer, sizeof record.singer),
    };
    // The credits begin a fifth of the title's height below it and share the rest in three rows: a
    // title at y = 40 and 50 high, with the bottom at 220, gives y = 100 and rows of 40. With no
    // room left only the title is shown.
    const int y = static_cast<int>(titleBounds.y + 1.2 * titleBounds.height);
    const int lineHeight = (r.Bottom() - y) / 3;
    if (lineHeight <= 0) return;
    size_t longest = 0;
    for (size_t i = 1; i < 3; ++i)
        if (CharCount(lines[i]) > CharCount(lines[longest])) longest = i;
    // Only the first row is measured, in the right half of the title box. Its size and x serve all
    // three lines, so they share a left edge and the longest decides for the others.
    const Rect credits{title.x + title.width / 2, y, title.width / 2, lineHeight};
    TextBounds creditBounds;
    const int creditSize = FitFontSize(cr, credits, lines[longest], creditBounds, -1);
    for (int i = 0; i < 3; ++i)
        ShowText(cr, lines[i], creditSize, false, creditBounds.x, y + i * lineHeight, 1, 1, 1);
}

// Composes the band off screen in two versions, `plain` with white words and `sung` with yellow
// ones, then copies the sung part over the plain one up to the wipe's position. `r` is where the
// picture lies on `target`. picture_ is only read, so each call starts from a background without
// words.
void CToviMainWnd::DrawLyric(cairo_t* target, const Rect& r, const LyricCue& cue) {
    const bool big = layout_.big;
    const Rect band = ScreenLyricBand(layout_, r);
    const BigBandBoxes boxes = BigBandLayout(band);
    ui::Surface plain = ui::NewSurface(band.width, band.height);
    ui::Surface sung = ui::NewSurface(band.width, band.height);
    if (!plain || !sung) return;
    ui::Context a = ui::NewContext(plain.get());
    // Shifts the picture so that the part behind the band lands at (0, 0): with r at (16, 16) and
    // the band at (16, 184) the offset is (0, -168).
    cairo_set_source_surface(a.get(), picture_.get(), -(band.x - r.x), -(band.y - r.y));
    cairo_paint(a.get());
    // The copy is taken before any words are drawn, so both versions have the same background and
    // differ only in the text.
    ui::Context b = ui::NewContext(sung.get());
    cairo_set_source_surface(b.get(), plain.get(), 0, 0);
    cairo_paint(b.get());

    // The outline grows with the text, so that a big line keeps its weight.
    const int px = layout_.Scale(1);
    // The offsets go left, up and down but never right, so the black edge lies on the left side of
    // the strokes. It has to be drawn before the text it surrounds.
    static constexpr int kShadow[5][2] = {{-1, -1}, {0, -1}, {-1, 0}, {-1, 1}, {0, 1}};
    auto outline = [&](cairo_t* cr, const std::string& text, int size, const TextBounds& at) {
        for (const auto& d : kShadow)
            ShowText(cr, text, size, true, at.x + d[0] * px, at.y + d[1] * px, 0, 0, 0);
    };
    const std::string text = SjisToUtf8Lossy(cue.text);
    TextBounds bounds;
    if (!text.empty()) {
        Rect box;
        if (big) {
            box = boxes.line;
        } else {
            // The line gets the middle half of the band: a height of 56 gives o = 28, so the box
            // starts at 14 and is 28 high.
            const int o = static_cast<int>(0.5 * band.height);
            box = {0, o / 2, band.width, band.height - o};
        }
        // These bounds are used again for the yellow text, the wipe and the countdown dots;
        // measuring again for any of them could break their alignment.
        const int size = FitFontSize(a.get(), box, text, bounds, -1, true);
        outline(a.get(), text, size, bounds);
        ShowText(a.get(), text, size, true, bounds.x, bounds.y, 1, 1, 1);
        if (cue.percent != 0) {
            outline(b.get(), text, size, bounds);
            ShowText(b.get(), text, size, true, bounds.x, bounds.y, 1, 1, 0);
            const int wipe = static_cast<int>(cue.percent * bounds.width * 0.01);
            cairo_save(a.get());
            cairo_rectangle(a.get(), bounds.x, bounds.y, wipe, bounds.height);
            cairo_clip(a.get());
            // SOURCE replaces the pixels instead of blending, so no white edge of the plain text
            // shows through the yellow. The restore then lifts both clip and operator, which the
            // preview and the dots drawn on this context must not inherit.
            cairo_set_operator(a.get(), CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(a.get(), sung.get(), 0, 0);
            cairo_paint(a.get());
            cairo_restore(a.get());
        }
    }
    if (big) {
        const std::string preview = SjisToUtf8Lossy(cue.previewText);
        if (!preview.empty()) {
            TextBounds at;
            const int size = FitFontSize(a.get(), boxes.preview, preview, at, -1, true);
            outline(a.get(), preview, size, at);
            ShowText(a.get(), preview, size, true, at.x, at.y, 0.68, 0.68, 0.68);
        }
        // The dots stand over the line that is due, so they need its bounds, which are only filled
        // when there is text.
        if (cue.countdownBeats > 0 && !text.empty()) {
            // One dot a beat, the last to go nearest the line's first word.
            const double d = boxes.dotDiameter, y = boxes.dotCentreY;
            cairo_t* cr = a.get();
            cairo_save(cr);
            for (int i = 0; i < cue.countdownBeats; ++i) {
                // Without a new sub-path cairo would join each circle to the one before with a
                // line.
                cairo_new_sub_path(cr);
                // With d = 10 the centres lie 5, 21 and 37 to the right of the text's left edge.
                // Fewer beats drop dots from the right end.
                cairo_arc(cr, bounds.x + d / 2 + i * 1.6 * d, y, d / 2, 0, 2 * G_PI);
            }
            cairo_set_source_rgb(cr, 1, 1, 0);
            // Keeps the path, so that the same circles can be stroked in black.
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_set_line_width(cr, px);
            cairo_stroke(cr);
            cairo_restore(cr);
        }
    }
    cairo_save(target);
    cairo_set_source_surface(target, plain.get(), band.x, band.y);
    cairo_paint(target);
    cairo_restore(target);
}

// Redraws the controls into surface_ and queues just their areas. A button's rectangle is in
// standard coordinates: ToDevice gives the pixels to draw on, ToCanvas the area to invalidate.
void CToviMainWnd::DrawButtons() {
    if (!surface_ || !frame_) return;
    ui::Context cr = ui::NewContext(surface_.get());
    for (const BitmapButton* button : std::initializer_list<const BitmapButton*>{
             &play_, &stop_, &volumeDown_, &volumeLevel_, &volumeUp_}) {
        const Rect rect = layout_.ToDevice(button->GetRect());
        cairo_save(cr.get());
        // The frame is put back under the button first, which wipes out its former face and focus
        // ring; the clip keeps the rest of the surface as it is.
        cairo_rectangle(cr.get(), rect.x, rect.y, rect.width, rect.height);
        cairo_clip(cr.get());
        cairo_set_source_surface(cr.get(), frame_.get(), 0, 0);
        cairo_paint(cr.get());
        cairo_restore(cr.get());
        button->DrawItemAt(cr.get(), rect);
        if (button == focused_) {
            // The ring is drawn in the buttons' own coordinates.
            cairo_save(cr.get());
            cairo_translate(cr.get(), layout_.originXPx, layout_.originYPx);
            cairo_scale(cr.get(), layout_.zoom, layout_.zoom);
            DrawFocus(cr.get());
            cairo_restore(cr.get());
        }
        const Rect area = layout_.ToCanvas(rect);
        InvalidateRect(area.x, area.y, area.width, area.height);
    }
}

// Gives an empty cue when no segment is current, which makes DrawLyric show the bare picture.
LyricCue CToviMainWnd::CurrentCue() {
    LyricCue cue;
    if (!segment_) return cue;
    const int nowMs = static_cast<int>(GetPlayTime());
    const CEchoVocalGenerator* voice = song_ ? song_->GetVocalGenerator() : nullptr;
    // The index is used only while it still names the current segment in the song's list.
    // Otherwise the cue is made from the segment alone, without preview or countdown.
    if (voice && segmentIndex_ >= 0 && segmentIndex_ < voice->GetSegments().GetCount() &&
        voice->GetSegments().GetAt(segmentIndex_) == segment_.get()) {
        const int tempo =
            PerformedTempo(song_->GetRecord().tempo, song_->GetPerformance().tempoPercent);
        return CueLyrics(voice->GetSegments(), segmentIndex_, nowMs, BeatMs(tempo), layout_.big);
    }
    cue.text = segment_->text;
    cue.percent = LyricPercent(nowMs, segment_->displayStartMs, segment_->displayEndMs);
    return cue;
}

// Puts the picture and the current lyric on surface_ and queues the area; the canvas changes only
// when OnPaint runs.
void CToviMainWnd::RefreshScreen(bool immediate) {
    if (!surface_ || !picture_) return;
    ui::Context cr = ui::NewContext(surface_.get());
    const Rect p = layout_.Picture();
    // Painting the whole picture first removes the lyric line of the previous call.
    cairo_set_source_surface(cr.get(), picture_.get(), p.x, p.y);
    cairo_paint(cr.get());
    DrawLyric(cr.get(), p, CurrentCue());
    (void)immediate;  // GTK draws on its own frame clock; both cases queue the area
    const Rect c = layout_.ToCanvas(layout_.ToDevice(ContentRect()));
    InvalidateRect(c.x, c.y, c.width, c.height);
}

intptr_t CToviMainWnd::OnPaint(cairo_t* cr) {
    if (!surface_) return -1;
    // The surface is in device pixels: one of its pixels to one of the screen's.
    cairo_save(cr);
    // With a scale factor of 2 the canvas counts in units of two pixels, so the surface is drawn
    // at half size to match pixel for pixel.
    if (layout_.scaleFactor != 1)
        cairo_scale(cr, 1.0 / layout_.scaleFactor, 1.0 / layout_.scaleFactor);
    cairo_set_source_surface(cr, surface_.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return 0;
}

// Rebuilds everything for a new canvas size. Nothing happens when the layout comes out the same or
// before the first surfaces exist.
void CToviMainWnd::OnSize(int width, int height) {
    const ScreenLayout next = LayOutScreen(width, height, GetScaleFactor());
    if (next == layout_ || !surface_) return;
    const ScreenLayout previous = layout_;
    layout_ = next;
    // Must be read before CreateSurfaces, which draws the title page and so sets titleShown_ to
    // true.
    const bool title = titleShown_;
    if (!CreateSurfaces()) {
        // Too big to allocate: the size it had goes on serving.
        layout_ = previous;
        CreateSurfaces();
    }
    if (!title) DrawPictureFrame();
    // The button images have to be made at the new zoom before DrawButtons puts them on the new
    // surface.
    ScaleControls();
    RefreshScreen(true);
    DrawButtons();
    Invalidate();
}

// Makes the controls' images anew at layout_.zoom, so it has to follow each change of the layout.
// It draws nothing itself.
void CToviMainWnd::ScaleControls() {
    const double zoom = layout_.zoom;
    auto images = [zoom](BitmapButton& button, auto make, auto face) {
        button.SetImages(make(face, ButtonState::kNormal, zoom),
                         make(face, ButtonState::kPressed, zoom),
                         make(face, ButtonState::kDisabled, zoom));
    };
    images(play_, MakeButtonImage, ButtonFace::kPlay);
    images(stop_, MakeButtonImage, ButtonFace::kStop);
    images(volumeDown_, MakeVolumeButtonImage, VolumeFace::kDown);
    images(volumeUp_, MakeVolumeButtonImage, VolumeFace::kUp);
    std::vector<ui::Surface> levels;
    // The images are added in order, so an image's place in the list is its level.
    for (int i = 0; i < kVolumeLevelCount; ++i) levels.push_back(MakeVolumeLevelImage(i, zoom));
    volumeLevel_.LoadLevelImages(std::move(levels));
}

// Rewinds segmentIndex_ even when there is no segment to return.
CSegmentInfo* CToviMainWnd::FirstSegment() {
    segmentIndex_ = 0;
    const CEchoVocalGenerator* voice = song_ ? song_->GetVocalGenerator() : nullptr;
    if (!voice || voice->GetSegments().GetCount() == 0) return nullptr;
    return voice->GetSegments().GetAt(0);
}

// The index moves only when a next segment exists. At the end it stays on the last one, and
// further calls return null again.
CSegmentInfo* CToviMainWnd::NextSegment() {
    const CEchoVocalGenerator* voice = song_ ? song_->GetVocalGenerator() : nullptr;
    if (!voice || segmentIndex_ + 1 >= voice->GetSegments().GetCount()) return nullptr;
    return voice->GetSegments().GetAt(++segmentIndex_);
}

// Null ends the sequence: the picture and the surface stay as they are, and OnTimer does nothing
// from then on.
void CToviMainWnd::SetCurrentSegment(CSegmentInfo* segment) {
    segment_.reset(segment);
    if (!segment_ || !images_ || !picture_) return;
    if (segment_->kind == kSegmentPhrase) {
        // With three images, successive phrases show 0, 1, 2, then 0 again. Another kind of
        // segment sets -1, so the next phrase starts at image 0.
        ++imageIndex_;
        if (imageIndex_ >= images_->GetCount()) imageIndex_ = 0;
    } else {
        imageIndex_ = -1;
    }
    // The fade in works by doubling, so it cannot start from 0: from 0.1 it goes 0.2, 0.4, 0.8 and
    // then 1.
    fade_ = 0.1;
    DrawPictureFrame();
    RefreshScreen(true);
}

// Moves the display along with the play time. Each tick advances at most one segment, so after a
// jump forward several ticks pass before the display catches up.
void CToviMainWnd::OnTimer(uintptr_t) {
    if (!segment_) return;
    const int nowMs = static_cast<int>(GetPlayTime());
    // Strictly less: a tick at exactly endMs still belongs to this segment and lets NextFadeLevel
    // bring the picture to 0.
    if (segment_->endMs < nowMs) {
        SetCurrentSegment(NextSegment());
        return;
    }
    const double oldFade = fade_;
    fade_ = NextFadeLevel(fade_, nowMs, segment_->startMs, segment_->endMs, segment_->kind);
    // The picture is redrawn only when its opacity changed, while the lyric is composed on each
    // tick because the wipe moves with the time.
    if (fade_ != oldFade && images_) DrawPictureFrame();
    // One composition serves both the picture and the wipe.
    RefreshScreen(true);
}

}  // namespace tovi
