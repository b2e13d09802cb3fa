#pragma once

// Options of overlay kinds that keep them in their own files rather than in the shared families of
// the overlay settings document. Each such record registers itself once; the document then reads it
// from, and writes it to, a key of its own after the shared keys. A record at its defaults is not
// written, so a project whose overlays never changed it saves exactly as it would without the record,
// and a file without the key reads the defaults.
//
// A record is a plain value with its defaults as member initialisers and:
//     static constexpr const char* documentKey = "myGauge";   // its key in the document
//     static MyGaugeSettings fromJson(const nlohmann::ordered_json& object);  // lenient, from defaults
//     nlohmann::ordered_json toJson() const;
//     MyGaugeSettings copyWith(const Changes& changes) const;  // applies the record's clamps
//     bool operator==(const MyGaugeSettings&) const = default;
// and its file registers it, at namespace scope, with one line:
//     KESTROVAN_REGISTER_OVERLAY_KIND_SETTINGS(MyGaugeSettings);
// It is then reached as `settings.record<MyGaugeSettings>()`, replaced through `withRecord`, and
// changed by the studio state's one settings operation through rules declared beside it.

#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <vector>

namespace kestrovan {

template <typename Record>
concept OverlayKindSettingsRecord = requires { Record::documentKey; };

// How the document handles one registered record type without knowing it.
struct OverlayKindSettingsType {
    const char* documentKey;
    std::shared_ptr<const void> (*read)(const nlohmann::ordered_json& object);
    nlohmann::ordered_json (*write)(const void* record);
    bool (*equal)(const void* a, const void* b);
    const void* defaults;
};

// Adds a record type and answers its slot, or -1 (and the type is left out) when its key is one the
// document already uses; `registerOverlayKindSettings` calls it once per type.
int registerOverlayKindSettingsType(const OverlayKindSettingsType& type);

template <OverlayKindSettingsRecord Record>
const Record& overlayKindSettingsDefaults() {
    static const Record value{};
    return value;
}

// The slot of a record type among the registered ones; -1 until the type is registered.
template <OverlayKindSettingsRecord Record>
struct OverlayKindSettingsSlot {
    static inline int value = -1;
};

// The registered kinds' records of one settings document: a value, compared record by record, where a
// record never set reads as its defaults. Copies share the records, which are never changed in place.
class OverlayKindSettings {
public:
    template <OverlayKindSettingsRecord Record>
    const Record& get() const {
        const int slot = OverlayKindSettingsSlot<Record>::value;
        if (slot >= 0 && slot < int(records_.size()) && records_[slot]) return *static_cast<const Record*>(records_[slot].get());
        return overlayKindSettingsDefaults<Record>();
    }

    template <OverlayKindSettingsRecord Record>
    OverlayKindSettings with(const Record& value) const {
        OverlayKindSettings next = *this;
        const int slot = OverlayKindSettingsSlot<Record>::value;
        Q_ASSERT_X(slot >= 0, "OverlayKindSettings", "the record type is not registered");
        if (slot < 0) return next;
        if (slot >= int(next.records_.size())) next.records_.resize(slot + 1);
        next.records_[slot] = std::make_shared<const Record>(value);
        return next;
    }

    // Reads each registered record from its key when that holds a JSON object, else keeps its defaults;
    // a record's own reader may fail, and the failure passes to the caller.
    static OverlayKindSettings fromJson(const nlohmann::ordered_json& document);
    // Adds, in key order, the key of every record that differs from its defaults.
    void writeInto(nlohmann::ordered_json& document) const;

    bool operator==(const OverlayKindSettings& other) const;

private:
    std::vector<std::shared_ptr<const void>> records_;  // by slot; missing or null: the defaults
};

// Registers a record type once; answers its slot. The macro below calls it, from the record's own
// file, which has the JSON library at hand.
template <OverlayKindSettingsRecord Record>
int registerOverlayKindSettings() {
    if (OverlayKindSettingsSlot<Record>::value >= 0) return OverlayKindSettingsSlot<Record>::value;
    OverlayKindSettingsSlot<Record>::value = registerOverlayKindSettingsType({
        .documentKey = Record::documentKey,
        .read = [](const nlohmann::ordered_json& object) -> std::shared_ptr<const void> {
            return std::make_shared<const Record>(Record::fromJson(object));
        },
        .write = [](const void* record) { return static_cast<const Record*>(record)->toJson(); },
        .equal = [](const void* a, const void* b) { return *static_cast<const Record*>(a) == *static_cast<const Record*>(b); },
        .defaults = &overlayKindSettingsDefaults<Record>(),
    });
    return OverlayKindSettingsSlot<Record>::value;
}

// Registers a record as its library loads, before any document is read.
#define KESTROVAN_REGISTER_OVERLAY_KIND_SETTINGS(Record) \
    [[maybe_unused]] static const int kestrovanOverlayKindSettings_##Record = ::kestrovan::registerOverlayKindSettings<Record>()

}  // namespace kestrovan
