/*
 * Holds the state behind the AI text composer: the saved library, the current session with its
 * drafts and chat, the busy flags and the last error. User actions run as coroutines that set a
 * flag, ask AiTextService, and apply the answer after the wait. Most of them compare generation_
 * with the value noted at their start, so an answer that belongs to a former account or session is
 * dropped. Failures go through captureError(), which also schedules a new library request with
 * growing delays while the error code is "offline". Views follow along through changed(), sent by
 * announce().
 */
#include "app/ai/ai_text_state.h"

#include "app/account/billing_state.h"
#include "app/analytics/desktop_analytics.h"
#include "app/util/ai_error_text.h"
#include "app/util/background_task.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <iterator>
#include <utility>

namespace kestrovan {

namespace {

// Reported to analytics only. The requests carry the constant of ai_text_service.cpp, so this one
// has to follow it.
constexpr int kDesignCapabilityVersionAsked = 2;

// The saved designs as the server listed them, or why it could not.
struct SavedDesignsAnswer {
    // Set on success even when the list is empty, so "no designs" and "could not ask" stay apart;
    // failure is set only in the second case.
    std::optional<std::vector<AiTextSavedMedia>> designs;
    std::exception_ptr failure;
};

// Catches everything, so refresh() and retryOffline() can check first whether they still exist and
// still matter, and only then look at the outcome.
QCoro::Task<SavedDesignsAnswer> askForSavedDesigns(AiTextService& service) {
    SavedDesignsAnswer answer;
    try {
        QCoro::Task<std::vector<AiTextSavedMedia>> listing = service.listSaved();
        answer.designs = co_await listing;
    } catch (...) {
        answer.failure = std::current_exception();
    }
    co_return answer;
}

}  // namespace

// Zero and negative counts give "none", 2 and 3 share a bucket, and everything from 8 up falls
// into the last one.
QString aiTextTurnBucket(int64_t turns) {
    if (turns <= 0) return QStringLiteral("none");
    if (turns == 1) return QStringLiteral("1");
    if (turns <= 3) return QStringLiteral("2_3");
    if (turns <= 7) return QStringLiteral("4_7");
    return QStringLiteral("8_15");
}

// Lower bounds are inclusive: 4999 ms is "under_5s", 5000 ms is "5_10s".
QString aiTextLatencyBucket(int64_t elapsedMs) {
    if (elapsedMs < 5000) return QStringLiteral("under_5s");
    if (elapsedMs < 10000) return QStringLiteral("5_10s");
    if (elapsedMs < 20000) return QStringLiteral("10_20s");
    if (elapsedMs < 60000) return QStringLiteral("20_60s");
    return QStringLiteral("60s_plus");
}

// Collects in a fixed order: entry preset, exit preset, behaviors, particles. Empty and repeated
// names are skipped, so the same preset for entry and exit counts once. The list stops at 16
// names, which cuts particles first.
QStringList aiTextPrimitives(const AiTextDraft& draft) {
    QStringList all;
    all << draft.spec.inPhase.preset.value_or(QString()) << draft.spec.outPhase.preset.value_or(QString());
    for (const TextAiBehavior& behavior : draft.spec.behaviors) all << behavior.name;
    for (const TextAiParticle& particle : draft.spec.particles) all << particle.preset;
    QStringList kept;
    for (const QString& text : all) {
        if (text.isEmpty() || kept.contains(text)) continue;
        kept << text;
        if (kept.size() == 16) break;
    }
    return kept;
}

AiTextState::AiTextState(DesktopAnalytics* analytics, BillingState* account, QObject* parent, AiTextService::Limits limits)
    : QObject(parent), analytics_(analytics), account_(account) {
    // Without an account the service gets empty functions, isSignedIn() stays false, and the
    // library is not asked for.
    service_ = std::make_unique<AiTextService>(account ? account->baseUrlFunction() : AiTextService::BaseUrlFunction(),
                                               account ? account->accessTokenFunction() : AiTextService::AccessTokenFunction(),
                                               account ? account->refreshFunction() : AiTextService::RenewSessionFunction(),
                                               limits);
    // Remembered so that onBillingChanged() reacts to changes only. A session that already exists
    // here starts no load; the first one needs a call of refresh().
    signedIn_ = isSignedIn();
    if (account) connect(account, &BillingState::changed, this, &AiTextState::onBillingChanged);
    offlineRetry_ = new QTimer(this);
    offlineRetry_->setSingleShot(true);
    // The error may have been cleared since the timer started, so the offline state is checked
    // again when it fires.
    connect(offlineRetry_, &QTimer::timeout, this, [this] {
        if (!disposed_ && isOffline()) runInBackground(retryOffline(), "Asking AI Studio again after it was offline");
    });
}

// Takes effect at the next scheduling; a timer already running keeps its delay.
void AiTextState::setOfflineRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds max) {
    firstOfflineRetry_ = first;
    maxOfflineRetry_ = max;
}

bool AiTextState::offlineRetryScheduled() const { return offlineRetry_->isActive(); }

// Doubles the wait after each failure up to the maximum: with 2 s first and 15 s at most, the
// delays are 2, 4, 8, 15, 15. An error other than offline sets it back to zero, so the next series
// begins with the first delay. Starting the timer again replaces the pending retry, so there is
// never more than one.
void AiTextState::scheduleOfflineRetry() {
    if (!isOffline() || !isSignedIn() || disposed_) {
        if (!isOffline()) nextOfflineRetry_ = std::chrono::milliseconds(0);
        return;
    }
    nextOfflineRetry_ = nextOfflineRetry_.count() == 0 ? firstOfflineRetry_ : std::min(nextOfflineRetry_ * 2, maxOfflineRetry_);
    offlineRetry_->start(nextOfflineRetry_);
}

AiTextState::~AiTextState() = default;

BillingState* AiTextState::account() const { return account_; }

bool AiTextState::isSignedIn() const { return account_ && account_->session().has_value(); }

bool AiTextState::hasDrafts() const { return sessionId_.has_value() && !drafts_.empty(); }

// Returns a copy, which refineDraft() relies on: its draft stays valid while drafts_ changes
// during the wait.
std::optional<AiTextDraft> AiTextState::selectedDraft() const {
    if (!selectedDraftKey_) return std::nullopt;
    for (const AiTextDraft& draft : drafts_)
        if (draft.key == *selectedDraftKey_) return draft;
    return std::nullopt;
}

// One saved draft is enough for the session to count as saved. Refining that draft or changing the
// sample text takes the mark away again.
bool AiTextState::isSessionUnsaved() const { return hasDrafts() && savedKeys_.isEmpty(); }

// The server's numbers are not trusted to fit: 15 allowed and 17 used gives 0, and 20 allowed with
// 2 used gives 15.
int AiTextState::turnsLeft() const { return std::clamp(maxTurns_ - turnsUsed_, 0, 15); }

// Rests on the code alone, so it is also true after a response timeout, and clearError() ends it.
bool AiTextState::isOffline() const { return errorCode_ == QStringLiteral("offline"); }

// A library load does not block generating, so loading_ is left out.
bool AiTextState::canGenerate() const { return isSignedIn() && !isOffline() && !starting_ && !refining_ && !saving_; }

// After dispose() the members may still change, but no signal goes out.
void AiTextState::announce() {
    if (!disposed_) emit changed();
}

void AiTextState::onBillingChanged() {
    const bool now = isSignedIn();
    if (now == signedIn_) return;  // a renewed token keeps the user signed in
    signedIn_ = now;
    // Makes answers still on their way for the former sign-in state fail their generation check.
    advanceGeneration();
    if (now) {
        runInBackground(refresh(), "Refreshing the AI text library");
        return;
    }
    saved_.clear();
    // Called without notification, so signing out sends a single changed() once everything is
    // cleared.
    resetComposer(false);
    clearError();
    announce();
}

QCoro::Task<void> AiTextState::refresh() {
    // A load started for another account does not hold this one up.
    if (!isSignedIn() || (loading_ && loadingGeneration_ == generation_)) co_return;
    // The object can be deleted during the wait. After it, no member may be touched before self
    // has been checked.
    QPointer<AiTextState> self(this);
    const std::uint64_t generation = generation_;
    loading_ = true;
    loadingGeneration_ = generation;
    clearError();
    announce();
    QCoro::Task<SavedDesignsAnswer> asking = askForSavedDesigns(*service_);
    SavedDesignsAnswer answer = co_await std::move(asking);
    if (!self) co_return;
    // Only the newest load may lower the flag. If load 3 returns after load 4 has begun,
    // loadingGeneration_ is 4 and loading_ stays true.
    if (loadingGeneration_ == generation) loading_ = false;
    // A new session or a reset also advances the generation, so a listing that was under way at
    // that moment is dropped too.
    if (generation == generation_) {
        if (answer.designs) {
            saved_ = std::move(*answer.designs);
            nextOfflineRetry_ = std::chrono::milliseconds(0);
        } else {
            captureError(answer.failure);
        }
    }
    announce();
}

// Asks for the library while the offline notice stays: it goes only once the server answers.
QCoro::Task<void> AiTextState::retryOffline() {
    // Stays out of the way of any running action, since its outcome will replace or clear the
    // error anyway.
    if (!isSignedIn() || !isOffline() || starting_ || refining_ || saving_ || (loading_ && loadingGeneration_ == generation_))
        co_return;
    QPointer<AiTextState> self(this);
    const std::uint64_t generation = generation_;
    QCoro::Task<SavedDesignsAnswer> asking = askForSavedDesigns(*service_);
    SavedDesignsAnswer answer = co_await std::move(asking);
    // If another action cleared the offline error during the wait, this answer is ignored and that
    // action's state stands.
    if (!self || generation != generation_ || !isOffline()) co_return;
    if (answer.designs) {
        saved_ = std::move(*answer.designs);
        nextOfflineRetry_ = std::chrono::milliseconds(0);
        clearError();
    } else {
        // Still offline means captureError() schedules the next try with a longer delay.
        captureError(answer.failure);
    }
    announce();
}

QCoro::Task<bool> AiTextState::startSession(QString brief) {
    const QString trimmed = brief.trimmed();
    if (trimmed.isEmpty() || starting_) co_return false;
    QPointer<AiTextState> self(this);
    const std::uint64_t generation = generation_;
    starting_ = true;
    // Set before the request and kept when it fails, so the brief is still there for another
    // attempt.
    brief_ = trimmed;
    clearError();
    if (analytics_)
        analytics_->track(QStringLiteral("ai_layer_session_started"),
                          {{QStringLiteral("capability_version"), QVariant(kDesignCapabilityVersionAsked)}});
    QElapsedTimer stopwatch;
    stopwatch.start();
    announce();
    std::optional<AiTextStartResult> answer;
    std::exception_ptr failure;
    try {
        QCoro::Task<AiTextStartResult> asking = service_->start(trimmed, newClientRequestId());
        answer = co_await asking;
    } catch (...) {
        // The exception is kept rather than handled here, so the checks for self and generation
        // run once for both outcomes.
        failure = std::current_exception();
    }
    if (!self) co_return false;
    // Comes before the generation check: if a reset during the wait left this flag set, no further
    // session could start.
    starting_ = false;
    if (generation != generation_) {
        announce();
        co_return false;
    }
    if (!answer) {
        // Must come before reportFailure(), which reads its reason from errorCode_.
        captureError(failure);
        reportFailure(QStringLiteral("start"));
        announce();
        co_return false;
    }
    // Done only once the answer is accepted; from here on, refinements and saves still running for
    // the previous session are dropped.
    advanceGeneration();
    sessionId_ = answer->sessionId;
    treatment_ = answer->treatment;
    sampleText_ = answer->sampleText;
    drafts_ = answer->drafts;
    failures_ = answer->failures;
    // A new session has no selected draft, so refineDraft() refuses until selectDraft() has been
    // called.
    selectedDraftKey_.reset();
    // Narrowing a larger value directly could change its sign; 5000000000 becomes INT_MAX instead,
    // and turnsLeft() limits the result to 15.
    maxTurns_ = int(std::clamp<int64_t>(answer->maxTurns, INT_MIN, INT_MAX));
    turnsUsed_ = int(std::clamp<int64_t>(answer->turnsUsed, INT_MIN, INT_MAX));
    history_.clear();
    resumedMediaId_.reset();
    savedKeys_.clear();
    QStringList models;
    for (const AiTextDraft& draft : drafts_)
        if (!draft.model.isEmpty() && !models.contains(draft.model)) models << draft.model;
    if (analytics_)
        analytics_->track(QStringLiteral("ai_layer_drafts_generated"),
                          {{QStringLiteral("n_ok"), QVariant(qint64(drafts_.size()))},
                           {QStringLiteral("n_failed"), QVariant(qint64(failures_.size()))},
                           {QStringLiteral("latency_bucket"), QVariant(aiTextLatencyBucket(stopwatch.elapsed()))},
                           {QStringLiteral("models"), QVariant(models)},
                           {QStringLiteral("capability_version"), QVariant(qint64(answer->capabilityVersionUsed))},
                           {QStringLiteral("ai_spec_version"), QVariant(qint64(answer->aiSpecVersion))}});
    announce();
    // False when every design failed, although the new session and its failures_ are already in
    // place.
    co_return !drafts_.empty();
}

QCoro::Task<bool> AiTextState::refineDraft(QString message) {
    const QString trimmed = message.trimmed();
    const std::optional<AiTextDraft> draft = selectedDraft();
    // A refused message leaves the state untouched: no error is cleared and no signal is sent.
    if (trimmed.isEmpty() || !draft || !sessionId_ || refining_ || turnsLeft() == 0) co_return false;
    QPointer<AiTextState> self(this);
    const std::uint64_t generation = generation_;
    refining_ = true;
    clearError();
    announce();
    std::optional<AiTextRefineResult> answer;
    std::exception_ptr failure;
    try {
        // history_ does not yet hold this message; it is sent as its own argument and joins the
        // history only after success.
        QCoro::Task<AiTextRefineResult> asking =
            service_->refine(newClientRequestId(), *draft, draft->key, history_, trimmed, *sessionId_);
        answer = co_await asking;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    refining_ = false;
    if (generation != generation_) {
        announce();
        co_return false;
    }
    if (!answer) {
        captureError(failure);
        reportFailure(QStringLiteral("refine"));
        announce();
        co_return false;
    }
    // Changes only the draft with the key that was sent, and only through withDesign(); the other
    // drafts are copied as they are.
    std::vector<AiTextDraft> next = drafts_;
    for (AiTextDraft& d : next)
        if (d.key == draft->key) d = d.withDesign(answer->style, answer->spec, answer->builtInFallback);
    drafts_ = std::move(next);
    // The refined design no longer matches its saved copy.
    savedKeys_.remove(draft->key);
    // Question and reply are added together, so a failed turn leaves no unanswered message behind
    // for the next request.
    history_.push_back({QStringLiteral("user"), trimmed});
    history_.push_back({QStringLiteral("assistant"), answer->reply});
    // The server's turn index replaces the local count instead of adding one to it.
    turnsUsed_ = int(std::clamp<int64_t>(answer->turnIndex, INT_MIN, INT_MAX));
    if (analytics_)
        analytics_->track(QStringLiteral("ai_layer_refine"),
                          {{QStringLiteral("turn_bucket"), QVariant(aiTextTurnBucket(answer->turnIndex))},
                           {QStringLiteral("capability_version"), QVariant(qint64(answer->capabilityVersionUsed))},
                           {QStringLiteral("warnings_count"), QVariant(qint64(answer->warnings.size()))}});
    announce();
    co_return true;
}

QCoro::Task<std::optional<AiTextSavedMedia>> AiTextState::saveDraft(QString key) {
    std::optional<AiTextDraft> draft;
    for (const AiTextDraft& d : drafts_)
        if (d.key == key) draft = d;
    // Only the copy that is sent gets trimmed; sampleText_ keeps what was typed. Blank text
    // refuses the save.
    const QString sample = sampleText_.trimmed();
    if (!draft || !sessionId_ || sample.isEmpty() || saving_) co_return std::nullopt;
    QPointer<AiTextState> self(this);
    const std::uint64_t generation = generation_;
    saving_ = true;
    clearError();
    announce();
    std::optional<AiTextSavedMedia> design;
    std::exception_ptr failure;
    try {
        QCoro::Task<AiTextSavedMedia> asking = service_->save(newClientRequestId(), *draft, key, sample, *sessionId_);
        design = co_await asking;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return std::nullopt;
    saving_ = false;
    if (generation != generation_) {
        announce();
        co_return std::nullopt;
    }
    if (!design) {
        captureError(failure);
        reportFailure(QStringLiteral("save"));
        announce();
        co_return std::nullopt;
    }
    // The saved design goes to the front and an older entry with its id is removed: with x and y
    // listed, saving y again gives y, x.
    std::vector<AiTextSavedMedia> next{*design};
    std::copy_if(saved_.begin(), saved_.end(), std::back_inserter(next),
                 [&design](const AiTextSavedMedia& m) { return m.id != design->id; });
    saved_ = std::move(next);
    savedKeys_.insert(key);
    if (analytics_)
        analytics_->track(QStringLiteral("ai_layer_saved"),
                          {{QStringLiteral("model"), QVariant(draft->model)},
                           {QStringLiteral("ai_spec_version"), QVariant(qint64(design->aiSpecVersion))},
                           {QStringLiteral("primitives"), QVariant(aiTextPrimitives(*draft))},
                           {QStringLiteral("refinement_turn_bucket"), QVariant(aiTextTurnBucket(turnsUsed_))}});
    announce();
    co_return design;
}

QCoro::Task<bool> AiTextState::deleteSaved(QString id) {
    // A listing requested before the deletion could bring the entry back, so deleting waits until
    // no load is running.
    if (loading_) co_return false;
    QPointer<AiTextState> self(this);
    clearError();
    std::exception_ptr failure;
    try {
        QCoro::Task<void> asking = service_->deleteSaved(id);
        co_await asking;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    if (failure) {
        captureError(failure);
        announce();
        co_return false;
    }
    // Runs only after the server has confirmed. No generation check is needed, since removing an
    // id that is no longer listed changes nothing.
    std::erase_if(saved_, [&id](const AiTextSavedMedia& m) { return m.id == id; });
    // Only the link to the deleted entry goes; the session and its drafts stay open in the
    // composer.
    if (resumedMediaId_ == id) resumedMediaId_.reset();
    announce();
    co_return true;
}

bool AiTextState::resumeSaved(const AiTextSavedMedia& design) {
    const QString session = design.sessionId.value_or(QString()).trimmed();
    // Without a session id there is nothing to continue, and the current composer stays as it was.
    if (session.isEmpty()) return false;
    // Anything other than "b" or "c", a missing key included, becomes "a".
    const QString key = design.draftKey == QStringLiteral("b")   ? QStringLiteral("b")
                        : design.draftKey == QStringLiteral("c") ? QStringLiteral("c")
                                                                 : QStringLiteral("a");
    const QString prompt = design.prompt.value_or(QString()).trimmed();
    const QString artDirection = design.artDirection.value_or(QString()).trimmed();
    AiTextDraft draft;
    draft.key = key;
    draft.artDirection = artDirection.isEmpty() ? design.title : artDirection;
    draft.style = design.style;
    draft.spec = design.spec;
    draft.builtInFallback = design.builtInFallback;
    draft.model = design.model.value_or(QString());
    sessionId_ = session;
    brief_ = prompt.isEmpty() ? design.sampleText : prompt;
    treatment_ = QStringLiteral("Continue refining this saved AI Studio Text design.");
    sampleText_ = design.sampleText;
    drafts_ = {draft};
    failures_.clear();
    selectedDraftKey_ = key;
    // The earlier chat is not part of the saved design, so it starts empty, while the turns
    // already used still count: 12 used leaves 3 of 15.
    history_.clear();
    maxTurns_ = 15;
    turnsUsed_ = int(std::clamp<int64_t>(design.refinementTurnsUsed, 0, 15));
    resumedMediaId_ = design.id;
    // The draft equals its saved copy at this point, so the session does not count as unsaved.
    savedKeys_ = {key};
    clearError();
    announce();
    return true;
}

void AiTextState::resetComposer(bool notify) {
    // Drops the answers of running requests. Their busy flags are left alone, because each
    // coroutine lowers its own flag when it returns.
    advanceGeneration();
    sessionId_.reset();
    brief_.clear();
    treatment_.clear();
    sampleText_ = QStringLiteral("Your text");
    drafts_.clear();
    failures_.clear();
    history_.clear();
    selectedDraftKey_.reset();
    maxTurns_ = 15;
    turnsUsed_ = 0;
    resumedMediaId_.reset();
    savedKeys_.clear();
    clearError();
    if (notify) announce();
}

void AiTextState::selectDraft(const QString& key) {
    // Selecting the current draft again must not reach the line that clears its chat.
    if (selectedDraftKey_ == key) return;
    if (std::none_of(drafts_.begin(), drafts_.end(), [&key](const AiTextDraft& d) { return d.key == key; })) return;
    selectedDraftKey_ = key;
    history_.clear();  // each draft's chat starts afresh
    announce();
}

void AiTextState::setSampleText(const QString& text) {
    if (text == sampleText_) return;
    sampleText_ = text;
    savedKeys_.clear();  // every draft now differs from its saved copy
    announce();
}

void AiTextState::setCollection(AiTextCollection collection) {
    if (collection == collection_) return;
    collection_ = collection;
    announce();
}

// Sends no signal and leaves the retry timer running; the timer's handler finds the state no
// longer offline and does nothing.
void AiTextState::clearError() {
    errorMessage_.reset();
    errorCode_.reset();
}

void AiTextState::captureError(const std::exception_ptr& failure) {
    try {
        // Rethrowing is how the stored exception gets its type back: AiTextException brings its
        // own text and code, others get a general text and internal_error. A null pointer does not
        // throw and falls through to "Unknown error".
        if (failure) std::rethrow_exception(failure);
        errorMessage_ = QStringLiteral("Unknown error");
        errorCode_ = QStringLiteral("internal_error");
    } catch (const AiTextException& e) {
        errorMessage_ = e.message();
        errorCode_ = e.code();
    } catch (...) {
        errorMessage_ = aiErrorText(std::current_exception());
        errorCode_ = QStringLiteral("internal_error");
    }
    // Has to follow the assignments above, because it decides by the new errorCode_.
    scheduleOfflineRetry();
}

void AiTextState::reportFailure(const QString& stage) {
    if (!analytics_) return;
    analytics_->track(QStringLiteral("ai_layer_failed"),
                      {{QStringLiteral("stage"), QVariant(stage)}, {QStringLiteral("reason"), QVariant(errorCode_.value_or(QStringLiteral("internal_error")))}});
}

void AiTextState::dispose() {
    // Account changes no longer arrive after this. Requests already running still finish and
    // update the members, but silently.
    if (account_) disconnect(account_, nullptr, this, nullptr);
    disposed_ = true;
}

}  // namespace kestrovan
