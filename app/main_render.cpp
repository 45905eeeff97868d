// What the main window draws: the frame, the title page, the picture of the
// current lyric segment with its fades, and the lyric line with its wipe.
// All of it is composed off screen; the canvas only copies the surface.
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

void FillBlack(cairo_t* cr, double x, double y, double w, double h) {
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
    cairo_restore(cr);
}

std::string RecordText(const char* field, size_t size) {
    return SjisToUtf8Lossy(std::string_view(field, strnlen(field, size)));
}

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

bool CToviMainWnd::CreateSurfaces() {
    const Rect s = SurfaceRect();
    surface_ = ui::NewSurface(s.width, s.height);
    frame_ = MakeFrameImage();
    picture_ = ui::NewSurface(kPictureArea.width, kPictureArea.height);
    if (!surface_ || !frame_ || !picture_) return false;
    ui::Context cr = ui::NewContext(surface_.get());
    DrawBackground(cr.get());
    DrawTitlePage();
    return true;
}

ui::Surface CToviMainWnd::MakeFrameImage() {
    const Rect s = SurfaceRect();
    ui::Surface frame = ui::NewSurface(s.width, s.height);
    if (!frame) return nullptr;
    ui::Surface pieces[kFramePieceCount];
    for (int i = 0; i < kFramePieceCount; ++i) {
        pieces[i] = MakeFramePiece(static_cast<FramePiece>(i));
        if (!pieces[i]) return nullptr;
    }
    ui::Context c = ui::NewContext(frame.get());
    cairo_t* cr = c.get();
    auto w = [&](FramePiece p) { return ui::SurfaceWidth(pieces[p].get()); };
    auto h = [&](FramePiece p) { return ui::SurfaceHeight(pieces[p].get()); };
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
    FillBlack(cr, kPictureArea.x, kPictureArea.y, kPictureArea.width, kPictureArea.height);
    return frame;
}

void CToviMainWnd::DrawBackground(cairo_t* cr) {
    cairo_save(cr);
    cairo_set_source_surface(cr, frame_.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

void CToviMainWnd::DrawTitlePage() {
    ui::Context cr = ui::NewContext(picture_.get());
    DrawSongInfo(cr.get(), {0, 0, kPictureArea.width, kPictureArea.height}, song_.get());
}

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
    const int y = static_cast<int>(titleBounds.y + 1.2 * titleBounds.height);
    const int lineHeight = (r.Bottom() - y) / 3;
    if (lineHeight <= 0) return;
    size_t longest = 0;
    for (size_t i = 1; i < 3; ++i)
        if (CharCount(lines[i]) > CharCount(lines[longest])) longest = i;
    const Rect credits{title.x + title.width / 2, y, title.width / 2, lineHeight};
    TextBounds creditBounds;
    const int creditSize = FitFontSize(cr, credits, lines[longest], creditBounds, -1);
    for (int i = 0; i < 3; ++i)
        ShowText(cr, lines[i], creditSize, false, creditBounds.x, y + i * lineHeight, 1, 1, 1);
}

void CToviMainWnd::DrawLyric(cairo_t* target, const Rect& r, const std::string& sjisText,
                             int percent) {
    const Rect band = LyricBand(r);
    ui::Surface plain = ui::NewSurface(band.width, band.height);
    ui::Surface sung = ui::NewSurface(band.width, band.height);
    if (!plain || !sung) return;
    ui::Context a = ui::NewContext(plain.get());
    cairo_set_source_surface(a.get(), picture_.get(), -(band.x - r.x), -(band.y - r.y));
    cairo_paint(a.get());
    ui::Context b = ui::NewContext(sung.get());
    cairo_set_source_surface(b.get(), plain.get(), 0, 0);
    cairo_paint(b.get());

    const std::string text = SjisToUtf8Lossy(sjisText);
    if (!text.empty()) {
        const int o = static_cast<int>(0.5 * band.height);
        const Rect box{0, o / 2, band.width, band.height - o};
        TextBounds bounds;
        const int size = FitFontSize(a.get(), box, text, bounds, -1, true);
        static constexpr int kShadow[5][2] = {{-1, -1}, {0, -1}, {-1, 0}, {-1, 1}, {0, 1}};
        auto outline = [&](cairo_t* cr) {
            for (const auto& d : kShadow)
                ShowText(cr, text, size, true, bounds.x + d[0], bounds.y + d[1], 0, 0, 0);
        };
        outline(a.get());
        ShowText(a.get(), text, size, true, bounds.x, bounds.y, 1, 1, 1);
        if (percent != 0) {
            outline(b.get());
            ShowText(b.get(), text, size, true, bounds.x, bounds.y, 1, 1, 0);
            const int wipe = static_cast<int>(percent * bounds.width * 0.01);
            cairo_save(a.get());
            cairo_rectangle(a.get(), bounds.x, bounds.y, wipe, bounds.height);
            cairo_clip(a.get());
            cairo_set_operator(a.get(), CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(a.get(), sung.get(), 0, 0);
            cairo_paint(a.get());
            cairo_restore(a.get());
        }
    }
    cairo_save(target);
    cairo_set_source_surface(target, plain.get(), band.x, band.y);
    cairo_paint(target);
    cairo_restore(target);
}

void CToviMainWnd::DrawButtons() {
    if (!surface_ || !frame_) return;
    ui::Context cr = ui::NewContext(surface_.get());
    for (const BitmapButton* button : std::initializer_list<const BitmapButton*>{
             &play_, &stop_, &volumeDown_, &volumeLevel_, &volumeUp_}) {
        const Rect& rect = button->GetRect();
        cairo_save(cr.get());
        cairo_rectangle(cr.get(), rect.x, rect.y, rect.width, rect.height);
        cairo_clip(cr.get());
        cairo_set_source_surface(cr.get(), frame_.get(), 0, 0);
        cairo_paint(cr.get());
        cairo_restore(cr.get());
        button->DrawItem(cr.get());
        if (button == focused_) DrawFocus(cr.get());
        InvalidateRect(rect.x, rect.y, rect.width, rect.height);
    }
}

void CToviMainWnd::RefreshScreen(bool immediate) {
    if (!surface_ || !picture_) return;
    ui::Context cr = ui::NewContext(surface_.get());
    cairo_set_source_surface(cr.get(), picture_.get(), kPictureArea.x, kPictureArea.y);
    cairo_paint(cr.get());
    int percent = 0;
    std::string text;
    if (segment_) {
        percent = LyricPercent(static_cast<int>(GetPlayTime()), segment_->displayStartMs,
                               segment_->displayEndMs);
        text = segment_->text;
    }
    DrawLyric(cr.get(), kPictureArea, text, percent);
    (void)immediate;  // GTK draws on its own frame clock; both cases queue the area
    const Rect c = ContentRect();
    InvalidateRect(c.x, c.y, c.width, c.height);
}

intptr_t CToviMainWnd::OnPaint(cairo_t* cr) {
    if (!surface_) return -1;
    cairo_set_source_surface(cr, surface_.get(), 0, 0);
    cairo_paint(cr);
    return 0;
}

CSegmentInfo* CToviMainWnd::FirstSegment() {
    segmentIndex_ = 0;
    const CEchoVocalGenerator* voice = song_ ? song_->GetVocalGenerator() : nullptr;
    if (!voice || voice->GetSegments().GetCount() == 0) return nullptr;
    return voice->GetSegments().GetAt(0);
}

CSegmentInfo* CToviMainWnd::NextSegment() {
    const CEchoVocalGenerator* voice = song_ ? song_->GetVocalGenerator() : nullptr;
    if (!voice || segmentIndex_ + 1 >= voice->GetSegments().GetCount()) return nullptr;
    return voice->GetSegments().GetAt(++segmentIndex_);
}

void CToviMainWnd::SetCurrentSegment(CSegmentInfo* segment) {
    segment_.reset(segment);
    if (!segment_ || !images_ || !picture_) return;
    if (segment_->kind == kSegmentPhrase) {
        ++imageIndex_;
        if (imageIndex_ >= images_->GetCount()) imageIndex_ = 0;
    } else {
        imageIndex_ = -1;
    }
    fade_ = 0.1;
    ui::Context cr = ui::NewContext(picture_.get());
    images_->DrawFrame(cr.get(), imageIndex_, 0, 0, kPictureArea.width, kPictureArea.height, fade_);
    RefreshScreen(true);
}

void CToviMainWnd::OnTimer(uintptr_t) {
    if (!segment_) return;
    const int nowMs = static_cast<int>(GetPlayTime());
    if (segment_->endMs < nowMs) {
        SetCurrentSegment(NextSegment());
        return;
    }
    const double oldFade = fade_;
    fade_ = NextFadeLevel(fade_, nowMs, segment_->startMs, segment_->endMs, segment_->kind);
    if (fade_ != oldFade && images_) {
        ui::Context cr = ui::NewContext(picture_.get());
        images_->DrawFrame(cr.get(), imageIndex_, 0, 0, kPictureArea.width, kPictureArea.height,
                           fade_);
    }
    // One composition serves both the picture and the wipe.
    RefreshScreen(true);
}

}  // namespace tovi
