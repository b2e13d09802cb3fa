#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <initializer_list>
#include <utility>

namespace kestrovan {

// An event's properties in the order the caller lists them. Built from a braced list of pairs (order
// kept), from an ordered list, or from a QVariantMap (whose keys come sorted).
class AnalyticsProperties {
public:
    using Entry = QPair<QString, QVariant>;

    AnalyticsProperties() = default;
    AnalyticsProperties(std::initializer_list<std::pair<QString, QVariant>> entries) {
        for (const auto& [key, value] : entries) set(key, value);
    }
    AnalyticsProperties(const QList<Entry>& entries) {  // NOLINT: implicit on purpose
        for (const auto& [key, value] : entries) set(key, value);
    }
    AnalyticsProperties(const QVariantMap& map) {  // NOLINT: implicit on purpose
        for (auto it = map.begin(); it != map.end(); ++it) set(it.key(), it.value());
    }

    // Replaces a present key in its place, else appends.
    void set(const QString& key, const QVariant& value) {
        for (Entry& entry : entries_)
            if (entry.first == key) {
                entry.second = value;
                return;
            }
        entries_.append({key, value});
    }
    // Adds `other`'s entries after these (replacing present keys in place).
    void merge(const AnalyticsProperties& other) {
        for (const auto& [key, value] : other.entries_) set(key, value);
    }

    const QList<Entry>& entries() const { return entries_; }
    bool isEmpty() const { return entries_.isEmpty(); }
    QStringList keys() const {
        QStringList out;
        for (const auto& entry : entries_) out.append(entry.first);
        return out;
    }
    QVariantMap toVariantMap() const {
        QVariantMap map;
        for (const auto& [key, value] : entries_) map.insert(key, value);
        return map;
    }

private:
    QList<Entry> entries_;
};

}  // namespace kestrovan
