/*
 * Turns a generated track into JSON bytes for a drag and reads it back. toMimeData stores the
 * bytes of encode under a single MIME type, and fromMimeData looks for that type before decode
 * rebuilds the record through AiMedia::fromJson.
 */
#include "app/ai/ai_audio_drag_payload.h"

#include <QMimeData>

namespace kestrovan {

using Json = nlohmann::ordered_json;

namespace {

Json optionalDragText(const std::optional<QString>& text) { return text ? Json(text->toStdString()) : Json(); }

}  // namespace

QByteArray AiAudioDragPayload::encode() const {
    Json o = Json::object();
    o["id"] = media.id.toStdString();
    o["model"] = media.model.toStdString();
    o["title"] = media.title.toStdString();
    o["prompt"] = optionalDragText(media.prompt);
    o["format"] = media.format.toStdString();
    o["durationMs"] = media.durationMs ? Json(*media.durationMs) : Json();
    o["hasVocals"] = media.hasVocals;
    o["isPublic"] = media.isPublic;
    o["shareSlug"] = optionalDragText(media.shareSlug);
    return QByteArray::fromStdString(o.dump());
}

std::optional<AiAudioDragPayload> AiAudioDragPayload::decode(const QByteArray& bytes) {
    try {
        const Json o = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        AiAudioDragPayload p{AiMedia::fromJson(o)};
        // fromJson turns an absent id into an empty one, so a record without an id is rejected
        // here.
        if (p.media.id.isEmpty()) return std::nullopt;
        return p;
    } catch (const std::exception&) {
        // Malformed bytes end as no payload, not as an exception in the drop handling.
        return std::nullopt;
    }
}

QMimeData* AiAudioDragPayload::toMimeData() const {
    auto* mime = new QMimeData;
    // The object has no parent: whoever receives it must take ownership.
    mime->setData(mimeType(), encode());
    return mime;
}

std::optional<AiAudioDragPayload> AiAudioDragPayload::fromMimeData(const QMimeData& mime) {
    if (!mime.hasFormat(mimeType())) return std::nullopt;
    return decode(mime.data(mimeType()));
}

}  // namespace kestrovan
