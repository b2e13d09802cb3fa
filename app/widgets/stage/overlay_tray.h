#pragma once

// The overlays the user enabled but has not placed yet wait in a band under the playback controls:
// one card each with a live rendering. A card is clicked (select), closed (disable) or dragged onto
// the preview stage; the band takes tray cards dropped back on it.

#include "app/models/aviation_overlay_settings.h"
#include "app/models/overlay_catalog.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/shared_list.h"
#include "app/widgets/common/paint_surface.h"
#include "app/overlays/overlay_painter_factory.h"
#include "app/widgets/stage/stage_previews.h"

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QToolButton;

namespace kestrovan {


// The MIME type under which a tray card carries its overlay id.
QString trayOverlayMimeType();

// What the cards draw from.
struct OverlayTrayContent {
    std::vector<OverlayDefinition> overlays;
    AviationOverlaySettings settings;
    TelemetrySnapshot snapshot;
    SharedList<TelemetryTrackPoint> trackPoints;
    SharedList<TelemetryAltitudePoint> altitudeProfile;
};

class TrayOverlayCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 224;
    static constexpr int cardHeight = 172;
    TrayOverlayCard(OverlayDefinition definition, QWidget* parent = nullptr);
    void setContent(const OverlayTrayContent& content);
    const OverlayDefinition& definition() const { return definition_; }
    bool hover() const { return hover_; }
    bool dragging() const { return dragging_; }
    QToolButton* closeButton() const { return close_; }
    std::function<void()> onClose;
    std::function<void()> onSelect;
    // Starts the drag (overridable in tests, which cannot run a nested drag loop).
    std::function<void(TrayOverlayCard& card, QPoint grabPoint)> startDrag;
    // The picture the drag carries: the card at 95 %.
    QPixmap dragPixmap() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHover(bool hover);
    void runDrag(QPoint grabPoint);
    QRectF overlayArea() const;
    QSizeF overlaySize() const;
    OverlayPainterRequest requestFor(const OverlayTrayContent& content) const;
    std::unique_ptr<CanvasPainter> painterFor(const OverlayTrayContent& content) const;
    // Holds the painter; whether its repaint rule asks for a new picture.
    bool takePainter(std::unique_ptr<CanvasPainter> next);
    void paintCard(QPainter& painter);
    void invalidatePicture();

    OverlayDefinition definition_;
    const OverlayTrayContent* content_ = nullptr;
    // The painter of the last content (the map's with the basemap the provider held then), and the
    // card's picture at the device pixel ratio while neither it nor the hover or drag changed.
    std::unique_ptr<CanvasPainter> overlay_;
    bool painterSet_ = false;
    CachedPicture picture_;
    QToolButton* close_;
    bool hover_ = false;
    bool dragging_ = false;
    std::optional<QPoint> pressAt_;
};

class OverlayTray : public QWidget {
    Q_OBJECT
public:
    static constexpr int bandHeight = 220;
    explicit OverlayTray(QWidget* parent = nullptr);
    void setContent(OverlayTrayContent content);
    std::vector<TrayOverlayCard*> cards() const;
    TrayOverlayCard* card(const QString& overlayId) const;
    bool dragHover() const { return dragHover_; }
    std::function<void(const QString& overlayId)> onClose;
    std::function<void(const QString& overlayId)> onSelect;
    // A tray card dropped back on the tray.
    std::function<void(const QString& overlayId)> onDropToTray;

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    OverlayTrayContent content_;
    QScrollArea* scroll_;
    QWidget* row_;
    QHBoxLayout* rowLayout_;
    bool dragHover_ = false;
};

}  // namespace kestrovan
