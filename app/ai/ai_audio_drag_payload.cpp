#include "app/ai/ai_audio_drag_payload.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

namespace kestrovan {

QByteArray AiAudioDragPayload::encode() const {
    QJsonObject o;
    o.insert(QStringLiteral("id"), media.id);
    o.insert(QStringLiteral("model"), media.model);
    o.insert(QStringLiteral("title"), media.title);
    o.insert(QStringLiteral("prompt"), media.prompt);
    o.insert(QStringLiteral("format"), media.format);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<AiAudioDragPayload> AiAudioDragPayload::decode(const QByteArray& bytes) {
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    AiAudioDragPayload p;
    p.media.id = o.value(QStringLiteral("id")).toString();
    if (p.media.id.isEmpty()) return std::nullopt;
    p.media.model = o.value(QStringLiteral("model")).toString();
    p.media.title = o.value(QStringLiteral("title")).toString();
    p.media.prompt = o.value(QStringLiteral("prompt")).toString();
    p.media.format = o.value(QStringLiteral("format")).toString();
    return p;
}

QMimeData* AiAudioDragPayload::toMimeData() const {
    auto* mime = new QMimeData;
    mime->setData(mimeType(), encode());
    return mime;
}

std::optional<AiAudioDragPayload> AiAudioDragPayload::fromMimeData(const QMimeData& mime) {
    if (!mime.hasFormat(mimeType())) return std::nullopt;
    return decode(mime.data(mimeType()));
}

}  // namespace kestrovan
