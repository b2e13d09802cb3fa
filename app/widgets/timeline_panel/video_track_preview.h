#pragma once

// The small pictures of the timeline's video track headers: a clip's poster image (or its coloured
// placeholder when the file is missing or unreadable), the track thumbnail around it, and the
// thumbnail of a track that a drop would create.

#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace kestrovan {

// A clip's poster filling its box (cover); the placeholder with the label without a usable image.
class TimelineVideoImagePainter {
public:
    TimelineVideoImagePainter(QString label, std::optional<QString> thumbnailPath)
        : label_(std::move(label)), path_(std::move(thumbnailPath)) {}
    void paint(QPainter& painter, const QRectF& box) const;
    // Whether the placeholder is drawn (no path, a missing file, or one that does not decode).
    bool showsPlaceholder() const;

private:
    QString label_;
    std::optional<QString> path_;
};

// The 56 × 34 thumbnail of a video track header.
class VideoTrackPreviewPainter {
public:
    static constexpr double width = 56;
    static constexpr double height = 34;
    VideoTrackPreviewPainter(QString label, std::optional<QString> thumbnailPath)
        : image_(std::move(label), std::move(thumbnailPath)) {}
    void paint(QPainter& painter, const QRectF& box) const;
    const TimelineVideoImagePainter& image() const { return image_; }

private:
    TimelineVideoImagePainter image_;
};

// The thumbnail of the track a drop would create: a plus on deep blue.
class NewVideoTrackPreviewPainter {
public:
    static constexpr unsigned fill = 0xFF082F49;
    void paint(QPainter& painter, const QRectF& box) const;
};

}  // namespace kestrovan
