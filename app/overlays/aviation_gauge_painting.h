#pragma once

#include <QColor>
#include <QImage>
#include <QPicture>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <cmath>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>

class QPainter;

namespace kestrovan {

// Every round gauge is drawn into this fixed square and scaled into its box.
inline constexpr double kGaugeDesignSize = 480;

// Dial angles are degrees clockwise from 3 o'clock; the canvas y axis points down.
struct GaugeGeometry {
    QPointF center;
    double radius = 0;       // bezel, R
    double innerRadius = 0;  // face, ri

    QPointF at(double dialAngleDeg, double r) const;
};

// None when the size leaves no positive bezel radius.
std::optional<GaugeGeometry> gaugeGeometryFor(QSizeF size);

// Centres the largest square of the box and draws the design square scaled into it.
void paintFittedDesign(QPainter& canvas, QSizeF size, const std::function<void(QPainter&, QSizeF)>& paintDesign);

// Runs draw clipped to the bezel circle. An antialiased clip path makes every later shape go through a
// coverage mask, so only the static layers (drawn once) and what can reach the rim use it.
void clipToGauge(QPainter& canvas, const GaugeGeometry& geometry, const std::function<void()>& draw);
// Runs draw antialiased and unclipped: for the moving parts that never leave the face.
void drawInsideGauge(QPainter& canvas, const std::function<void()>& draw);

// "name|480|480|part|part…" — the design size, not the box, so one picture serves every box.
QString staticLayerKey(const QString& gauge, QSizeF designSize, const QStringList& parts);
QString gaugeKeyNumber(double value, int decimals);
QString gaugeKeyFlag(bool value);

QPicture recordStaticLayer(QSizeF size, const std::function<void(QPainter&)>& draw);

// Draws `draw`, whose drawing of `area` (canvas units) never changes for `key`, from a cached
// device-resolution image where the canvas only scales and moves; anywhere else it draws directly.
void paintCachedLayer(QPainter& canvas, const QString& key, const QRectF& area,
                      const std::function<void(QPainter&)>& draw);

// Draws the static layer `key` (recorded once in design units by `draw`). Where the canvas only scales
// and moves, a warm frame blits one cached device-resolution image: replaying the picture would lay out
// its text and fill its gradients again every frame.
void paintStaticLayer(QPainter& canvas, const QString& key, QSizeF designSize,
                      const std::function<void(QPainter&)>& draw);

// Least-recently-used pictures of the gauges' unchanging parts, and device-resolution images of those and
// of the other overlay painters' unchanging parts. Belongs to one thread (it has no lock): the UI thread
// uses `gaugeStaticLayerCache()`, an export painting elsewhere brings its own.
class GaugeStaticLayerCache {
public:
    static constexpr int capacity = 96;
    // Images are bounded by their bytes: a 4K export's gauges are megabytes each.
    static constexpr qsizetype rasterByteBudget = qsizetype{64} << 20;

    std::shared_ptr<const QPicture> obtain(const QString& key, const std::function<QPicture()>& build);
    // A layer rasterised at one device scale and sub-pixel offset (`rasterKey` names the layer and both).
    std::shared_ptr<const QImage> obtainRaster(const QString& rasterKey, const std::function<QImage()>& build);

    int size() const { return static_cast<int>(pictures_.order.size()); }
    bool contains(const QString& key) const { return pictures_.entries.count(key) > 0; }
    // Keys from least to most recently used.
    QStringList keys() const;

private:
    template <typename Value>
    struct Lru {
        using Order = std::list<std::pair<QString, std::shared_ptr<const Value>>>;
        Order order;
        std::unordered_map<QString, typename Order::iterator> entries;

        std::shared_ptr<const Value> find(const QString& key);
        std::shared_ptr<const Value> insert(const QString& key, Value value);
        // Forgets the least recently used entry; its value goes when its last holder lets go.
        std::shared_ptr<const Value> evictOldest();
    };
    Lru<QPicture> pictures_;
    Lru<QImage> rasters_;
    qsizetype rasterBytes_ = 0;
};

// The cache of the calling thread, made on first use.
GaugeStaticLayerCache& gaugeStaticLayerCache();

namespace gauge_palette {
inline const QColor scale{0xE5, 0xE5, 0xE5};
inline const QColor needle{0xF5, 0xF5, 0xF5};
inline const QColor outline{0x1A, 0x1A, 0x1A};
inline const QColor readoutGreen{0x00, 0xFF, 0x88};
inline const QColor readoutRed{0xFF, 0x6B, 0x6B};
inline const QColor amber{0xF5, 0x9E, 0x0B};
}  // namespace gauge_palette

void drawBezelAndFace(QPainter& canvas, const GaugeGeometry& geometry, double opacity);
void drawNeedle(QPainter& canvas, QPointF centre, double angleRad, double length, double tail, double width);
void drawNeedleHub(QPainter& canvas, QPointF centre, double radius);
void drawDigitalReadout(QPainter& canvas, const QColor& textColour, const QRectF& rect, const QString& text,
                        double fontSize);
void drawCenteredText(QPainter& canvas, QPointF point, const QColor& colour, int weight, const QString& text,
                      double fontSize, const QString& family = {});
// A radial line at a dial angle between two radii.
void drawRadialLine(QPainter& canvas, const GaugeGeometry& g, double dialAngleDeg, double r0, double r1,
                    const QColor& colour, double width, Qt::PenCapStyle cap = Qt::SquareCap);

// Halves away from zero; a non-finite value positions as 0.
double roundHalfAway(double value);
// The readout text of a rounded value, "--" when it is not finite.
QString gaugeReadoutInteger(double value);
// A non-finite value positions as 0, so no NaN reaches a transform.
inline double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace kestrovan
