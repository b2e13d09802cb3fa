#pragma once

#include "server/data_folder.h"

#include <QString>

#include <optional>
#include <vector>

namespace kestrovan::standin {

// The users' saved AI media, tracks ("audio") and designs ("layer"), in "ai-library.json", newest
// last. Each change is written whole before it counts; a failed write is undone in memory.
class AiLibrary {
public:
    static constexpr int kMaxPerKind = 500;

    explicit AiLibrary(const DataFolder& folder);

    // The user's items of `kind` (every kind when empty), newest first, at most `limit`.
    std::vector<Json> list(const QString& userId, const QString& kind, int limit) const;
    // The user's item with this id; none for another user's.
    std::optional<Json> find(const QString& userId, const QString& id) const;
    // The item with this share slug while it is public.
    std::optional<Json> findShared(const QString& slug) const;
    int count(const QString& userId, const QString& kind) const;

    // Throw FileSystemError when the library cannot be written (nothing changes then).
    void add(const QString& userId, const Json& item);
    void replace(const QString& userId, const Json& item);
    void remove(const QString& userId, const QString& id);

    static bool isMediaId(const QString& id);
    static bool isSlug(const QString& slug);

private:
    void save(const std::vector<std::pair<QString, Json>>& items) const;

    const DataFolder& folder_;
    std::vector<std::pair<QString, Json>> items_;  // owner, record
};

}  // namespace kestrovan::standin
