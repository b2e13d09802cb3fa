/*
 * Serves the music side of the AI API: it turns chat messages into a brief, makes tracks, and
 * lists, edits, shares and deletes library items. Briefs come from keyword rules and audio from a
 * seeded tone generator, so equal input gives equal results. A generation passes from generate to
 * the runGeneration coroutine, which synthesises PCM on a worker thread, pipes it through ffmpeg
 * into a ".part" file, renames that file and then adds the record to the library. The generating_
 * set limits concurrent work: generate puts the user in, and runGeneration has to take the user
 * out on success and on failure. Downloads use signed, expiring links, while shared tracks are
 * found by their slug without a sign-in.
 */
#include "server/ai_music_service.h"

#include "server/standin_http_server.h"
#include "server/standin_util.h"

#include "app/util/background_task.h"
#include "app/util/child_error_output.h"
#include "app/util/process_event_wait.h"
#include "app/util/durable_files.h"
#include "app/util/ffmpeg_resolver.h"
#include "app/diagnostics/subprocess_registry.h"

#include <qcoro/qcorofuture.h>
#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <numbers>

#include <sys/stat.h>

namespace kestrovan::standin {

namespace {

// The synthesis, the ffmpeg input arguments and the stored duration all use this rate; if they
// differed, tracks would play at the wrong speed or report a wrong length.
constexpr int kSampleRate = 44100;
// Matches the thread count the constructor gives the pool, so each admitted synthesis has a thread
// to run on.
constexpr int kMaxGenerations = 2;
// The timeout message in runGeneration spells out 60 s, so the two have to change together.
constexpr auto kEncodeLimit = std::chrono::seconds(60);

RequestError musicError(int status, const QString& message, const char* code) {
    return {status, message, QString::fromLatin1(code)};
}

// Joins the text of the user messages, leaving out the assistant's, and cuts it at everything but
// ASCII letters and digits. "Lo-Fi, please" gives "lo", "fi" and "please". The space after each
// message keeps its last word apart from the first word of the next.
QStringList userWords(const Json& messages) {
    QString text;
    for (const Json& message : messages)
        if (message.value("role", std::string()) == "user") text += QString::fromStdString(message.value("content", std::string())) + QLatin1Char(' ');
    static const QRegularExpression split(QStringLiteral("[^a-z0-9]+"));
    return text.toLower().split(split, Qt::SkipEmptyParts);
}

// Has to run before musicBriefOf, which reads the messages without checking them and would hit a
// JSON type error on a non-object or a non-string content. Lengths are counted in UTF-16 units, as
// QString::size does.
void checkMessages(const Json& body) {
    const Json& messages = requireArray(body, "messages");
    if (messages.empty() || messages.size() > 50)
        throw musicError(400, QStringLiteral("Field \"messages\" must hold 1 to 50 messages."), "invalid_request");
    for (const Json& message : messages) {
        if (!message.is_object()) throw musicError(400, QStringLiteral("Field \"messages\" holds a non-object."), "invalid_request");
        const QString role = requireString(message, "role");
        if (role != QStringLiteral("user") && role != QStringLiteral("assistant"))
            throw musicError(400, QStringLiteral("Field \"role\" must be user or assistant."), "invalid_request");
        if (requireString(message, "content").size() > 4000)
            throw musicError(400, QStringLiteral("Field \"content\" is too long."), "invalid_request");
    }
}

// One step of the SplitMix64 generator. It advances the caller's state, so the order of the calls
// decides which value each one gets, and equal seeds replay the same sequence. The arithmetic
// relies on unsigned wrap-around.
quint64 splitmix(quint64& state) {
    quint64 z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

QString capitalised(const QString& text) { return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1); }

}  // namespace

// Derives the whole brief from the user's words, with no stored state, so the streamed reply and
// the final brief agree for the same messages. Keywords must match whole words: "ski" counts,
// "skiing" does not.
MusicBrief musicBriefOf(const Json& messages) {
    const QStringList words = userWords(messages);
    auto has = [&](std::initializer_list<const char*> list) {
        for (const char* word : list)
            if (words.contains(QString::fromLatin1(word))) return true;
        return false;
    };
    struct Style {
        const char* mood;
        const char* genre;
        int tempo;
    };
    static const Style styles[] = {{"calm", "lo-fi chill", 80},       {"epic", "cinematic orchestral", 100},
                                   {"driving", "electronic rock", 140}, {"crisp", "winter indie pop", 120},
                                   {"happy", "summer tropical house", 115}};
    // The first matching group wins, so "calm race" gives style 0, the calm one, although "race"
    // alone would give style 2.
    int chosen = -1;
    if (has({"calm", "chill"})) chosen = 0;
    else if (has({"epic", "cinematic", "flight"})) chosen = 1;
    else if (has({"fast", "race", "bike"})) chosen = 2;
    else if (has({"snow", "ski"})) chosen = 3;
    else if (has({"happy", "summer"})) chosen = 4;
    // Without a keyword the style follows from a hash of the words, so asking again with the same
    // text gives the same style. A first digest byte of 13, for example, gives 13 % 5 = 3, the
    // crisp style.
    if (chosen < 0) {
        const QByteArray digest = QCryptographicHash::hash(words.join(QLatin1Char(' ')).toUtf8(), QCryptographicHash::Sha256);
        chosen = quint8(digest[0]) % 5;
    }
    MusicBrief brief;
    brief.mood = QString::fromLatin1(styles[chosen].mood);
    brief.genre = QString::fromLatin1(styles[chosen].genre);
    brief.tempoBpm = styles[chosen].tempo;
    // "instrumental" overrides any request for vocals, wherever the two words stand in the
    // conversation.
    brief.hasVocals = has({"vocals", "singing"}) && !has({"instrumental"});
    // The words are joined again with single spaces so that the two-word phrase can be found;
    // "Full-song" and "full song" both match.
    QString all;
    for (const QString& word : words) all += word + QLatin1Char(' ');
    const bool fullSong = all.contains(QStringLiteral("full song"));
    brief.model = QString::fromLatin1(fullSong ? kSongModel : kClipModel);
    brief.durationSeconds = fullSong ? 120 : 30;
    return brief;
}

// Tells a full song from a clip by the 120 seconds musicBriefOf sets; any other duration is
// described as a 30-second clip.
QString briefReply(const MusicBrief& brief) {
    return QStringLiteral("How about a %1 %2 track at %3 BPM, %4, %5 long? Tell me if you want it calmer, faster or with "
                          "a different feel.")
        .arg(brief.mood, brief.genre)
        .arg(brief.tempoBpm)
        .arg(brief.hasVocals ? QStringLiteral("with vocals") : QStringLiteral("instrumental"),
             brief.durationSeconds == 120 ? QStringLiteral("a full song") : QStringLiteral("a 30-second clip"));
}

// Builds interleaved 16-bit stereo PCM. Model, prompt and the vocals flag are hashed into a seed,
// and tempo, root note and melody are all drawn from it, so the same request gives the same
// samples. It touches no member or shared state, which lets it run on a worker thread.
QByteArray synthesiseTrack(const QString& model, const QString& prompt, bool hasVocals, int durationSeconds) {
    const QByteArray digest = QCryptographicHash::hash(
        (model + QLatin1Char('\n') + prompt + QLatin1Char('\n') + (hasVocals ? "1" : "0")).toUtf8(),
        QCryptographicHash::Sha256);
    quint64 state = 0;
    // Packs the first eight digest bytes into the seed, most significant byte first.
    for (int i = 0; i < 8; ++i) state = (state << 8) | quint8(digest[i]);
    // Gives 72 to 151 beats per minute. This draw and the next must keep their order, because each
    // one advances the state and a swap would change the resulting tracks.
    const int tempo = 72 + int(splitmix(state) % 80);
    // Raises 196 Hz by 0 to 6 semitones, so the root lies between 196 and about 277 Hz.
    const double root = 196.0 * std::pow(2.0, double(splitmix(state) % 7) / 12.0);
    static const int pentatonic[] = {0, 2, 4, 7, 9, 12, 14, 16};
    const qint64 frames = qint64(kSampleRate) * durationSeconds;
    // Integer division gives whole frames per beat; at 120 BPM that is 44100 * 60 / 120 = 22050.
    const qint64 beatFrames = qint64(kSampleRate) * 60 / tempo;
    // Four bytes per frame: two channels of two bytes each. A 30-second clip has 1323000 frames
    // and takes 5292000 bytes. The buffer starts uninitialised, so the loop has to write both
    // samples of every frame.
    QByteArray pcm(qsizetype(frames * 4), Qt::Uninitialized);
    auto* out = reinterpret_cast<qint16*>(pcm.data());
    double frequency = root, vocal = root * 2;
    int degree = 0;
    for (qint64 frame = 0; frame < frames; ++frame) {
        const qint64 inBeat = frame % beatFrames;
        // A new note is chosen at the start of each beat, frame 0 included. The melody moves by -2
        // to +2 scale steps, and the clamp keeps the index within the eight entries of the table.
        if (inBeat == 0) {
            degree = std::clamp(degree + int(splitmix(state) % 5) - 2, 0, 7);
            frequency = root * std::pow(2.0, pentatonic[degree] / 12.0);
            vocal = frequency * 2;
        }
        const double t = double(frame) / kSampleRate;
        const double local = double(inBeat) / kSampleRate;
        // Each note rises over 10 ms and then decays. Starting from zero hides the phase jump that
        // the change of frequency would otherwise make audible as a click.
        const double envelope = std::min(1.0, local / 0.01) * std::exp(-3.0 * local);
        double sample = 0.35 * envelope * std::sin(2 * std::numbers::pi * frequency * t);
        if (hasVocals) sample += 0.15 * envelope * std::sin(2 * std::numbers::pi * vocal * t);
        // Fades out over the last 50 ms, 2205 frames, so the track does not break off in the
        // middle of a wave.
        const double fade = std::min(1.0, double(frames - frame) / (kSampleRate * 0.05));
        // The tone and the vocal line together peak below 0.5, so the clamp is only a guard.
        // Scaling by 32000 keeps even a full-scale sample inside the 16-bit range.
        const auto value = qint16(std::lround(std::clamp(sample * fade, -1.0, 1.0) * 32000));
        out[frame * 2] = value;
        out[frame * 2 + 1] = value;
    }
    return pcm;
}

AiMusicService::AiMusicService(const ServiceContext& context, AiLibrary& library)
    : folder_(context.folder), options_(context.options), accounts_(context.accounts), library_(library),
      secretKey_(context.secretKey), baseUrl_(context.baseUrl) {
    // The folder has to exist before the clean-up below lists it. That clean-up belongs in the
    // constructor, because later a ".part" file may belong to a running generation of this
    // service.
    folder_.ensureSubfolder(QStringLiteral("media"));
    pool_.setMaxThreadCount(2);
    // Half-written files of an interrupted generation.
    for (const QString& name : listPlainFiles(folder_.filePath(QStringLiteral("media"))))
        if (name.endsWith(QStringLiteral(".part"))) removeFileIfPresent(folder_.filePath(QStringLiteral("media/") + name));
}

AiMusicService::~AiMusicService() { pool_.waitForDone(); }

// Ends the child processes first and then blocks until the synthesis workers are done. The
// registry is a shared instance, so this is not limited to the encoders started here.
QCoro::Task<void> AiMusicService::shutdown() {
    QCoro::Task<void> killing = SubprocessRegistry::instance().shutdown();
    co_await killing;
    pool_.waitForDone();
}

void AiMusicService::registerRoutes(StandinHttpServer& server) {
    auto route = [&](const QByteArray& method, const char* pattern, qint64 limit, auto handler) {
        server.addRoute(method, QString::fromLatin1(pattern), ErrorForm::music, limit, handler);
    };
    route("GET", "/api/ai/media", kDefaultBodyLimit, [this](const ExchangePtr& e, const QStringList&) { list(e); });
    route("POST", "/api/ai/brief/stream", kAiBodyLimit, [this](const ExchangePtr& e, const QStringList&) { briefStream(e); });
    route("POST", "/api/ai/brief", kAiBodyLimit, [this](const ExchangePtr& e, const QStringList&) { brief(e); });
    route("POST", "/api/ai/generate", kAiBodyLimit, [this](const ExchangePtr& e, const QStringList&) { generate(e); });
    route("GET", "/api/ai/media/*/download", kDefaultBodyLimit,
          [this](const ExchangePtr& e, const QStringList& c) { downloadUrl(e, c[0]); });
    route("PATCH", "/api/ai/media/*", kSmallBodyLimit, [this](const ExchangePtr& e, const QStringList& c) { update(e, c[0]); });
    route("DELETE", "/api/ai/media/*", kDefaultBodyLimit, [this](const ExchangePtr& e, const QStringList& c) { remove(e, c[0]); });
    server.addRoute("GET", QStringLiteral("/files/ai/*"), ErrorForm::plain, kDefaultBodyLimit,
                    [this](const ExchangePtr& e, const QStringList& c) { signedFile(e, c[0]); });
    server.addRoute("GET", QStringLiteral("/s/*"), ErrorForm::plain, kDefaultBodyLimit,
                    [this](const ExchangePtr& e, const QStringList& c) { sharePage(e, c[0]); });
    server.addRoute("GET", QStringLiteral("/s/*/audio.mp3"), ErrorForm::plain, kDefaultBodyLimit,
                    [this](const ExchangePtr& e, const QStringList& c) { shareAudio(e, c[0]); });
}

// Sends the 401 itself when nobody is signed in, so a caller that gets no id must return without
// answering again.
std::optional<QString> AiMusicService::user(const ExchangePtr& exchange) {
    const std::optional<QString> id = accounts_.authenticate(*exchange);
    if (!id) exchange->sendError(ErrorForm::music, 401, QStringLiteral("Not signed in."), QStringLiteral("unauthorized"));
    return id;
}

// Puts the id into the path as it is. Callers pass a freshly generated id, one matched against the
// id pattern, or one that belongs to a stored item.
QString AiMusicService::audioPath(const QString& id) const { return folder_.filePath(QStringLiteral("media/") + id + QStringLiteral(".mp3")); }

// Removes "keptSlug", which update keeps in the record while a track is not shared, so that
// answers show a slug only through "shareSlug". Erasing a key that is not there does nothing.
Json AiMusicService::publicView(const Json& item) {
    Json view = item;
    view.erase("keptSlug");
    return view;
}

void AiMusicService::list(const ExchangePtr& exchange) {
    const QString kind = exchange->query.queryItemValue(QStringLiteral("kind"), QUrl::FullyDecoded);
    // The form is settled before the sign-in check, because even the 401 differs between designs
    // and music.
    const ErrorForm form = kind == QStringLiteral("layer") ? ErrorForm::design : ErrorForm::music;
    const std::optional<QString> userId = accounts_.authenticate(*exchange);
    if (!userId) {
        if (form == ErrorForm::design)
            exchange->sendError(form, 401, QStringLiteral("Sign in to use AI Studio Text."), QStringLiteral("not_authenticated"));
        else exchange->sendError(form, 401, QStringLiteral("Not signed in."), QStringLiteral("unauthorized"));
        return;
    }
    if (!kind.isEmpty() && kind != QStringLiteral("audio") && kind != QStringLiteral("layer")) {
        exchange->sendError(form, 400, QStringLiteral("Unknown kind."), QStringLiteral("invalid_request"));
        return;
    }
    int limit = 50;
    if (exchange->query.hasQueryItem(QStringLiteral("limit"))) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}$"));
        const QString text = exchange->query.queryItemValue(QStringLiteral("limit"), QUrl::FullyEncoded);
        // The pattern admits at most three digits, so toInt cannot overflow; the range check then
        // refuses values such as 0 or 150.
        if (!digits.match(text).hasMatch() || text.toInt() < 1 || text.toInt() > 100) {
            exchange->sendError(form, 400, QStringLiteral("\"limit\" must be 1 to 100."), QStringLiteral("invalid_request"));
            return;
        }
        limit = text.toInt();
    }
    Json media = Json::array();
    // An empty kind would make the library return every kind, so it is replaced by "audio" here.
    for (const Json& item : library_.list(*userId, kind.isEmpty() ? QStringLiteral("audio") : kind, limit))
        media.push_back(publicView(item));
    Json answer = Json::object();
    answer["media"] = std::move(media);
    exchange->sendJson(200, answer);
}

void AiMusicService::briefStream(const ExchangePtr& exchange) {
    if (!user(exchange)) return;
    // Parsing and checking come before beginStream: once the 200 has gone out, an error can no
    // longer be given its own status.
    const Json body = parseJsonObject(exchange->body);
    checkMessages(body);
    const QString reply = briefReply(musicBriefOf(body["messages"]));
    exchange->beginStream(200, {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}});
    QStringList pieces = reply.split(QLatin1Char(' '));
    int delay = 0;
    for (int i = 0; i < pieces.size(); ++i) {
        Json event = Json::object();
        event["type"] = "delta";
        // Each piece but the last gets back the space that split removed, so a client that joins
        // the deltas has the exact reply.
        event["text"] = (i + 1 < pieces.size() ? pieces[i] + QLatin1Char(' ') : pieces[i]).toStdString();
        const QByteArray line = "data: " + QByteArray::fromStdString(event.dump()) + "\n\n";
        // The pool serves only as the context object: the timer fires in the thread the pool
        // object belongs to, not on a worker, and is dropped if the pool is destroyed first. With
        // a delay of 20 ms the pieces go out after 0, 20, 40 ms and so on.
        QTimer::singleShot(delay, &pool_, [exchange, line] { exchange->writeStream(line); });
        delay += options_.streamDelayMs;
    }
    QTimer::singleShot(delay, &pool_, [exchange] {
        exchange->writeStream("data: {\"type\":\"done\"}\n\n");
        exchange->endStream();
    });
}

// The closing step of the conversation: it derives the same brief as the stream but answers with
// the fields generate asks for. A "finalize" of false is refused. The words "calm instrumental"
// give the title "Calm Lo-fi chill" and the prompt "calm lo-fi chill, 80 BPM, instrumental".
void AiMusicService::brief(const ExchangePtr& exchange) {
    if (!user(exchange)) return;
    const Json body = parseJsonObject(exchange->body);
    checkMessages(body);
    if (!requireBool(body, "finalize"))
        throw musicError(400, QStringLiteral("Field \"finalize\" must be true."), "invalid_request");
    const MusicBrief settled = musicBriefOf(body["messages"]);
    Json brief = Json::object();
    brief["mood"] = settled.mood.toStdString();
    brief["genre"] = settled.genre.toStdString();
    brief["tempoBpm"] = settled.tempoBpm;
    brief["durationSeconds"] = settled.durationSeconds;
    Json result = Json::object();
    result["title"] = (capitalised(settled.mood) + QLatin1Char(' ') + capitalised(settled.genre)).toStdString();
    result["model"] = settled.model.toStdString();
    result["hasVocals"] = settled.hasVocals;
    result["brief"] = std::move(brief);
    result["prompt"] = QStringLiteral("%1 %2, %3 BPM, %4")
                           .arg(settled.mood, settled.genre)
                           .arg(settled.tempoBpm)
                           .arg(settled.hasVocals ? QStringLiteral("with vocals") : QStringLiteral("instrumental"))
                           .toStdString();
    Json answer = Json::object();
    answer["result"] = std::move(result);
    exchange->sendJson(200, answer);
}

// Does all the checking up front, while an error can still be thrown straight out of the handler,
// then starts the coroutine and returns. The answer is sent later by runGeneration, which reads
// the checked fields again without testing their types.
void AiMusicService::generate(const ExchangePtr& exchange) {
    const std::optional<QString> userId = user(exchange);
    if (!userId) return;
    Json body = parseJsonObject(exchange->body);
    const QString model = requireString(body, "model");
    const QString prompt = requireString(body, "prompt");
    const QString title = requireString(body, "title");
    requireBool(body, "hasVocals");
    requireObject(body, "brief");
    if (model != QString::fromLatin1(kClipModel) && model != QString::fromLatin1(kSongModel))
        throw musicError(400, QStringLiteral("Field \"model\" names no known model."), "invalid_request");
    if (prompt.size() > 4000 || title.size() > 200)
        throw musicError(400, QStringLiteral("Field \"prompt\" or \"title\" is too long."), "invalid_request");
    // One generation per user and two in total. Nothing suspends between this test and the insert
    // below, so another request handled on the same event loop cannot slip in between.
    if (generating_.contains(*userId) || generating_.size() >= kMaxGenerations)
        throw musicError(409, QStringLiteral("A track is already being made. Try again when it is ready."), "busy");
    // As a user can have only one generation running, two of them cannot both pass this test on
    // the last free place.
    if (library_.count(*userId, QStringLiteral("audio")) >= AiLibrary::kMaxPerKind)
        throw musicError(409, QStringLiteral("The library is full. Delete a track first."), "library_full");
    generating_.insert(*userId);
    runInBackground(runGeneration(exchange, *userId, std::move(body)), "Making a track");
}

// Takes its arguments by value because the coroutine outlives the call that started it; references
// into the caller would dangle after the first suspension. Every way out must remove the user from
// generating_ and send exactly one answer.
QCoro::Task<void> AiMusicService::runGeneration(ExchangePtr exchange, QString userId, Json request) {
    const QString model = QString::fromStdString(request["model"].get<std::string>());
    const QString prompt = QString::fromStdString(request["prompt"].get<std::string>());
    const QString rawTitle = QString::fromStdString(request["title"].get<std::string>()).trimmed();
    const bool vocals = request["hasVocals"].get<bool>();
    const int seconds = model == QString::fromLatin1(kSongModel) ? 120 : 30;
    const QString id = randomHex(16);
    const QString finalPath = audioPath(id);
    const QString partPath = finalPath + QStringLiteral(".part");
    // The common exit for failures: it deletes the partial file, frees the user's slot and answers
    // 500. An error while deleting is swallowed so that the slot is still freed and the client
    // still gets an answer. The cause goes to the log, and the client sees only a general text.
    auto fail = [&](const QString& why) {
        qWarning().noquote() << "generation failed:" << why;
        try {
            removeFileIfPresent(partPath);
        } catch (...) {
        }
        generating_.remove(userId);
        exchange->sendError(ErrorForm::music, 500, QStringLiteral("The track could not be made."),
                            QStringLiteral("generation_failed"));
    };
    // The worker gets copies of its input, and the event loop stays free for other requests while
    // the samples are computed.
    QFuture<QByteArray> synthesis =
        QtConcurrent::run(&pool_, [model, prompt, vocals, seconds] { return synthesiseTrack(model, prompt, vocals, seconds); });
    const QByteArray pcm = co_await synthesis;
    const std::optional<QString> ffmpeg = FfmpegResolver::resolveFfmpeg();
    if (!ffmpeg) {
        fail(QStringLiteral("ffmpeg was not found"));
        co_return;
    }
    std::shared_ptr<QProcess> process;
    try {
        // The raw input options have to match what synthesiseTrack produces: signed 16-bit
        // little-endian, 44100 Hz, two channels. "-nostdin" stops ffmpeg from reading commands
        // from the input that carries the audio. The output format is named because the ".part"
        // ending does not reveal it. The metadata and bitexact options keep tags and encoder
        // details out of the file.
        process = SubprocessRegistry::instance().start(
            *ffmpeg,
            {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
             QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ar"), QString::number(kSampleRate),
             QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-i"), QStringLiteral("pipe:0"),
             QStringLiteral("-map_metadata"), QStringLiteral("-1"), QStringLiteral("-fflags"), QStringLiteral("+bitexact"),
             QStringLiteral("-flags:a"), QStringLiteral("+bitexact"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
             QStringLiteral("-b:a"), QStringLiteral("128k"), QStringLiteral("-id3v2_version"), QStringLiteral("0"),
             QStringLiteral("-f"), QStringLiteral("mp3"), QStringLiteral("-y"), partPath},
            SubprocessTag::standinEncode, {.reportFailure = false});
    } catch (const std::exception& error) {
        fail(QString::fromUtf8(error.what()));
        co_return;
    }
    ChildErrorOutput errors;
    // The handler refers to a local of this coroutine, so it has to be disconnected before the
    // coroutine ends.
    QObject::connect(process.get(), &QProcess::readyReadStandardError, process.get(),
                     [&errors, raw = process.get()] { errors.drain(*raw); });
    // Starting is asynchronous, so this waits up to ten seconds for the process to leave the
    // Starting state. A failed start is not handled here; it falls through to the checks after the
    // wait.
    if (process->state() == QProcess::Starting) {
        QCoro::Task<void> starting = nextProcessEvent(process.get(), false, std::chrono::seconds(10));
        co_await starting;
    }
    if (process->state() == QProcess::Running) {
        process->write(pcm);
        // Closing takes effect after the buffered samples have been written. Without the end of
        // input ffmpeg would keep waiting for more and run into the time limit.
        process->closeWriteChannel();
    }
    QCoro::Task<bool> waiting = waitUntilNotRunning(process.get(), kEncodeLimit);
    const bool ended = co_await waiting;
    // Others may still hold the process after this coroutine is gone, and a late signal would then
    // write into a destroyed object.
    QObject::disconnect(process.get(), &QProcess::readyReadStandardError, process.get(), nullptr);
    if (!ended) {
        // The process is killed before fail deletes the partial file, so that ffmpeg is no longer
        // writing to it.
        QCoro::Task<void> killing = SubprocessRegistry::instance().killTree(process);
        co_await killing;
        fail(QStringLiteral("ffmpeg ran past 60 s"));
        co_return;
    }
    // Picks up error output that arrived after the last signal, so the end of the message is not
    // missing from the log.
    errors.drain(*process);
    errors.finish();
    // A clean exit code alone is not enough: the output file must exist too, or there would be
    // nothing to rename.
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0 || !isPlainFile(partPath)) {
        fail(QStringLiteral("ffmpeg failed: ") + errors.tail().right(500));
        co_return;
    }
    // Read now, while the file still has its temporary name.
    const qint64 size = fileSizeOrMinusOne(partPath);
    Json track = Json::object();
    track["id"] = id.toStdString();
    track["kind"] = "audio";
    track["model"] = model.toStdString();
    track["title"] = (rawTitle.isEmpty() ? QStringLiteral("Untitled track") : rawTitle).toStdString();
    track["prompt"] = prompt.toStdString();
    track["format"] = "mp3";
    // Bytes divided by four give frames, so 5292000 bytes are 1323000 frames and 30000 ms. The
    // product needs 64 bits: for a full song it is over five billion.
    track["durationMs"] = qint64(pcm.size() / 4) * 1000 / kSampleRate;
    track["hasVocals"] = vocals;
    // A new track is private. The null slug keeps findShared from matching it until update shares
    // it.
    track["isPublic"] = false;
    track["shareSlug"] = nullptr;
    track["sizeBytes"] = size;
    track["createdAt"] = isoUtcNow();
    // The mode is set before the rename, so the final name never appears with wider permissions.
    // The file is in place before the record is added, so the library does not list a track
    // without audio. If adding fails, the renamed file is deleted again.
    try {
        ::chmod(QFile::encodeName(partPath).constData(), 0600);
        renameReplacing(partPath, finalPath);
        library_.add(userId, track);
    } catch (const std::exception& error) {
        try {
            removeFileIfPresent(finalPath);
        } catch (...) {
        }
        fail(QString::fromUtf8(error.what()));
        co_return;
    }
    // The slot is freed before the answer goes out, so a client may start its next track as soon
    // as it has this one.
    generating_.remove(userId);
    Json answer = Json::object();
    answer["jobId"] = (QStringLiteral("job_") + randomHex(16)).toStdString();
    answer["media"] = track;
    exchange->sendJson(200, answer);
}

// Hands out a link that works without a sign-in until it expires. The signature covers the id, the
// format and the expiry: at second 1000 with a lifetime of 300 the signed text is the id followed
// by "|mp3|1300". signedFile rebuilds the same text, so the two must change together.
void AiMusicService::downloadUrl(const ExchangePtr& exchange, const QString& id) {
    const std::optional<QString> userId = user(exchange);
    if (!userId) return;
    const std::optional<Json> item = library_.find(*userId, id);
    if (!item || item->value("kind", std::string()) != "audio")
        throw musicError(404, QStringLiteral("No such track."), "not_found");
    const QByteArray expires = QByteArray::number(nowSeconds() + options_.downloadTtlSeconds);
    const QString signature = macHex(secretKey_, id.toLatin1() + "|mp3|" + expires);
    Json answer = Json::object();
    answer["url"] = QStringLiteral("%1/files/ai/%2.mp3?exp=%3&sig=%4")
                        .arg(baseUrl_, id, QString::fromLatin1(expires), signature)
                        .toStdString();
    exchange->sendJson(200, answer);
}

// Checks only the link and the file, not the user or the library. A malformed name gives 404,
// while every fault in the expiry or signature gives the same 403.
void AiMusicService::signedFile(const ExchangePtr& exchange, const QString& file) {
    static const QRegularExpression name(QStringLiteral("^([a-f0-9]{32})\\.mp3$"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,12}$"));
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    const QRegularExpressionMatch match = name.match(file);
    if (!match.hasMatch()) {
        exchange->sendError(ErrorForm::plain, 404, QStringLiteral("Not found."));
        return;
    }
    const QString id = match.captured(1);
    const QString expires = exchange->query.queryItemValue(QStringLiteral("exp"), QUrl::FullyEncoded);
    const QString signature = exchange->query.queryItemValue(QStringLiteral("sig"), QUrl::FullyEncoded);
    // The cheap format checks come first: at most 12 digits keeps toLongLong in range. A link
    // still works in the second it expires. The expiry is signed as the received text, so "01300"
    // does not match a signature made for "1300".
    if (!digits.match(expires).hasMatch() || !hex.match(signature).hasMatch() || expires.toLongLong() < nowSeconds() ||
        !constantTimeEqual(signature.toLatin1(),
                           macHex(secretKey_, id.toLatin1() + "|mp3|" + expires.toLatin1()).toLatin1())) {
        exchange->sendError(ErrorForm::plain, 403, QStringLiteral("This download link is not valid."));
        return;
    }
    // A link can outlive its track, since remove deletes the file without touching links already
    // handed out.
    if (!isPlainFile(audioPath(id))) {
        exchange->sendError(ErrorForm::plain, 404, QStringLiteral("Not found."));
        return;
    }
    exchange->sendFile("audio/mpeg", audioPath(id));
}

// Edits a copy of the record and stores it once at the end, so a refused field leaves the track
// unchanged even when an earlier field was accepted. Fields absent from the body keep their
// values.
void AiMusicService::update(const ExchangePtr& exchange, const QString& id) {
    const std::optional<QString> userId = user(exchange);
    if (!userId) return;
    const Json body = parseJsonObject(exchange->body);
    std::optional<Json> item = library_.find(*userId, id);
    if (!item || item->value("kind", std::string()) != "audio")
        throw musicError(404, QStringLiteral("No such track."), "not_found");
    if (body.contains("title")) {
        const QString title = requireString(body, "title").trimmed();
        if (title.isEmpty() || title.size() > 200)
            throw musicError(400, QStringLiteral("Field \"title\" must hold 1 to 200 characters."), "invalid_request");
        (*item)["title"] = title.toStdString();
    }
    if (body.contains("isPublic")) {
        const bool shared = requireBool(body, "isPublic");
        (*item)["isPublic"] = shared;
        if (shared) {
            // The slug is made on the first sharing and then kept, so a track that is unshared and
            // shared again gets its old link back.
            if (!item->value("keptSlug", Json()).is_string()) {
                static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
                QString slug;
                const QByteArray bytes = randomBytes(24);
                // 24 characters from this alphabet fit the pattern that isSlug demands in
                // findShared. The cast to quint8 prevents a negative index, and the remainder
                // stays below 36, clear of the terminating zero. A byte of 40 gives index 4, the
                // letter "e".
                for (char byte : bytes) slug += QLatin1Char(alphabet[quint8(byte) % 36]);
                (*item)["keptSlug"] = slug.toStdString();
            }
            (*item)["shareSlug"] = (*item)["keptSlug"];
        } else {
            (*item)["shareSlug"] = nullptr;
        }
    }
    // If the write fails, only the local copy has changed, so the library keeps the old record and
    // the client gets a 500.
    try {
        library_.replace(*userId, *item);
    } catch (const std::exception& error) {
        qWarning().noquote() << "a track could not be changed:" << error.what();
        throw musicError(500, QStringLiteral("The change could not be saved."), "generation_failed");
    }
    Json answer = Json::object();
    answer["media"] = publicView(*item);
    exchange->sendJson(200, answer);
}

// Handles tracks and designs alike. The item is looked up before anything is answered because its
// kind decides the form and code of a later error.
void AiMusicService::remove(const ExchangePtr& exchange, const QString& id) {
    const std::optional<QString> userId = accounts_.authenticate(*exchange);
    const std::optional<Json> item = userId ? library_.find(*userId, id) : std::nullopt;
    const bool design = item && item->value("kind", std::string()) == "layer";
    if (!userId) {
        exchange->sendError(ErrorForm::music, 401, QStringLiteral("Not signed in."), QStringLiteral("unauthorized"));
        return;
    }
    if (!item) throw musicError(404, QStringLiteral("No such item."), "not_found");
    try {
        // The record goes first: if the library cannot be written, this throws before the audio is
        // touched and the track stays whole. Designs have no MP3 file to delete.
        library_.remove(*userId, id);
        if (!design) removeFileIfPresent(audioPath(id));
    } catch (const std::exception& error) {
        qWarning().noquote() << "an item could not be deleted:" << error.what();
        exchange->sendError(design ? ErrorForm::design : ErrorForm::music, 500, QStringLiteral("The item could not be deleted."),
                            design ? QStringLiteral("internal_error") : QStringLiteral("generation_failed"), design);
        return;
    }
    exchange->sendNoContent();
}

// Open to anyone who has the slug. An unknown slug and a track that is no longer shared get the
// same 404. The slug can go into the markup as it is, because findShared has matched it against
// letters and digits only.
void AiMusicService::sharePage(const ExchangePtr& exchange, const QString& slug) {
    const std::optional<Json> item = library_.findShared(slug);
    if (!item || item->value("kind", std::string()) != "audio") {
        exchange->sendError(ErrorForm::plain, 404, QStringLiteral("Not found."));
        return;
    }
    const QString title = QString::fromStdString(item->value("title", std::string()));
    const qint64 ms = item->value("durationMs", qint64(0));
    // Minutes and zero-padded seconds: 125000 ms is shown as 2:05.
    sendPage(exchange, 200, title,
             QStringLiteral("<p>Duration: %1:%2</p>\n<audio controls preload=\"none\" src=\"/s/%3/audio.mp3\"></audio>")
                 .arg(ms / 60000)
                 .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
                 .arg(slug));
}

// Looks the slug up again instead of relying on the page, so unsharing a track also stops new
// audio requests from pages already open. The file name comes from the stored id, not from the
// request.
void AiMusicService::shareAudio(const ExchangePtr& exchange, const QString& slug) {
    const std::optional<Json> item = library_.findShared(slug);
    if (!item || item->value("kind", std::string()) != "audio") {
        exchange->sendError(ErrorForm::plain, 404, QStringLiteral("Not found."));
        return;
    }
    exchange->sendFile("audio/mpeg", audioPath(QString::fromStdString(item->value("id", std::string()))));
}

}  // namespace kestrovan::standin
