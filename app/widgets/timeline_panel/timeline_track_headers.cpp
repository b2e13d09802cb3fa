/*
 * Turns the rows of the panel layout into header records, paints them and handles the show/hide
 * buttons of the overlay rows. A panel build calls rebuilt(), which finds the box of a row by its
 * key and passes it to the matching build function; painting, hit testing and tooltips then work
 * from the two resulting lists without asking the project again. A click is split in two: press()
 * remembers the overlay row under the pointer, and release() flips that row's visibility in the
 * project if the pointer is still on the same button.
 */
#include "app/widgets/timeline_panel/timeline_track_headers.h"
#include "app/widgets/common/theme.h"

#include "app/widgets/timeline_panel/video_track_preview.h"

#include "app/state/project_state.h"
#include "app/timeline/timeline_geometry.h"
#include "app/util/design_font.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/timeline_panel/timeline_hover_tooltip.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"
#include "app/widgets/timeline_panel/timeline_paint.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

// Offsets from a header's left edge. The toggle's side of 30 equals the inset plus the toggle room
// (4 + 26), so the button ends where a video thumbnail would begin. An overlay label starts at 4 +
// 26 + 7 = 37, a video label at 4 + 26 + 56 + 7 = 93.
constexpr double kHeaderInset = 4;
constexpr double kToggleRoom = 26;
constexpr double kLabelGap = 7;
constexpr double kRightPad = 8;
constexpr double kThumbWidth = 56, kThumbHeight = 34;
constexpr double kToggleSide = 30;

// Runs from the top right corner leftwards and round to the bottom right. Qt counts arc angles
// counterclockwise from three o'clock, so 90 to 180 degrees turns the top left corner and 180 to
// 270 the bottom left one. The right corners stay square to meet the border strip painted there.
QPainterPath leftRounded(const QRectF& r, double radius) {
    QPainterPath path;
    path.moveTo(r.right(), r.top());
    path.lineTo(r.left() + radius, r.top());
    path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 90, 90);
    path.lineTo(r.left(), r.bottom() - radius);
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * radius, 2 * radius, 2 * radius), 180, 90);
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    return path;
}

// Null when the layout placed no header under that key. The pointer leads into the layout's own
// list, so use it before the layout changes.
const TimelineLayoutBox* headerBox(const TimelinePanelLayout& layout, const QString& key) {
    for (const auto& b : layout.headers)
        if (b.key == key) return &b;
    return nullptr;
}

}  // namespace

bool isPendingOverlayRow(const OverlayRow& row) { return row.clips.empty(); }

TimelineTrackHeader buildOverlayRowHeader(const ProjectState& project, const OverlayRow& row, const QRectF& box) {
    TimelineTrackHeader h;
    h.kind = TimelineTrackHeader::Kind::overlayRow;
    h.index = row.trackIndex;
    h.key = QStringLiteral("overlay-row-header-%1").arg(row.trackIndex);
    h.rect = box;
    h.pending = isPendingOverlayRow(row);
    // A pending row has no clips yet, so it counts as shown without asking the project.
    h.visible = h.pending || project.isOverlayRowVisible(row.trackIndex);
    // Indexes start at 0 and labels at 1: track index 0 reads "O1", or "Create O1" while pending.
    h.text = (h.pending ? QStringLiteral("Create O%1") : QStringLiteral("O%1")).arg(row.trackIndex + 1);
    h.textColor = kThemeSmallText;
    h.textOpacity = h.visible ? 1.0 : 0.5;
    h.textLeft = kHeaderInset + kToggleRoom + kLabelGap;
    h.background = h.pending ? rgba(0xFF082F49, 0.92) : h.visible ? rgba(kThemeFieldRgb, 0.94) : rgba(kThemeBackgroundRgb, 0.96);
    h.rightBorder = h.pending ? rgba(kThemeAccentRgb, 0.45) : rgba(kThemeWhiteRgb, 0.06);
    return h;
}

std::optional<TimelineOverlayRowToggle> buildOverlayRowToggle(const ProjectState& project, const OverlayRow& row,
                                                             const QRectF& box) {
    // A row that doesn't exist yet has nothing to hide, so it gets no button.
    if (isPendingOverlayRow(row)) return std::nullopt;
    TimelineOverlayRowToggle t;
    t.index = row.trackIndex;
    t.key = QStringLiteral("overlay-row-toggle-%1").arg(row.trackIndex);
    t.rect = QRectF(box.left(), box.top() + 5, kToggleSide, kToggleSide);
    t.visible = project.isOverlayRowVisible(row.trackIndex);
    // The icon tells the present state while the tooltip names what a click would do: a visible
    // row shows "visibility" with "Hide overlay row".
    t.icon = t.visible ? QStringLiteral("visibility") : QStringLiteral("visibility_off");
    t.iconColor = QColor::fromRgba(t.visible ? kThemeSoftTextRgb : kThemeSmallTextRgb);
    t.tooltip = t.visible ? QStringLiteral("Hide overlay row") : QStringLiteral("Show overlay row");
    return t;
}

TimelineTrackHeader buildGpsRowHeader(const QRectF& box) {
    TimelineTrackHeader h;
    h.kind = TimelineTrackHeader::Kind::gpsRow;
    h.key = QStringLiteral("gps-row-header");
    h.rect = box;
    h.text = QStringLiteral("GPS");
    h.textPx = 11;
    h.textColor = QColor::fromRgba(0xFFCCFBF1);
    // Icon inset 10, icon width 15 and a gap of 7. paintHeaders() places the route icon with the
    // same 10 and 15, so change them together.
    h.textLeft = 10 + 15 + 7;
    h.background = QColor::fromRgba(0xFF0B2D28);
    h.border = QColor::fromRgba(0xFF115E59);
    h.roundedLeft = false;
    return h;
}

TimelineTrackHeader buildVideoTrackHeader(const ProjectState& project, int trackIndex, bool isMediaDropTrack,
                                          const QRectF& box) {
    TimelineTrackHeader h;
    h.kind = TimelineTrackHeader::Kind::videoTrack;
    h.index = trackIndex;
    h.rect = box;
    h.create = isMediaDropTrack;
    // Track 0 is the main track, unless it is the one that hovering files would create.
    h.mainBadge = trackIndex == 0 && !h.create;
    const auto clips = project.timeline().videoClipsOnTrack(trackIndex);
    // The first clip on the track lends its name and thumbnail. A track without clips, or a clip
    // whose asset isn't found, falls back to "Video" and no thumbnail path.
    const MediaAsset* asset = clips.empty() ? nullptr : project.assetById(clips.front().assetId);
    h.thumbnailName = asset ? fileBaseName(asset->filePath) : QStringLiteral("Video");
    if (asset) h.thumbnailPath = asset->thumbnailPath;
    // Centred vertically: in a box 74 px high the 34 px thumbnail starts 20 px down.
    h.thumbnailRect = QRectF(box.left() + kHeaderInset + kToggleRoom, box.top() + (box.height() - kThumbHeight) / 2,
                             kThumbWidth, kThumbHeight);
    h.textLeft = kHeaderInset + kToggleRoom + kThumbWidth + kLabelGap;
    if (h.mainBadge) {
        h.text = QStringLiteral("V1");
        h.textPx = 11;
        h.textColor = kThemeSoftText;
        h.badgeKey = QStringLiteral("video-row-main-badge");
        h.badgeTooltip = QStringLiteral("Main video track");
    } else {
        // Track index 1 reads "V2", or "Create V2" for the track a file drop would add.
        h.text = (h.create ? QStringLiteral("Create V%1") : QStringLiteral("V%1")).arg(trackIndex + 1);
        h.textColor = kThemeSmallText;
    }
    h.background = h.create ? rgba(0xFF082F49, 0.92) : trackIndex != 0 ? rgba(kThemeTileRgb, 0.92) : rgba(kThemeFieldRgb, 0.92);
    h.rightBorder = h.create ? rgba(kThemeAccentRgb, 0.45) : rgba(kThemeWhiteRgb, 0.06);
    // Must stay equal to the keys rebuilt() asks the layout for; header() finds a record by this
    // one.
    h.key = h.create ? QStringLiteral("video-file-drop-create-track-header")
            : trackIndex == 0 ? QStringLiteral("video-row-header")
                              : QStringLiteral("video-row-header-%1").arg(trackIndex);
    return h;
}

// ---------------------------------------------------------------------------------------------
// The header layer

TimelineTrackHeadersLayer::TimelineTrackHeadersLayer(TimelinePanelContext& panel)
    : TimelinePanelLayer(panel), tooltip_(new TimelineHoverTooltip(&panel.widget())) {}

TimelineTrackHeadersLayer::~TimelineTrackHeadersLayer() { delete tooltip_; }

const TimelineTrackHeader* TimelineTrackHeadersLayer::header(const QString& key) const {
    for (const auto& h : headers_)
        if (h.key == key) return &h;
    return nullptr;
}

void TimelineTrackHeadersLayer::rebuilt() {
    headers_.clear();
    toggles_.clear();
    const TimelinePanelState* state = panel().state();
    const ProjectState* project = panel().project();
    // The lists are already cleared here, so without a project or a filled layout nothing is
    // painted and no button can be hit.
    if (!state || !project || state->layout().empty) return;
    const auto& l = state->layout();
    const auto dropTrack = state->mediaDropPreview().newTrack;
    for (int track : l.videoTracks) {
        // The track of the current file drop has its own key in the layout, so the box has to be
        // looked up under that key instead of the track's number.
        const bool create = dropTrack == track;
        const QString key = create ? QStringLiteral("video-file-drop-create-track-header")
                            : track == 0 ? QStringLiteral("video-row-header")
                                         : QStringLiteral("video-row-header-%1").arg(track);
        if (const TimelineLayoutBox* box = headerBox(l, key))
            headers_.push_back(buildVideoTrackHeader(*project, track, create, box->rect));
    }
    if (l.gpsRowShown)
        if (const TimelineLayoutBox* box = headerBox(l, QStringLiteral("gps-row-header")))
            headers_.push_back(buildGpsRowHeader(box->rect));
    for (const auto& row : l.overlayRows) {
        const TimelineLayoutBox* box = headerBox(l, QStringLiteral("overlay-row-header-%1").arg(row.trackIndex));
        // A row without a box in the layout gets neither a header nor a button.
        if (!box) continue;
        headers_.push_back(buildOverlayRowHeader(*project, row, box->rect));
        if (auto toggle = buildOverlayRowToggle(*project, row, box->rect)) toggles_.push_back(std::move(*toggle));
    }
}

// The result points into toggles_ and is good until the next rebuilt() refills that list.
const TimelineOverlayRowToggle* TimelineTrackHeadersLayer::toggleAt(QPointF track) const {
    for (const auto& t : toggles_)
        if (t.rect.contains(track)) return &t;
    return nullptr;
}

bool TimelineTrackHeadersLayer::press(const TimelinePointer& pointer) {
    if (pointer.inRuler || pointer.button != Qt::LeftButton) return false;
    const TimelineOverlayRowToggle* toggle = toggleAt(pointer.track);
    if (!toggle) return false;
    tooltip_->clear();
    // The row's index is kept and not the pointer, because a build between press and release
    // replaces the list.
    pressedToggle_ = toggle->index;
    return true;
}

void TimelineTrackHeadersLayer::release(const TimelinePointer& pointer) {
    // Emptied before the checks, so a release that fails them leaves no pressed row behind.
    // Sliding off the button, or onto another row's button, before letting go therefore changes
    // nothing.
    const auto pressed = std::exchange(pressedToggle_, std::nullopt);
    const TimelineOverlayRowToggle* toggle = toggleAt(pointer.track);
    ProjectState* project = panel().project();
    if (!pressed || !toggle || toggle->index != *pressed || !project) return;
    project->toggleOverlayRowHidden(*pressed);
}

void TimelineTrackHeadersLayer::cancel() { pressedToggle_.reset(); }

// Shows the tooltip for a toggle or for the main track's badge and returns false on every path,
// even when it has shown one. A toggle is tried first.
bool TimelineTrackHeadersLayer::hover(const TimelinePointer& pointer) {
    if (!pointer.inRuler) {
        if (const TimelineOverlayRowToggle* toggle = toggleAt(pointer.track)) {
            tooltip_->hover(toggle->key, toggle->tooltip, pointer.global.toPoint());
            return false;
        }
        for (const auto& h : headers_)
            if (h.mainBadge && h.rect.contains(pointer.track)) {
                // The badge's tooltip belongs to the label area, not to the thumbnail. In a header
                // 160 px wide that is from 93 to 152, the same rectangle paintHeaders() uses for
                // the label.
                const QRectF label(h.rect.left() + h.textLeft, h.rect.top(), h.rect.width() - h.textLeft - kRightPad,
                                   h.rect.height());
                if (label.contains(pointer.track)) {
                    tooltip_->hover(h.badgeKey, h.badgeTooltip, pointer.global.toPoint());
                    return false;
                }
            }
    }
    tooltip_->clear();
    return false;
}

void TimelineTrackHeadersLayer::leave() { tooltip_->clear(); }

void TimelineTrackHeadersLayer::paintThumbnail(QPainter& painter, const TimelineTrackHeader& h) {
    // A track still to be created has no clip to show, so it gets the preview drawing for new
    // tracks.
    if (h.create) NewVideoTrackPreviewPainter().paint(painter, h.thumbnailRect);
    else VideoTrackPreviewPainter(h.thumbnailName, h.thumbnailPath).paint(painter, h.thumbnailRect);
}

void TimelineTrackHeadersLayer::paintHeaders(QPainter& painter) {
    const TimelinePanelState* state = panel().state();
    if (!state || headers_.empty()) return;
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& l = state->layout();
    // The column behind the video track headers.
    painter.fillRect(QRectF(l.headerLeft, videoBlockTop(l.lanes), headerColumnWidth,
                            videoBlockHeight(int(l.videoTracks.size()))),
                     QColor::fromRgba(kThemeTimelineSurfaceRgb));
    for (const auto& h : headers_) {
        // The panel's plain header under this one goes first.
        painter.fillRect(h.rect, QColor::fromRgba(kThemeTimelineSurfaceRgb));
        if (h.kind == TimelineTrackHeader::Kind::gpsRow) {
            // Half a pixel inwards puts the 1 px outline on pixel centres and keeps it within the
            // header's box.
            const QRectF box = h.rect.adjusted(0.5, 0.5, -0.5, -0.5);
            painter.setPen(QPen(h.border, 1));
            painter.setBrush(h.background);
            painter.drawRoundedRect(box, 6, 6);
            const QRectF icon(h.rect.left() + 10, h.rect.center().y() - 7.5, 15, 15);
            painter.drawPixmap(icon.toAlignedRect(), shellIcon(QStringLiteral("route"), 15, QColor::fromRgba(0xFF5EEAD4)));
            drawElidedText(painter, QRectF(h.rect.left() + h.textLeft, h.rect.top(), h.rect.width() - h.textLeft - 10, h.rect.height()),
                           h.text, designFont(h.textPx, QFont::Bold), h.textColor);
            // The GPS header is complete here; the rest of the loop draws the left-rounded look of
            // the other two kinds.
            continue;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(h.background);
        painter.drawPath(leftRounded(h.rect, 6));
        // A filled strip and not a pen stroke, so the line keeps to the header's last pixel
        // column.
        painter.fillRect(QRectF(h.rect.right() - 1, h.rect.top(), 1, h.rect.height()), h.rightBorder);
        if (h.kind == TimelineTrackHeader::Kind::videoTrack) paintThumbnail(painter, h);
        const QRectF label(h.rect.left() + h.textLeft, h.rect.top(), h.rect.width() - h.textLeft - kRightPad,
                           h.rect.height());
        if (h.mainBadge) {
            // Star, 4 px and "V1", scaled down together to fit the label's width.
            const QFont font = designFont(h.textPx, QFont::Bold);
            const double natural = 16 + 4 + QFontMetricsF(font).horizontalAdvance(h.text);
            // Shrinks but never enlarges: 40 px of content in a 30 px label is scaled by 0.75. The
            // origin moves to the label's left edge at mid height first, so the content stays
            // left-aligned and centred vertically.
            const double scale = std::min(1.0, label.width() / natural);
            painter.save();
            painter.translate(label.left(), label.center().y());
            painter.scale(scale, scale);
            painter.drawPixmap(QRectF(0, -8, 16, 16).toAlignedRect(),
                               shellIcon(QStringLiteral("star"), 16, kThemeAccent, 2.0));
            painter.setFont(font);
            painter.setPen(h.textColor);
            // Starts at 20, past the 16 px star and the 4 px gap; the 2 extra pixels keep the last
            // glyph from being cut off.
            painter.drawText(QRectF(20, -10, natural - 20 + 2, 20), int(Qt::AlignLeft | Qt::AlignVCenter), h.text);
            painter.restore();
        } else {
            painter.save();
            // The save and restore around this keep a hidden row's half opacity off the headers
            // drawn after it.
            painter.setOpacity(h.textOpacity);
            drawElidedText(painter, label, h.text, designFont(h.textPx, QFont::Bold), h.textColor);
            painter.restore();
        }
    }
    // The buttons lie on top of the overlay headers, so they are painted after the header loop.
    for (const auto& t : toggles_) {
        painter.setPen(QPen(kThemeDivider, 1));
        painter.setBrush(rgba(0xFF020617, 0.78));
        painter.drawRoundedRect(t.rect.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        const QRectF icon(t.rect.center().x() - 7.5, t.rect.center().y() - 7.5, 15, 15);
        painter.drawPixmap(icon.toAlignedRect(), shellIcon(t.icon, 15, t.iconColor, 2.0));
    }
}

}  // namespace kestrovan
