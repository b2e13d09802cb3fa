/*
 * Packs dragged overlay and transition tiles into QMimeData as JSON objects and unpacks them on
 * the drop. Both payloads share the helpers for parsing and writing, and each readFrom checks the
 * fields itself. A missing or invalid identifying field rejects the payload, while a bad optional
 * field of an overlay is just left empty.
 */
#include "app/timeline/timeline_drag_payloads.h"

#include <QMimeData>

#include <nlohmann/json.hpp>

#include <cmath>

namespace kestrovan {

namespace {

using json = nlohmann::ordered_json;

std::optional<json> parsePayload(const QMimeData& mime, const QString& type) {
    if (!mime.hasFormat(type)) return std::nullopt;
    const QByteArray bytes = mime.data(type);
    // The last argument turns exceptions off, so malformed bytes give a discarded value, which is
    // tested below.
    json value = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

std::optional<double> finiteNumber(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    // The writer's dump turns NaN and infinity into null, which already fails the number test
    // above, so such a coordinate reads as missing.
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

void writeJson(QMimeData& mime, const QString& type, const json& value) {
    const std::string text = value.dump();
    // This QByteArray constructor copies the characters, so the data outlives the local string.
    mime.setData(type, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace

QString OverlayTimelineDragPayload::mimeType() { return QStringLiteral("application/x-kestrovan-overlay-tile"); }

void OverlayTimelineDragPayload::writeTo(QMimeData& mime) const {
    json value = json::object();
    value["overlayId"] = overlayId.toStdString();
    if (text) value["text"] = text->toJson();
    // A list of pairs that each begin with a string becomes a JSON object, not an array.
    if (offset) value["offset"] = {{"x", offset->x()}, {"y", offset->y()}};
    if (size) value["size"] = {{"width", size->width()}, {"height", size->height()}};
    writeJson(mime, mimeType(), value);
}

std::optional<OverlayTimelineDragPayload> OverlayTimelineDragPayload::readFrom(const QMimeData& mime) {
    const auto value = parsePayload(mime, mimeType());
    if (!value) return std::nullopt;
    const auto id = value->find("overlayId");
    if (id == value->end() || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
    OverlayTimelineDragPayload payload;
    payload.overlayId = QString::fromStdString(id->get<std::string>());
    if (const auto text = value->find("text"); text != value->end() && text->is_object())
        payload.text = TextOverlayData::fromJson(*text);
    if (const auto offset = value->find("offset"); offset != value->end() && offset->is_object()) {
        const auto x = finiteNumber(*offset, "x");
        const auto y = finiteNumber(*offset, "y");
        // The position is taken only when both coordinates are present. Negative values and values
        // above 1 are accepted.
        if (x && y) payload.offset = QPointF(*x, *y);
    }
    if (const auto size = value->find("size"); size != value->end() && size->is_object()) {
        const auto w = finiteNumber(*size, "width");
        const auto h = finiteNumber(*size, "height");
        // A width of 0.3 with a height of 0 drops the whole size, but the payload is still
        // returned.
        if (w && h && *w > 0 && *h > 0) payload.size = QSizeF(*w, *h);
    }
    return payload;
}

QString TransitionTimelineDragPayload::mimeType() {
    return QStringLiteral("application/x-kestrovan-transition-tile");
}

void TransitionTimelineDragPayload::writeTo(QMimeData& mime) const {
    writeJson(mime, mimeType(), json{{"kind", std::string(toName(kind))}});
}

std::optional<TransitionTimelineDragPayload> TransitionTimelineDragPayload::readFrom(const QMimeData& mime) {
    const auto value = parsePayload(mime, mimeType());
    if (!value) return std::nullopt;
    const auto kind = value->find("kind");
    if (kind == value->end() || !kind->is_string()) return std::nullopt;
    const auto parsed = fromName<TimelineTransitionKind>(kind->get<std::string>());
    // An unknown kind rejects the drop, unlike parseTransitionKind, which would turn it into a
    // cross dissolve.
    if (!parsed) return std::nullopt;
    return TransitionTimelineDragPayload{*parsed};
}

}  // namespace kestrovan
