/*
 * Holds the signed-in user's generated tracks in memory and forwards requests to an
 * AiAudioService, which reaches the account through callbacks. Methods that change the library
 * note signInGeneration_ before they wait and compare it afterwards, behind a QPointer to this,
 * because the object may be destroyed or the user may change while a coroutine is suspended. Their
 * results end in notify(), which emits changed() until dispose() has been called. refresh() and
 * generate() turn a failed request into error_, whereas the other requests let the exception reach
 * whoever awaits them.
 */
#include "app/ai/ai_audio_state.h"

#include "app/util/background_task.h"
#include "app/account/billing_state.h"
#include "app/util/ai_error_text.h"
#include "app/util/app_support_paths.h"
#include "app/util/durable_files.h"
#include "app/util/http_client.h"

#include <QFuture>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QUrl>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <stdexcept>

namespace kestrovan {

// The callbacks capture a QPointer to the account instead of this, so once the account is
// destroyed they yield an empty address and no token. An account that is already signed in does
// not start a load here; that takes a call to refresh() or a later sign-in.
AiAudioState::AiAudioState(BillingState* account, QObject* parent, AiAudioServiceLimits limits)
    : QObject(parent), account_(account) {
    QPointer<BillingState> billing(account);
    service_ = std::make_unique<AiAudioService>(
        [billing]() -> QString { return billing ? billing->serverBaseUrl() : QString(); },
        [billing]() -> std::optional<QString> { return billing ? billing->accessToken() : std::nullopt; },
        [billing]() -> QCoro::Task<void> {
            // A coroutine lambda's captures live in the closure, not in the coroutine frame, so
            // billing is read only before the co_await.
            if (!billing) co_return;
            QCoro::Task<void> renewing = billing->renewSession();
            co_await renewing;
        },
        limits);
    // Set before connecting, so that the first changed() is compared with the real starting state
    // and not with false.
    signedIn_ = isSignedIn();
    if (account) connect(account, &BillingState::changed, this, &AiAudioState::onAccountChanged);
}

AiAudioState::~AiAudioState() = default;

BillingState* AiAudioState::account() const { return account_; }

bool AiAudioState::isSignedIn() const { return account_ && account_->session().has_value(); }

void AiAudioState::notify() {
    if (!disposed_) emit changed();
}

void AiAudioState::onAccountChanged() {
    const bool now = isSignedIn();
    if (now == signedIn_) return;  // a renewed token keeps the user signed in
    signedIn_ = now;
    // Must move before refresh() starts, since refresh() takes its copy at once. From 0, a sign-in
    // gives 1 and the following sign-out gives 2, so an answer requested under 1 no longer
    // matches.
    ++signInGeneration_;
    if (now) {
        runInBackground(refresh(), "Refreshing the music library");
        return;
    }
    // generating_ is left alone here: a running generate() clears it itself when its request
    // returns.
    library_.clear();
    error_.reset();
    contentRejected_ = false;
    notify();
}

QCoro::Task<void> AiAudioState::refresh() {
    if (!isSignedIn()) co_return;
    QPointer<AiAudioState> self(this);
    const std::uint64_t generation = signInGeneration_;
    error_.reset();
    notify();
    std::optional<QString> failure;
    std::vector<AiMedia> answer;
    try {
        QCoro::Task<std::vector<AiMedia>> listing = service_->listMedia();
        answer = co_await listing;
    } catch (...) {
        failure = aiErrorText(std::current_exception());
    }
    // The order of the two tests matters: signInGeneration_ is a member and may only be read once
    // self shows that the object still exists.
    if (!self || generation != signInGeneration_) co_return;
    // After a failure the previous library_ stays in place beside the error, so a failed reload
    // does not empty the list.
    if (failure) error_ = failure;
    else library_ = std::move(answer);
    notify();
}

QCoro::Task<void> AiAudioState::streamBrief(std::vector<AiBriefMessage> messages, std::function<bool(const QString&)> onPiece,
                                            QPointer<QObject> lifetime) {
    QCoro::Task<void> streaming = service_->streamBrief(std::move(messages), std::move(onPiece), std::move(lifetime));
    co_await streaming;
}

QCoro::Task<AiBriefResult> AiAudioState::finalizeBrief(std::vector<AiBriefMessage> messages) {
    QCoro::Task<AiBriefResult> asking = service_->finalizeBrief(std::move(messages));
    co_return co_await asking;
}

QCoro::Task<std::optional<AiMedia>> AiAudioState::generate(nlohmann::ordered_json brief, bool hasVocals, QString model,
                                                           QString prompt, QString title) {
    // Only one generation runs at a time, and a refused call leaves the running one's error and
    // flags untouched. Nothing suspends between this test and setting generating_, so two calls on
    // the same thread cannot both pass.
    if (generating_) co_return std::nullopt;
    QPointer<AiAudioState> self(this);
    const std::uint64_t generation = signInGeneration_;
    generating_ = true;
    error_.reset();
    contentRejected_ = false;
    notify();
    std::optional<AiMedia> track;
    std::optional<QString> failure;
    bool rejected = false;
    try {
        QCoro::Task<AiAudioService::Generated> asking =
            service_->generate(std::move(brief), hasVocals, std::move(model), std::move(prompt), std::move(title));
        track = (co_await asking).media;
    } catch (const AiAudioException& e) {
        // AiAudioException is caught separately because it alone carries contentRejected(); a
        // failure of another type leaves rejected false.
        failure = aiErrorText(QString::fromUtf8(e.what()));
        rejected = e.contentRejected();
    } catch (...) {
        failure = aiErrorText(std::current_exception());
    }
    if (!self) co_return std::nullopt;
    // Cleared before the generation check, because an early return with the flag still set would
    // block later generations.
    generating_ = false;
    if (generation != signInGeneration_) {
        // Signed out (or in as someone else) meanwhile: the track is not this session's to show.
        notify();
        co_return std::nullopt;
    }
    if (track) {
        // The new track goes to the front: with B, A in the library, C gives C, B, A.
        std::vector<AiMedia> next{*track};
        next.insert(next.end(), library_.begin(), library_.end());
        library_ = std::move(next);
    } else {
        error_ = failure;
        contentRejected_ = rejected;
    }
    notify();
    co_return track;
}

QString AiAudioState::audioLibraryDirectory() {
    return appSupportSubdirectory(QStringLiteral("ai_library")) + QStringLiteral("/audio");
}

QCoro::Task<QString> AiAudioState::localFileFor(AiMedia media) {
    const QString folder = audioLibraryDirectory();
    createFolders(folder);
    // A slash in either part would make the path name a different folder than the cache.
    if (media.id.contains(QLatin1Char('/')) || media.format.contains(QLatin1Char('/')))
        throw std::runtime_error("This track's name cannot be stored as a file.");
    const QString path = folder + QLatin1Char('/') + media.id + QLatin1Char('.') + media.format;
    // An empty file counts as not cached. The test comes before the address is requested, so a
    // cached track needs no server call.
    if (fileSizeOrMinusOne(path) >= 1) co_return path;

    QCoro::Task<QString> asking = service_->downloadUrl(media.id);
    const QString address = co_await asking;
    // The download goes to a neighbouring name, for example t1.mp3.tmp for t1.mp3, and is renamed
    // only when complete. Writing to the final name directly would let an interrupted download
    // pass the size test above.
    const QString staging = path + QStringLiteral(".tmp");
    std::exception_ptr failure;
    try {
        QCoro::Task<void> downloading = service_->downloadTrack(QUrl(address), staging);
        co_await downloading;
        renameReplacing(staging, path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // An error while removing the partial file is swallowed, so the caller gets the download's
        // own failure.
        try {
            removeFileIfPresent(staging);
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    co_return path;
}

// An id that is not in the library changes nothing, so a track removed during the request is not
// added back. The caller has to call notify().
void AiAudioState::replaceTrack(const AiMedia& answer) {
    std::vector<AiMedia> next = library_;
    for (AiMedia& m : next)
        if (m.id == answer.id) m = answer;
    library_ = std::move(next);
}

QCoro::Task<void> AiAudioState::setShared(QString id, bool isPublic) {
    QPointer<AiAudioState> self(this);
    const std::uint64_t generation = signInGeneration_;
    // The empty second argument is the title, so only the shared state is handed over; rename()
    // does the reverse.
    QCoro::Task<AiMedia> asking = service_->updateMedia(std::move(id), std::nullopt, isPublic);
    const AiMedia answer = co_await asking;
    if (!self || generation != signInGeneration_) co_return;
    replaceTrack(answer);
    notify();
}

AiMedia AiAudioState::latest(const AiMedia& track) const {
    for (const AiMedia& m : library_)
        if (m.id == track.id) return m;
    return track;
}

QCoro::Task<void> AiAudioState::rename(QString id, QString title) {
    QPointer<AiAudioState> self(this);
    const std::uint64_t generation = signInGeneration_;
    QCoro::Task<AiMedia> asking = service_->updateMedia(std::move(id), std::move(title), std::nullopt);
    const AiMedia answer = co_await asking;
    if (!self || generation != signInGeneration_) co_return;
    replaceTrack(answer);
    notify();
}

QCoro::Task<void> AiAudioState::deleteMedia(QString id) {
    QPointer<AiAudioState> self(this);
    const std::uint64_t generation = signInGeneration_;
    // Passes a copy of id, unlike setShared() and rename(), because the filter below needs it
    // after the wait.
    QCoro::Task<void> asking = service_->deleteMedia(id);
    co_await asking;
    if (!self || generation != signInGeneration_) co_return;
    std::vector<AiMedia> next;
    std::copy_if(library_.begin(), library_.end(), std::back_inserter(next), [&id](const AiMedia& m) { return m.id != id; });
    library_ = std::move(next);
    notify();
}

// Trailing slashes are cut from the base so that the joined address has just one: "host//" with
// slug "abc" gives "host/s/abc".
std::optional<QString> AiAudioState::shareUrlFor(const AiMedia& media) const {
    if (!media.isPublic || !media.shareSlug) return std::nullopt;
    QString base = account_ ? account_->serverBaseUrl() : QString();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + QStringLiteral("/s/") + *media.shareSlug;
}

// Requests already under way still finish and update the fields; they just no longer emit
// changed().
void AiAudioState::dispose() {
    if (account_) disconnect(account_, nullptr, this, nullptr);
    disposed_ = true;
}

}  // namespace kestrovan
