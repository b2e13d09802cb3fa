#include "app/overlays/kinds/overlay_kind_registry.h"

#include <QHash>

#include <algorithm>
#include <deque>

namespace kestrovan {

namespace {

// Kinds register while the library loads, before anything asks; afterwards the registry only reads.
struct OverlayKindStore {
    std::deque<OverlayKind> kinds;  // a deque keeps the kinds where they are as more arrive
    std::vector<const OverlayKind*> ordered;
    QHash<QString, const OverlayKind*> byId;
};

OverlayKindStore& overlayKindStore() {
    static OverlayKindStore store;
    return store;
}

bool comesFirst(const OverlayKind* a, const OverlayKind* b) {
    if (a->listed != b->listed) return a->listed;
    if (!a->listed) return a->definition.id < b->definition.id;
    if (a->definition.category != b->definition.category) return a->definition.category < b->definition.category;
    if (a->rank != b->rank) return a->rank < b->rank;
    return a->definition.id < b->definition.id;
}

}  // namespace

OverlayKindRegistration::OverlayKindRegistration(std::vector<OverlayKind> (*kinds)()) {
    OverlayKindStore& store = overlayKindStore();
    for (OverlayKind& kind : kinds()) {
        Q_ASSERT_X(!store.byId.contains(kind.definition.id), "OverlayKindRegistration", "two kinds share an id");
        if (store.byId.contains(kind.definition.id)) continue;
        store.kinds.push_back(std::move(kind));
        const OverlayKind* added = &store.kinds.back();
        store.byId.insert(added->definition.id, added);
        store.ordered.push_back(added);
    }
    std::stable_sort(store.ordered.begin(), store.ordered.end(), comesFirst);
    std::vector<OverlayDefinition> rows;
    for (const OverlayKind* kind : store.ordered) {
        if (kind->listed) rows.push_back(kind->definition);
    }
    fillOverlayCatalog(std::move(rows));
}

const std::vector<const OverlayKind*>& overlayKinds() { return overlayKindStore().ordered; }

const OverlayKind* overlayKindById(const QString& id) { return overlayKindStore().byId.value(id); }

const OverlayKind* overlayKindById(QStringView id) {
    // Looked up for every drawn overlay: the view's characters serve as the key without a copy.
    return overlayKindById(QString::fromRawData(id.data(), id.size()));
}

QRectF overlayPaintedArea(QStringView id, QSizeF box, const AviationOverlaySettings& settings) {
    const QRectF own(QPointF(0, 0), box);
    const OverlayKind* kind = overlayKindById(id);
    if (!kind || !kind->paintedArea || box.isEmpty()) return own;
    return kind->paintedArea(box, settings) | own;
}

const OverlayKind* overlayKindWithRule(bool OverlayKindRules::*rule) {
    for (const OverlayKind* kind : overlayKinds()) {
        if (kind->listed && kind->rules.*rule) return kind;
    }
    return nullptr;
}

const QString& textOverlayKindId() {
    static const QString none;
    const OverlayKind* kind = overlayKindWithRule(&OverlayKindRules::carriesText);
    return kind ? kind->definition.id : none;
}

const QString& stopwatchOverlayKindId() {
    static const QString none;
    const OverlayKind* kind = overlayKindWithRule(&OverlayKindRules::carriesStopwatch);
    return kind ? kind->definition.id : none;
}

}  // namespace kestrovan
