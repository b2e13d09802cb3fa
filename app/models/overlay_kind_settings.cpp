/*
 * Keeps one process-wide registry of settings record types and uses it to read, write and compare
 * records whose concrete type is unknown here. Registering a type gives it a slot, and that number
 * indexes both the registry and the records of each OverlayKindSettings. A document read before a
 * type registers does not pick up that type's record, so registration has to come first.
 */
#include "app/models/overlay_kind_settings.h"

#include "app/models/aviation_overlay_settings.h"
#include "app/util/json_values.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <deque>

namespace kestrovan {

namespace {

// Types register while the libraries load, before any document is read; afterwards this only reads.
struct OverlayKindSettingsTypes {
    // Appending to a deque leaves references to its existing elements valid, and a type's slot is
    // its position here, so entries must not be removed or reordered.
    std::deque<OverlayKindSettingsType> bySlot;
    std::vector<int> slotsByKey;  // the written order, independent of the order the libraries load in
};

OverlayKindSettingsTypes& overlayKindSettingsTypes() {
    static OverlayKindSettingsTypes types;
    return types;
}

}  // namespace

int registerOverlayKindSettingsType(const OverlayKindSettingsType& type) {
    OverlayKindSettingsTypes& types = overlayKindSettingsTypes();
    // The shared keys are those of the default document, which holds no kind's record yet.
    const bool taken = AviationOverlaySettings::defaults().toJson().contains(type.documentKey) ||
                       std::any_of(types.bySlot.begin(), types.bySlot.end(), [&](const OverlayKindSettingsType& other) {
                           return std::strcmp(other.documentKey, type.documentKey) == 0;
                       });
    // Where assertions are enabled a duplicate key stops the program here. Otherwise the type gets
    // -1, and get() then answers its defaults.
    Q_ASSERT_X(!taken, "registerOverlayKindSettingsType", "the document key of a settings record is taken");
    if (taken) return -1;
    const int slot = int(types.bySlot.size());
    types.bySlot.push_back(type);
    types.slotsByKey.push_back(slot);
    // Sorts by the bytes of the keys: if "zeta" took slot 0 and "alpha" slot 1, the written order
    // becomes 1, 0. The slots themselves do not change.
    std::sort(types.slotsByKey.begin(), types.slotsByKey.end(), [&](int a, int b) {
        return std::strcmp(types.bySlot[a].documentKey, types.bySlot[b].documentKey) < 0;
    });
    return slot;
}

OverlayKindSettings OverlayKindSettings::fromJson(const nlohmann::ordered_json& document) {
    const OverlayKindSettingsTypes& types = overlayKindSettingsTypes();
    OverlayKindSettings settings;
    for (size_t slot = 0; slot < types.bySlot.size(); ++slot) {
        const auto* object = jsonObject(jsonField(document, types.bySlot[slot].documentKey));
        if (!object) continue;
        // Grows only as far as the highest slot found. If slot 3 alone is present, the list has
        // four entries and the first three are null, meaning defaults.
        if (settings.records_.size() <= slot) settings.records_.resize(slot + 1);
        settings.records_[slot] = types.bySlot[slot].read(*object);
    }
    return settings;
}

void OverlayKindSettings::writeInto(nlohmann::ordered_json& document) const {
    const OverlayKindSettingsTypes& types = overlayKindSettingsTypes();
    for (const int slot : types.slotsByKey) {
        if (slot >= int(records_.size()) || !records_[slot]) continue;
        const OverlayKindSettingsType& type = types.bySlot[slot];
        // A record explicitly set to its defaults is skipped like one never set. Skipping does not
        // remove a key the document already holds.
        if (type.equal(records_[slot].get(), type.defaults)) continue;
        document[type.documentKey] = type.write(records_[slot].get());
    }
}

bool OverlayKindSettings::operator==(const OverlayKindSettings& other) const {
    const OverlayKindSettingsTypes& types = overlayKindSettingsTypes();
    const size_t count = std::max(records_.size(), other.records_.size());
    for (size_t slot = 0; slot < count; ++slot) {
        const void* mine = slot < records_.size() ? records_[slot].get() : nullptr;
        const void* theirs = slot < other.records_.size() ? other.records_[slot].get() : nullptr;
        // Covers copies that share a record as well as two absent records, without calling the
        // type's comparison.
        if (mine == theirs) continue;
        const OverlayKindSettingsType& type = types.bySlot[slot];
        // An absent record is compared as the defaults, so a value holding an explicit default
        // record equals one holding none.
        if (!type.equal(mine ? mine : type.defaults, theirs ? theirs : type.defaults)) return false;
    }
    return true;
}

}  // namespace kestrovan
