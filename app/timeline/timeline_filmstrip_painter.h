#pragma once

#include "app/timeline/timeline_filmstrip_layout.h"

#include <QColor>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace kestrovan {

class TimelineFilmstripCache;

// The coloured stand-in for a clip without frames: a gradient in a colour picked from the label and
// a faint hill line.
class VideoThumbnailPlaceholderPainter {
public:
    static constexpr QRgb palette[5] = {0xFF2563EB, 0xFF0891B2, 0xFF059669, 0xFF7C3AED, 0xFFE11D48};
    static constexpr QRgb gradientEnd = 0xFF020617;

    explicit VideoThumbnailPlaceholderPainter(QString label) : label_(std::move(label)) {}
    static int paletteIndexFor(const QString& label);
    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const VideoThumbnailPlaceholderPainter& old) const { return old.label_ != label_; }

private:
    QString label_;
};

// Draws the tiles the cache holds for the placements, each rotated by the quarter turns and scaled
// to cover its tile, then the separators between tiles.
class TimelineFilmstripPainter {
public:
    static constexpr QRgb separatorColor = 0x662B3A55;

    TimelineFilmstripPainter(TimelineFilmstripCache* cache, std::optional<QString> assetKey, QString viewportKey,
                             int tileHeightPx, std::vector<FilmstripTilePlacement> placements, int quarterTurns,
                             QString placeholderLabel);
    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const TimelineFilmstripPainter& old) const;

private:
    TimelineFilmstripCache* cache_;
    std::optional<QString> assetKey_;
    QString viewportKey_;
    int tileHeightPx_;
    std::vector<FilmstripTilePlacement> placements_;
    int quarterTurns_;
    QString placeholderLabel_;
};

}  // namespace kestrovan
