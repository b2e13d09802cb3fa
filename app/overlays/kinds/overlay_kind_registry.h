#pragma once

// The registry of overlay kinds: every kind file registers its kinds here as the editor loads, and
// the registry fills the overlay catalog from their rows. The factory, the kind rules, the stage, the
// tray, the timeline, the inspector and the export find a kind here by its id.

#include "app/overlays/kinds/overlay_kind.h"

#include <QStringView>

#include <vector>

namespace kestrovan {

// Every registered kind: the listed ones in catalog order, then the unlisted ones by id.
const std::vector<const OverlayKind*>& overlayKinds();

// Exact, case-sensitive lookup, listed or not; null for an id no kind has.
const OverlayKind* overlayKindById(const QString& id);
const OverlayKind* overlayKindById(QStringView id);

// Where an overlay of the id draws around a box of `box`'s size, in the box's coordinates: the box
// itself unless its kind draws beyond it.
QRectF overlayPaintedArea(QStringView id, QSizeF box, const AviationOverlaySettings& settings);

// The first listed kind, in catalog order, whose rules set `rule`; null when none does. The editor
// makes the clips of the kinds that carry content of their own (text, stopwatch) by these.
const OverlayKind* overlayKindWithRule(bool OverlayKindRules::*rule);

// The id of the kind that carries text clips, and of the kind that carries stopwatches.
const QString& textOverlayKindId();
const QString& stopwatchOverlayKindId();

}  // namespace kestrovan
