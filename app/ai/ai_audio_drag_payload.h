#pragma once

// The payload of dragging a generated track from the AI audio panel onto the timeline.

#include "app/ai/ai_audio_models.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QMimeData;

namespace kestrovan {

// What an AI track carries while it is dragged inside the application: the whole record.
struct AiAudioDragPayload {
    AiMedia media;

    static QString mimeType() { return QStringLiteral("application/x-kestrovan-ai-audio-track"); }
    QByteArray encode() const;
    static std::optional<AiAudioDragPayload> decode(const QByteArray& bytes);
    // Drag data holding the payload, and the payload of drag data (none when it holds none).
    QMimeData* toMimeData() const;
    static std::optional<AiAudioDragPayload> fromMimeData(const QMimeData& mime);
};

}  // namespace kestrovan
