#pragma once

// A generated music track as the AI audio panel hands it around, and the payload of dragging one onto
// the timeline. (The least of both: the fields the timeline reads.)

#include <QByteArray>
#include <QString>

#include <optional>

class QMimeData;

namespace kestrovan {

struct AiMedia {
    QString id;
    QString model;
    QString title;
    QString prompt;
    QString format;  // file extension of the audio, e.g. "mp3"

    bool operator==(const AiMedia&) const = default;
};

// What an AI track carries while it is dragged inside the application.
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
