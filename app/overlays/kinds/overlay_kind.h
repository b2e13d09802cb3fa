#pragma once

// One overlay kind as the editor knows it, in one place: its catalog row, how it behaves on the
// timeline and the stage, how it is drawn, how the library shows it and which settings card the
// inspector gives it. A kind file describes its kinds and registers them with one line:
//
//     namespace my_gauge_kind {
//     std::vector<OverlayKind> kinds() { ... }
//     KESTROVAN_REGISTER_OVERLAY_KINDS(kinds);
//     }
//
// inside a namespace of the file's own. Nothing else in the editor lists kinds.

#include "app/models/overlay_catalog.h"
#include "app/overlays/overlay_kind_rules.h"
#include "app/overlays/overlay_painter_factory.h"

#include <QMargins>
#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

namespace kestrovan {

// The settings card of a kind: the card family the inspector has a maker for, and for a family that
// serves several kinds the variant of it this kind shows. An empty family means no card of its own.
struct OverlaySettingsCardKey {
    QString family{};
    QString variant{};

    bool operator==(const OverlaySettingsCardKey&) const = default;
};

struct OverlayKind {
    using PainterMaker = std::unique_ptr<CanvasPainter> (*)(const OverlayPainterRequest&);
    // A round instrument's painter, which the overlay tray asks for in its compact face.
    using GaugeMaker = std::unique_ptr<CanvasPainter> (*)(bool compact, const AviationOverlaySettings&, const TelemetrySnapshot&);

    // The catalog row; `definition.id` is the overlay id every part of the editor names the kind by.
    OverlayDefinition definition;
    // Where the row sits among the rows of its category (lower first). Rows are numbered in tens so a
    // new kind can go between two.
    int rank = 0;
    // An unlisted kind can be drawn by its id but is offered nowhere and has no catalog row.
    bool listed = true;
    OverlayKindRules rules{};
    PainterMaker painter = nullptr;
    GaugeMaker gauge = nullptr;
    // Where the painter draws, in its box's coordinates, for a kind that draws beyond its box (the
    // export draws all of it, up to the frame's edges, so the stage must too); none keeps to the box.
    QRectF (*paintedArea)(QSizeF box, const AviationOverlaySettings& settings) = nullptr;
    // The library's picture of the kind where it is not the kind's own painter over sample telemetry.
    std::unique_ptr<CanvasPainter> (*swatchPainter)() = nullptr;
    // The library icon, as the shell's icon set names it, and the room around the library tile's preview.
    QString icon = QStringLiteral("auto_awesome_motion");
    QMargins swatchInsets{6, 6, 6, 6};
    OverlaySettingsCardKey card{};
};

class OverlayKindRegistration {
public:
    explicit OverlayKindRegistration(std::vector<OverlayKind> (*kinds)());
};

#define KESTROVAN_REGISTER_OVERLAY_KINDS(kinds) \
    static const ::kestrovan::OverlayKindRegistration kestrovanOverlayKindsRegistered_##kinds(kinds)

}  // namespace kestrovan
