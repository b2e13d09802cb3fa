/*
 * Describes the track-day overlays and hands the list to the overlay registration. Each record
 * pairs a catalog definition with a captureless lambda that builds a painter from the request it
 * is given. None of these painters receives the request's settings; they work from the snapshot,
 * and two of them from the track points as well.
 */
#include "app/overlays/kinds/overlay_kind.h"

#include "app/overlays/acceleration_painter.h"
#include "app/overlays/car_speed_painter.h"
#include "app/overlays/driving_g_force_painter.h"
#include "app/overlays/lap_timer_painter.h"

namespace kestrovan {
namespace car_kinds {

// The track-day modules; only the g-force module has a card (a note on what it shows).
std::vector<OverlayKind> kinds() {
    // QMargins takes left, top, right, bottom, so this is 4 at the sides and 8 above and below.
    // The g-force module, whose preview is taller than wide (6:7), uses 4 all round instead.
    const QMargins wide(4, 8, 4, 8);
    return {
        {
            .definition = {.id = QStringLiteral("carSpeed"),
                           .category = OverlayCategoryId::carTrack,
                           .label = QStringLiteral("Speed Module"),
                           .description = QStringLiteral("Large speed readout with unit toggle."),
                           .previewAspectRatio = 15.0 / 7.0},
            .rank = 150,
            .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
                // The whole snapshot goes in, but no track points, so this painter has only the
                // current moment to work from.
                return std::make_unique<CarSpeedPainter>(r.snapshot);
            },
            .swatchInsets = wide,
        },
        {
            .definition = {.id = QStringLiteral("carGForce"),
                           .category = OverlayCategoryId::carTrack,
                           .label = QStringLiteral("G-Force Module"),
                           .description = QStringLiteral("Smooth GPS-based cornering and braking estimate with a clear G readout."),
                           .defaultSize = {0.26, 0.25},
                           .previewAspectRatio = 6.0 / 7.0},
            .rank = 160,
            .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
                // Hands over only the drivingGForce part of the snapshot, which is a different
                // field from the gForceX that the aviation turn coordinator reads.
                return std::make_unique<DrivingGForcePainter>(r.snapshot.drivingGForce);
            },
            .swatchInsets = {4, 4, 4, 4},
            .card = {.family = QStringLiteral("gForceNote")},
        },
        {
            .definition = {.id = QStringLiteral("lapTimer"),
                           .category = OverlayCategoryId::carTrack,
                           .label = QStringLiteral("Lap Timer Module"),
                           .description = QStringLiteral("Live lap time and delta vs best."),
                           .defaultSize = {0.28, 0.13},
                           .previewAspectRatio = 0.28 / 0.13},
            .rank = 180,
            .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
                // Gets the request's track points besides the snapshot, so it can look beyond the
                // current moment.
                return std::make_unique<LapTimerPainter>(r.snapshot, r.trackPoints);
            },
            .swatchInsets = wide,
        },
        {
            .definition = {.id = QStringLiteral("acceleration"),
                           .category = OverlayCategoryId::carTrack,
                           .label = QStringLiteral("Acceleration Module"),
                           .description = QStringLiteral("0-60, 60-130, and quarter-mile timing."),
                           .defaultSize = {0.34, 0.17},
                           .previewAspectRatio = 2.0},
            .rank = 190,
            .painter = [](const OverlayPainterRequest& r) -> std::unique_ptr<CanvasPainter> {
                // Built from the same two inputs as the lap timer. The preview ratio above is
                // written out as 2.0, which matches 0.34 / 0.17; a new default size needs a new
                // ratio by hand.
                return std::make_unique<AccelerationPainter>(r.snapshot, r.trackPoints);
            },
            .swatchInsets = wide,
        },
    };
}

// The only use of kinds() here; without it the list would be built by nobody in this file.
KESTROVAN_REGISTER_OVERLAY_KINDS(kinds);

}  // namespace car_kinds
}  // namespace kestrovan
