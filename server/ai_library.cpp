/*
 * Keeps one in-memory list of owner and record pairs and mirrors it to a JSON file. The
 * constructor loads the list and lookups scan it in place. Adding, replacing and removing all work
 * on a copy, hand that copy to save, and adopt it only after the write has returned without
 * throwing.
 */
#include "server/ai_library.h"

#include <QRegularExpression>

namespace kestrovan::standin {

namespace {
const char* const kFile = "ai-library.json";
}

AiLibrary::AiLibrary(const DataFolder& folder) : folder_(folder) {
    const std::optional<Json> document = folder_.readJson(QString::fromLatin1(kFile));
    if (!document) return;
    // With no document the library simply starts empty. A missing key or a value of the wrong type
    // throws here, so a damaged file stops construction instead of leaving a partly filled list.
    try {
        for (const Json& entry : document->at("items"))
            items_.emplace_back(QString::fromStdString(entry.at("owner").get<std::string>()), entry.at("media"));
    } catch (const nlohmann::json::exception&) {
        throw DataFolderError(QStringLiteral("%1 is damaged").arg(folder_.filePath(QString::fromLatin1(kFile))));
    }
}

bool AiLibrary::isMediaId(const QString& id) {
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{32}$"));
    return pattern.match(id).hasMatch();
}

bool AiLibrary::isSlug(const QString& slug) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9]{24}$"));
    return pattern.match(slug).hasMatch();
}

std::vector<Json> AiLibrary::list(const QString& userId, const QString& kind, int limit) const {
    std::vector<Json> out;
    // New items are appended, so walking backwards gives the newest first. A limit of zero or less
    // gives an empty list.
    for (auto it = items_.rbegin(); it != items_.rend() && int(out.size()) < limit; ++it) {
        if (it->first != userId) continue;
        if (!kind.isEmpty() && it->second.value("kind", std::string()) != kind.toStdString()) continue;
        out.push_back(it->second);
    }
    return out;
}

std::optional<Json> AiLibrary::find(const QString& userId, const QString& id) const {
    if (!isMediaId(id)) return std::nullopt;
    for (const auto& [owner, item] : items_)
        if (owner == userId && item.value("id", std::string()) == id.toStdString()) return item;
    return std::nullopt;
}

std::optional<Json> AiLibrary::findShared(const QString& slug) const {
    if (!isSlug(slug)) return std::nullopt;
    // The slug is compared as Json because it is null for an item that is not shared, and reading
    // null as a string would throw.
    for (const auto& [owner, item] : items_)
        if (item.value("isPublic", false) && item.value("shareSlug", Json()) == Json(slug.toStdString())) return item;
    return std::nullopt;
}

// Unlike in list, an empty kind does not stand for every kind here.
int AiLibrary::count(const QString& userId, const QString& kind) const {
    int n = 0;
    for (const auto& [owner, item] : items_)
        if (owner == userId && item.value("kind", std::string()) == kind.toStdString()) ++n;
    return n;
}

void AiLibrary::save(const std::vector<std::pair<QString, Json>>& items) const {
    Json list = Json::array();
    for (const auto& [owner, item] : items) {
        Json entry = Json::object();
        entry["owner"] = owner.toStdString();
        entry["media"] = item;
        list.push_back(std::move(entry));
    }
    Json document = Json::object();
    document["items"] = std::move(list);
    folder_.writeJson(QString::fromLatin1(kFile), document);
}

void AiLibrary::add(const QString& userId, const Json& item) {
    auto next = items_;
    next.emplace_back(userId, item);
    save(next);
    items_ = std::move(next);
}

// The record keeps its position, so an edit does not change the order list returns. An id that
// matches nothing leaves the items as they were, but the file is still written.
void AiLibrary::replace(const QString& userId, const Json& item) {
    auto next = items_;
    for (auto& [owner, existing] : next)
        if (owner == userId && existing.value("id", std::string()) == item.value("id", std::string())) existing = item;
    save(next);
    items_ = std::move(next);
}

void AiLibrary::remove(const QString& userId, const QString& id) {
    auto next = items_;
    std::erase_if(next, [&](const auto& entry) {
        return entry.first == userId && entry.second.value("id", std::string()) == id.toStdString();
    });
    save(next);
    items_ = std::move(next);
}

}  // namespace kestrovan::standin
