#pragma once

#include "server/ai_library.h"
#include "server/standin_app.h"
#include "server/standin_services.h"

#include <QSet>
#include <QThreadPool>

namespace kestrovan::standin {

// What the brief conversation settles on.
struct MusicBrief {
    QString mood;
    QString genre;
    int tempoBpm = 100;
    bool hasVocals = false;
    QString model;
    int durationSeconds = 30;
};

inline constexpr const char* kClipModel = "lyria-3-clip-preview";  // 30 s
inline constexpr const char* kSongModel = "lyria-3-pro-preview";   // 120 s

MusicBrief musicBriefOf(const Json& messages);
QString briefReply(const MusicBrief& brief);

// 44.1 kHz stereo signed 16-bit PCM of a pentatonic tone sequence seeded by SHA-256 of the model,
// prompt and vocals flag (a second line an octave up for vocals). Pure: the same three values give
// the same samples.
QByteArray synthesiseTrack(const QString& model, const QString& prompt, bool hasVocals, int durationSeconds);

// AI music and the shared AI media library: the brief stream and its result, generation (ffmpeg
// turns the tone sequence into MP3), signed downloads, sharing and deletion.
class AiMusicService : public StandinService {
public:
    AiMusicService(const ServiceContext& context, AiLibrary& library);
    ~AiMusicService() override;
    void registerRoutes(StandinHttpServer& server) override;
    QCoro::Task<void> shutdown() override;

private:
    void list(const ExchangePtr& exchange);
    void briefStream(const ExchangePtr& exchange);
    void brief(const ExchangePtr& exchange);
    void generate(const ExchangePtr& exchange);
    QCoro::Task<void> runGeneration(ExchangePtr exchange, QString userId, Json request);
    void downloadUrl(const ExchangePtr& exchange, const QString& id);
    void update(const ExchangePtr& exchange, const QString& id);
    void remove(const ExchangePtr& exchange, const QString& id);
    void signedFile(const ExchangePtr& exchange, const QString& file);
    void sharePage(const ExchangePtr& exchange, const QString& slug);
    void shareAudio(const ExchangePtr& exchange, const QString& slug);
    std::optional<QString> user(const ExchangePtr& exchange);
    QString audioPath(const QString& id) const;
    static Json publicView(const Json& item);

    const DataFolder& folder_;
    const StandinOptions& options_;
    Accounts& accounts_;
    AiLibrary& library_;
    QByteArray secretKey_;
    QString baseUrl_;
    QSet<QString> generating_;  // user ids
    QThreadPool pool_;
};

}  // namespace kestrovan::standin
