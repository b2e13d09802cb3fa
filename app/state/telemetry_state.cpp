/*
 * Loads telemetry datasets for videos and assets, keeps them by asset id beside one active
 * dataset, and repairs the active one's GPS data on a worker. Requests for the same path share a
 * job, and jobs and queued worker calls run one at a time. A load draws a token and checks it
 * after waiting, so a newer load or a reset makes the older one end without writing. Work that no
 * predicate wants any more is cancelled by cancelUnwantedJobs. After a wait, code must test the
 * shared alive_ flag before touching members, because the object may be gone.
 */
#include "app/state/telemetry_state.h"

#include "app/util/background_task.h"
#include "app/analytics/desktop_analytics.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/insta360/insta360_telemetry_extractor.h"
#include "app/telemetry/extraction_failure.h"
#include "app/telemetry/telemetry_repair.h"
#include "app/models/project_assets.h"
#include "app/util/cache_maintenance.h"
#include "app/util/durable_files.h"
#include "app/util/stack_trace.h"
#include "app/util/worker_call.h"

#include <qcoro/qcorofuture.h>
#include <QFileInfo>
#include <QPromise>
#include <QVariantMap>

#include <chrono>
#include <type_traits>

namespace kestrovan {

// One extraction shared by those who asked for the same path. The requesters and the running
// coroutine hold it by shared pointer, so it outlives its removal from jobs_.
struct TelemetryState::Job {
    WorkCancellation token;
    // One check per request; the job stays alive while at least one of them returns true.
    std::vector<Predicate> wantedChecks;
    // The outcome every requester receives.
    bool done = false;
    // Once done is true, either result or failure is set, not both.
    std::optional<JobResult> result;
    std::exception_ptr failure;
    std::vector<std::shared_ptr<QPromise<void>>> waiters;
};

namespace {

// The lower-cased text after the last "." of the path, or "unknown".
QString fileExtensionOf(const QString& path) {
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot at the very end has no extension after it: "clip.MP4" gives "mp4", while "clip." and
    // "clip" give "unknown".
    if (dot < 0 || dot == path.size() - 1) return QStringLiteral("unknown");
    return path.mid(dot + 1).toLower();
}

// The properties in the object's order.
AnalyticsProperties toAnalyticsProperties(const nlohmann::ordered_json& object) {
    AnalyticsProperties out;
    for (const auto& [key, value] : object.items()) {
        // Integers are tested before numbers in general, because is_number() is true for them as
        // well and would turn them into doubles. Null, arrays and objects keep their key with an
        // invalid QVariant.
        QVariant v;
        if (value.is_boolean()) v = value.get<bool>();
        else if (value.is_number_integer()) v = value.get<qint64>();
        else if (value.is_number()) v = value.get<double>();
        else if (value.is_string()) v = QString::fromStdString(value.get<std::string>());
        out.set(QString::fromStdString(key), v);
    }
    return out;
}

// An exception_ptr cannot be inspected directly, so the error is rethrown and caught by type.
// Types derived from T match too, and an empty pointer holds nothing.
template <typename T>
bool holds(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const T&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString textOf(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        QString text = QString::fromUtf8(e.what());
        // Drops the 11 characters of the prefix, so "Exception: no stream" is shown as "no
        // stream".
        if (text.startsWith(QLatin1String("Exception: "))) text = text.mid(11);
        return text;
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Only a TelemetryProcessFailure can carry an exit code; other errors and an empty pointer give
// none.
std::optional<int> exitCodeOf(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const TelemetryProcessFailure& f) {
        return f.exitCode;
    } catch (...) {
        return std::nullopt;
    }
}

// True when `b` is a copy of the very dataset `a` (its lists are the same shared storage), not
// merely a dataset with equal values.
bool isSameDataset(const TelemetryDataset& a, const TelemetryDataset& b) {
    // Comparing shared storage instead of samples tells a reloaded dataset with equal values apart
    // from the one a repair started with.
    return a.durationSeconds == b.durationSeconds && a.frameRate == b.frameRate && a.gps.sharesItemsWith(b.gps) &&
           a.accl.sharesItemsWith(b.accl) && a.gyro.sharesItemsWith(b.gyro) && a.grav.sharesItemsWith(b.grav) &&
           a.magn.sharesItemsWith(b.magn) && a.trackPoints.sharesItemsWith(b.trackPoints) &&
           a.headingSeries.sharesItemsWith(b.headingSeries) && a.altitudeProfile.sharesItemsWith(b.altitudeProfile) &&
           a.tiltSamples.sharesItemsWith(b.tiltSamples) && a.repairedGps.sharesItemsWith(b.repairedGps) &&
           a.repairedTrackPoints.sharesItemsWith(b.repairedTrackPoints) &&
           a.repairedHeadingSeries.sharesItemsWith(b.repairedHeadingSeries) &&
           a.repairedAltitudeProfile.sharesItemsWith(b.repairedAltitudeProfile) && a.repairSummary == b.repairSummary;
}

// Releases the work queue when the holder's coroutine ends, however it ends.
class QueueTurn {
public:
    // Runs any release function, so it also serves to unpin a cache file and to forget a worker
    // task.
    QueueTurn(std::function<void()> release) : release_(std::move(release)) {}
    ~QueueTurn() { release_(); }
    // A copy would run the release function a second time and pass on a turn that its holder no
    // longer has.
    QueueTurn(const QueueTurn&) = delete;
    QueueTurn& operator=(const QueueTurn&) = delete;

private:
    std::function<void()> release_;
};

}  // namespace

TelemetryState::TelemetryState(DesktopAnalytics* analytics, QObject* parent, NodeTelemetryExtractor extractor)
    : QObject(parent), analytics_(analytics), extractor_(extractor), sessionToken_(newToken()) {}

// The flag is lowered first: suspended coroutines hold their own pointer to it and must see it
// before they touch this object. Cancelling then stops the work that is still queued or running.
TelemetryState::~TelemetryState() {
    *alive_ = false;
    for (auto& [path, job] : jobs_) job->token.cancel();
    for (auto& [key, task] : workerTasks_) task.token.cancel();
}

// ---- queries -----------------------------------------------------------------------------------

std::optional<TelemetryDataset> TelemetryState::datasetForAsset(const QString& assetId) const {
    const auto it = datasets_.find(assetId);
    return it == datasets_.end() ? std::nullopt : std::optional(it->second);
}

bool TelemetryState::hasDatasetForAsset(const QString& assetId) const { return datasets_.count(assetId) > 0; }

TelemetryDatasetsByAssetId TelemetryState::datasetsForAssets(const QStringList& assetIds) const {
    // The result follows the order of the requested ids and leaves out those without a dataset.
    TelemetryDatasetsByAssetId out;
    for (const auto& id : assetIds) {
        if (const auto it = datasets_.find(id); it != datasets_.end()) out.emplace_back(id, it->second);
    }
    return out;
}

TelemetrySnapshot TelemetryState::snapshotAt(double positionMs) const {
    return activeDataset_ ? activeDataset_->snapshotAt(positionMs, dataMode_) : TelemetrySnapshot::zero;
}

TelemetrySnapshot TelemetryState::snapshotForAsset(const QString& assetId, double positionMs) const {
    const auto it = datasets_.find(assetId);
    // The data mode is shared by all assets, so another asset is read in the mode chosen for the
    // active dataset.
    return it == datasets_.end() ? TelemetrySnapshot::zero : it->second.snapshotAt(positionMs, dataMode_);
}

SharedList<TelemetryAltitudePoint> TelemetryState::activeAltitudeProfile() const {
    return activeDataset_ ? activeDataset_->altitudeProfileFor(dataMode_) : SharedList<TelemetryAltitudePoint>();
}

bool TelemetryState::isCurrentLoad(const QString& assetId, quint64 token) const {
    // The contains() test is needed because value() returns 0 for an unknown asset, which must not
    // pass for a real token.
    return !isDisposed_ && loadTokens_.value(assetId) == token && loadTokens_.contains(assetId);
}

TelemetryState::Predicate TelemetryState::stillWantedCheck(const QString& assetId) {
    // The first check of an asset creates its token and later ones reuse it. When forgetAsset
    // removes the token, the existing checks turn false, and they stay false if the asset is added
    // again under a new token.
    if (!wantedTokens_.contains(assetId)) wantedTokens_.insert(assetId, newToken());
    const quint64 token = wantedTokens_.value(assetId);
    return [this, assetId, token] { return !isDisposed_ && wantedTokens_.contains(assetId) && wantedTokens_.value(assetId) == token; };
}

// Replacing the stored token is what makes an earlier load of the same asset stale.
quint64 TelemetryState::newLoadToken(const QString& assetId) {
    const quint64 token = newToken();
    loadTokens_.insert(assetId, token);
    return token;
}

// ---- the work queue ----------------------------------------------------------------------------

QCoro::Task<void> TelemetryState::acquireTurn() {
    // A free queue is taken without suspending.
    if (!queueBusy_) {
        queueBusy_ = true;
        co_return;
    }
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    queueWaiters_.push_back(waiter);
    // On waking, the turn already belongs to this coroutine: releaseTurn leaves queueBusy_ true
    // when it hands over, so it is not set here.
    co_await waiter->future();
}

void TelemetryState::releaseTurn() {
    if (queueWaiters_.empty()) {
        queueBusy_ = false;
        return;
    }
    // Waiters are served in the order they arrived, and each is taken off the list before it is
    // woken, so it gets the turn once.
    auto next = queueWaiters_.front();
    queueWaiters_.pop_front();
    next->finish();  // the turn passes on without the queue ever looking free
}

void TelemetryState::cancelUnwantedJobs() {
    // Both loops run over copies, since predicates and cancellations run other code that may lead
    // back into these maps, and the second loop erases from jobs_ itself.
    auto tasks = workerTasks_;
    for (auto& [key, task] : tasks) {
        if (!task.predicate() && !task.token.isCancelled()) task.token.cancel();
    }
    const auto jobs = jobs_;
    for (const auto& [path, job] : jobs) {
        // A single requester that still wants the job keeps it running for everyone who shares it.
        const bool wanted = std::any_of(job->wantedChecks.begin(), job->wantedChecks.end(), [](const Predicate& p) { return p(); });
        if (wanted) continue;
        // Erased before it is cancelled, so a new request for the path starts a fresh job and does
        // not join the cancelled one.
        jobs_.erase(path);
        if (!job->token.isCancelled()) job->token.cancel();
    }
}

template <typename Input, typename Function>
auto TelemetryState::runQueuedInWorker(Input input, Function function, Predicate stillWanted) {
    using Value = std::decay_t<std::invoke_result_t<Function&, const Input&>>;
    // The lambda captures nothing and takes everything as parameters. Parameters are copied into
    // the coroutine frame, while captures would vanish with the temporary lambda at the first
    // suspension.
    return [](TelemetryState* self, Input input, Function function, Predicate stillWanted) -> QCoro::Task<Value> {
        const WorkCancellation token;
        const quint64 key = self->newToken();
        // Registered before waiting for the turn, so the task can be cancelled while it is still
        // queued.
        self->workerTasks_[key] = {token, stillWanted};
        self->cancelUnwantedJobs();
        const auto alive = self->alive_;
        // Locals are destroyed in reverse order, so the turn is released first and the task entry
        // is erased after it. Both guards test the flag because the state may be gone by then.
        const QueueTurn forget([self, alive, key] {
            if (*alive) self->workerTasks_.erase(key);
        });
        co_await self->acquireTurn();
        // Created only after the turn was obtained; a guard made earlier could release a turn held
        // by another.
        const QueueTurn turn([self, alive] {
            if (*alive) self->releaseTurn();
        });
        if (!*alive) throw WorkCancelled();
        // The wait may have been long, so the predicates are asked again. This can cancel the task
        // itself, in which case its token is already cancelled when the worker call is made.
        self->cancelUnwantedJobs();
        co_return co_await WorkCancellation::runInIsolate(token, std::move(input), std::move(function));
    }(this, std::move(input), std::move(function), std::move(stillWanted));
}

std::shared_ptr<TelemetryState::Job> TelemetryState::requestExtraction(const QString& videoPath, Predicate stillWanted) {
    // The new check joins before the sweep, so a job whose earlier requesters lost interest
    // survives for this one.
    if (const auto it = jobs_.find(videoPath); it != jobs_.end()) it->second->wantedChecks.push_back(stillWanted);
    cancelUnwantedJobs();
    // A running job of the path is shared, unless it was just dropped: then a new one starts.
    if (const auto it = jobs_.find(videoPath); it != jobs_.end()) return it->second;
    auto job = std::make_shared<Job>();
    job->wantedChecks.push_back(stillWanted);
    // Entered in the map before the coroutine starts, because its first part may run at once, and
    // its sweep and final clean-up look in jobs_.
    jobs_[videoPath] = job;
    runInBackground(runJob(videoPath, job), "Reading telemetry");  // its outcome lands in the job
    return job;
}

QCoro::Task<TelemetryState::JobResult> TelemetryState::awaitJob(std::shared_ptr<Job> job) {
    // A finished job answers at once. The shared pointer parameter keeps it alive even after it
    // has left jobs_.
    if (!job->done) {
        auto waiter = std::make_shared<QPromise<void>>();
        waiter->start();
        job->waiters.push_back(waiter);
        co_await waiter->future();
    }
    // The same stored failure is rethrown for each requester, so each handles it for its own load.
    if (job->failure) std::rethrow_exception(job->failure);
    JobResult copy = *job->result;  // every requester gets its own; the job keeps the original
    co_return copy;
}

QCoro::Task<void> TelemetryState::runJob(QString videoPath, std::shared_ptr<Job> job) {
    const auto alive = alive_;
    std::optional<JobResult> result;
    std::exception_ptr failure;
    // Nothing may escape from here: requesters learn of an error only through the job, and would
    // wait for ever if it ended without finishing their promises.
    try {
        co_await acquireTurn();
        // The guard lives inside the try block, so the queue moves on before the requesters are
        // woken.
        const QueueTurn turn([this, alive] {
            if (*alive) releaseTurn();
        });
        if (!*alive) throw WorkCancelled();
        // This sweep may cancel the very job that just got its turn, which the next line turns
        // into WorkCancelled before any reading starts.
        cancelUnwantedJobs();
        job->token.throwIfCancelled();
        result = co_await loadOrExtract(videoPath, job->token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (*alive) {
        // The entry may already belong to a newer job for the same path, started after this one
        // was dropped. Only the job's own entry is erased.
        if (const auto it = jobs_.find(videoPath); it != jobs_.end() && it->second == job) jobs_.erase(it);
    }
    job->result = std::move(result);
    job->failure = failure;
    // Set after the outcome and before the promises finish, since a woken requester reads the
    // outcome straight away.
    job->done = true;
    for (auto& waiter : job->waiters) waiter->finish();
    job->waiters.clear();
}

QCoro::Task<TelemetryState::JobResult> TelemetryState::loadOrExtract(QString videoPath, WorkCancellation token) {
    const auto key = telemetryCacheKey(videoPath);
    // Awaited results are kept in locals first: GCC mishandles co_await inside braced initialisers.
    if (!key) {
        // Without a cache key there is no file to read or write, so the dataset is extracted
        // directly and counts as a cache miss.
        TelemetryDataset extracted = co_await extractor_.extractDataset(videoPath);
        co_return JobResult{false, std::move(extracted)};
    }
    const QString cacheFile = cache_.fileForKey(*key);
    // The cache file stays pinned through extraction and parsing, until this coroutine ends, so
    // cache maintenance leaves it alone meanwhile.
    const QueueTurn unpin(CacheMaintenance::instance().pin(cacheFile));
    const auto parse = [](const QString& path) { return parseTelemetryDatasetFromFile(path); };
    if (QFileInfo::exists(cacheFile)) {
        std::optional<TelemetryDataset> cached;
        try {
            cached = co_await WorkCancellation::runInIsolate(token, cacheFile, parse);
        } catch (const WorkCancelled&) {
            // Cancellation must not fall into the handler below, which would treat it as a damaged
            // file and go on to a needless extraction.
            throw;
        } catch (...) {
            // A damaged cache file is extracted again.
        }
        if (cached) co_return JobResult{true, std::move(*cached)};
    }
    token.throwIfCancelled();
    // Extraction writes the cache file, which is then parsed exactly as a cached one is, so a
    // first load and a later cache hit take the same path to a dataset.
    co_await extractor_.extractToFile(videoPath, cacheFile, token);
    token.throwIfCancelled();
    TelemetryDataset parsed = co_await WorkCancellation::runInIsolate(token, cacheFile, parse);
    co_return JobResult{false, std::move(parsed)};
}

// ---- loads ---------------------------------------------------------------------------------------

void TelemetryState::reportFailure(std::exception_ptr error) {
    FailureDetails details;
    if (const auto code = exitCodeOf(error)) details.exitCode = *code;
    CrashReporting::instance().captureFailure(error, currentStackTrace(), FailureOperation::telemetryExtract, details);
}

// Returns true only for a cache hit. False covers a fresh extraction as well as a failed or
// replaced load, so it does not mean that no dataset was stored.
QCoro::Task<bool> TelemetryState::loadDatasetForAsset(QString assetId, QString videoPath) {
    if (isDisposed_) co_return false;
    const quint64 token = newLoadToken(assetId);
    const auto alive = alive_;
    std::optional<JobResult> result;
    std::exception_ptr failure;
    try {
        // Named: GCC 12 may destroy a temporary inside co_await twice, and this one holds a copy of assetId.
        const Predicate stillCurrent = [this, assetId, token] { return isCurrentLoad(assetId, token); };
        QCoro::Task<JobResult> waiting = awaitJob(requestExtraction(videoPath, stillCurrent));
        result = co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag comes first, because isCurrentLoad reads members. A replaced load leaves without
    // announcing anything.
    if (!*alive || !isCurrentLoad(assetId, token)) co_return false;
    if (result) {
        // Only the stored dataset changes; the active dataset and the status stay as they are
        // until activateLoadedDataset is called.
        datasets_[assetId] = result->dataset;
        announce();
        co_return result->cacheHit;
    }
    if (holds<WorkCancelled>(failure)) co_return false;
    // A video without telemetry is an expected outcome: it is announced but not sent to crash
    // reporting.
    if (!holds<NoEmbeddedTelemetry>(failure)) reportFailure(failure);
    announce();
    co_return false;
}

QCoro::Task<void> TelemetryState::extractForVideo(QString videoPath) {
    if (isDisposed_) co_return;
    const quint64 session = newToken();
    // Another extraction, an activation, a project reset or dispose replaces this token, and the
    // check after the wait then discards this result. The previous active dataset stays in place
    // until the outcome is known.
    sessionToken_ = session;
    loadingAssetId_.reset();
    status_ = TelemetryLoadStatus::extracting;
    errorMessage_.reset();
    resetRepairState();
    const auto started = std::chrono::steady_clock::now();
    if (analytics_) analytics_->track(QStringLiteral("telemetry_extraction_started"), {{QStringLiteral("file_extension"), fileExtensionOf(videoPath)}});
    announce();

    const auto alive = alive_;
    const auto stillCurrent = [this, session] { return !isDisposed_ && sessionToken_ == session; };
    std::optional<JobResult> result;
    std::exception_ptr failure;
    try {
        QCoro::Task<JobResult> waiting = awaitJob(requestExtraction(videoPath, stillCurrent));
        result = co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    // The order matters: stillCurrent reads members, so it may run only once the flag shows that
    // the object exists.
    if (!*alive || !stillCurrent() || holds<WorkCancelled>(failure)) co_return;
    const QString bucket = operationDurationBucket(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started));
    if (result) {
        activeDataset_ = result->dataset;
        // This dataset belongs to a plain video, not to an asset, so it is not entered in
        // datasets_ and no asset counts as active.
        activeAssetId_.reset();
        status_ = TelemetryLoadStatus::ready;
        auto properties = telemetryDatasetAnalyticsProperties(result->dataset);
        properties["telemetry_cache_hit"] = result->cacheHit;
        properties["extraction_duration_bucket"] = bucket.toStdString();
        if (analytics_) analytics_->track(QStringLiteral("telemetry_extraction_completed"), toAnalyticsProperties(properties));
    } else {
        if (!holds<NoEmbeddedTelemetry>(failure)) reportFailure(failure);
        // A failure also drops the dataset that was active before, so the failed status never
        // stands beside data of another video.
        activeDataset_.reset();
        activeAssetId_.reset();
        status_ = TelemetryLoadStatus::failed;
        errorMessage_ = textOf(failure);
        if (analytics_) {
            analytics_->track(QStringLiteral("telemetry_extraction_failed"),
                              {{QStringLiteral("error_type"), telemetryOperationErrorType(errorMessage_)},
                               {QStringLiteral("extraction_duration_bucket"), bucket}});
        }
    }
    announce();
}

// Returns true only when the stored text of the trailer was used; a fresh read that succeeds
// returns false, as do failures and replaced loads.
QCoro::Task<bool> TelemetryState::loadInsta360Telemetry(QString assetId, QString videoPath, double durationSeconds,
                                                        double frameRate) {
    if (isDisposed_) co_return false;
    const quint64 token = newLoadToken(assetId);
    loadingAssetId_ = assetId;
    status_ = TelemetryLoadStatus::extracting;
    announce();
    const auto alive = alive_;
    // Two forms of one check: `current` is used after waits, where the object may be gone, while
    // `wanted` is asked by cancelUnwantedJobs, which runs only while the object exists.
    const auto current = [this, alive, assetId, token] { return *alive && isCurrentLoad(assetId, token); };
    const Predicate wanted = [this, assetId, token] { return isCurrentLoad(assetId, token); };
    const auto parseText = [](const QByteArray& text) { return parseInsta360TelemetryDatasetFromJsonString(text); };

    const auto key = insta360TelemetryCacheKey(videoPath);
    if (key && QFileInfo::exists(insta360Cache_.fileForKey(*key))) {
        std::optional<TelemetryDataset> cached;
        bool stale = false;
        try {
            const QByteArray text = readWholeFile(insta360Cache_.fileForKey(*key));
            if (!current()) {
                stale = true;
            } else {
                cached = co_await runQueuedInWorker(text, parseText, wanted);
                stale = !current();
            }
        } catch (...) {
            // A damaged cache entry: the trailer is read again.
            stale = !current();
        }
        if (stale) co_return false;
        if (cached) {
            datasets_[assetId] = *cached;
            activateLoadedDataset(assetId, true);
            co_return true;
        }
    }

    std::exception_ptr failure;
    try {
        if (!current()) co_return false;
        const auto readTrailer = [](const QString& path) { return extractInsta360TelemetryJsonFromFile(path); };
        auto document = co_await runQueuedInWorker(videoPath, readTrailer, wanted);
        if (!current()) co_return false;
        if (!document) {
            // No telemetry in the trailer is not an error: the status goes back to idle and no
            // message is set.
            status_ = TelemetryLoadStatus::idle;
            announce();
            co_return false;
        }
        // Without a known duration the document is stored as it was read.
        if (durationSeconds > 0) {
            auto video = document->contains("video") && (*document)["video"].is_object() ? (*document)["video"]
                                                                                           : nlohmann::ordered_json::object();
            double duration = durationSeconds;
            if (const auto it = video.find("duration"); it != video.end() && it->is_number()) {
                // Keeps the longer duration: with 60 passed in and 62.5 in the document, 62.5 is
                // used. A missing or non-numeric entry leaves the passed value.
                duration = std::max(durationSeconds, it->get<double>());
            }
            video["duration"] = duration;
            video["frameRate"] = frameRate;
            (*document)["video"] = video;
        }
        const QByteArray text = QByteArray::fromStdString(document->dump());
        // Written before the next check, so the work of reading the trailer is kept even if this
        // load was replaced. The text already holds the adjusted duration and frame rate, so a
        // later cache hit needs neither.
        if (key) insta360Cache_.write(*key, text);
        if (!current()) co_return false;
        auto dataset = co_await runQueuedInWorker(text, parseText, wanted);
        if (!current()) co_return false;
        datasets_[assetId] = std::move(dataset);
        activateLoadedDataset(assetId, true);
        co_return false;
    } catch (...) {
        failure = std::current_exception();
    }
    // A replaced or cancelled load ends quietly and leaves the status to whoever took over.
    if (!current() || holds<WorkCancelled>(failure)) co_return false;
    CrashReporting::instance().captureFailure(failure, currentStackTrace(), FailureOperation::telemetryExtract);
    status_ = TelemetryLoadStatus::failed;
    errorMessage_ = textOf(failure);
    announce();
    co_return false;
}

QCoro::Task<int> TelemetryState::restoreFromProject(nlohmann::ordered_json telemetryByAssetId) {
    if (isDisposed_ || !telemetryByAssetId.is_object() || telemetryByAssetId.empty()) co_return 0;
    std::vector<std::pair<QString, quint64>> tokens;
    for (const auto& [assetId, document] : telemetryByAssetId.items()) {
        const QString id = QString::fromStdString(assetId);
        // Tokens are drawn before the wait, so running loads of these assets become stale, and a
        // load started during decoding wins over the restored dataset.
        tokens.emplace_back(id, newLoadToken(id));
    }
    // All assets are decoded in one task, which stays wanted while at least one of them is still
    // current.
    const Predicate anyCurrent = [this, tokens] {
        return std::any_of(tokens.begin(), tokens.end(), [this](const auto& t) { return isCurrentLoad(t.first, t.second); });
    };
    const auto alive = alive_;
    const auto decode = [](const nlohmann::ordered_json& map) { return restoreProjectTelemetryFromJson(map); };
    RestoredProjectTelemetry restored;
    try {
        // The map is moved to the worker, which is why the ids were collected beforehand.
        // Cancellation gives 0, while other errors reach the caller.
        restored = co_await runQueuedInWorker(std::move(telemetryByAssetId), decode, anyCurrent);
    } catch (const WorkCancelled&) {
        co_return 0;
    }
    if (!*alive) co_return 0;
    int count = 0;
    bool anyRepaired = false;
    for (const auto& [assetId, dataset] : restored.datasets) {
        const auto token = std::find_if(tokens.begin(), tokens.end(), [&](const auto& t) { return t.first == assetId; });
        // Checked per asset, so one that was loaded again or forgotten meanwhile is skipped and
        // not counted, while the others are restored.
        if (isDisposed_ || token == tokens.end() || !isCurrentLoad(assetId, token->second)) continue;
        datasets_[assetId] = dataset;
        ++count;
        anyRepaired = anyRepaired || dataset.hasRepairedSeries();
    }
    // The mode applies to all assets, so a single restored dataset with repaired series switches
    // the whole state to repaired data.
    if (anyRepaired) dataMode_ = TelemetryDataMode::repaired;
    co_return count;
}

// ---- immediate operations -------------------------------------------------------------------------

bool TelemetryState::activateLoadedDataset(const QString& assetId, bool notify) {
    if (isDisposed_) return false;
    const auto it = datasets_.find(assetId);
    if (it == datasets_.end()) return false;
    // A new session token makes a running extractForVideo stale, so it cannot replace the dataset
    // activated here.
    sessionToken_ = newToken();
    loadingAssetId_.reset();
    activeDataset_ = it->second;
    activeAssetId_ = assetId;
    status_ = TelemetryLoadStatus::ready;
    errorMessage_.reset();
    // The repair fields are taken from the stored dataset, so a repair finished earlier shows
    // again when its asset is activated.
    hasRepairedData_ = it->second.hasRepairedSeries();
    repairSummary_ = it->second.repairSummary;
    repairError_.reset();
    if (notify) announce();
    return true;
}

void TelemetryState::forgetAsset(const QString& assetId) {
    // The tokens go before the sweep, so the checks that depend on them already return false and
    // the asset's work is cancelled at once.
    wantedTokens_.remove(assetId);
    loadTokens_.remove(assetId);
    cancelUnwantedJobs();
    if (loadingAssetId_ == assetId) {
        loadingAssetId_.reset();
        // The load ended without an outcome, so the status falls back to what the active dataset
        // justifies.
        status_ = activeDataset_ ? TelemetryLoadStatus::ready : TelemetryLoadStatus::idle;
        errorMessage_.reset();
    }
    const bool removed = datasets_.erase(assetId) > 0;
    // Nothing was stored and another asset is loading, so its status is left untouched and nothing
    // is announced.
    if (!removed && loadingAssetId_ && loadingAssetId_ != assetId) return;
    if (activeAssetId_ == assetId) {
        activeAssetId_.reset();
        activeDataset_.reset();
        status_ = TelemetryLoadStatus::idle;
        errorMessage_.reset();
        resetRepairState();
    }
    announce();
}

void TelemetryState::resetForProject() {
    if (isDisposed_) return;
    sessionToken_ = newToken();
    // The load tokens are cleared before the sweep, so it finds the asset loads no longer current
    // and can cancel their work.
    loadTokens_.clear();
    cancelUnwantedJobs();
    wantedTokens_.clear();
    loadingAssetId_.reset();
    status_ = TelemetryLoadStatus::idle;
    activeDataset_.reset();
    activeAssetId_.reset();
    datasets_.clear();
    errorMessage_.reset();
    resetRepairState();
    announce();
}

void TelemetryState::resetRepairState() {
    dataMode_ = TelemetryDataMode::original;
    isRepairing_ = false;
    // Advancing the token disowns a running repair, whose result is then dropped; with
    // isRepairing_ cleared as well, a new repair can start without waiting for it.
    ++repairToken_;
    repairSummary_.reset();
    repairError_.reset();
    hasRepairedData_ = false;
}

void TelemetryState::dispose() {
    // Set first, because the checks test it and the sweep below cancels what they no longer want.
    // The object still exists after this, so resumed coroutines must test isDisposed_ as well as
    // the alive flag.
    isDisposed_ = true;
    sessionToken_ = newToken();
    loadTokens_.clear();
    cancelUnwantedJobs();
    wantedTokens_.clear();
    datasets_.clear();
    activeDataset_.reset();
    disconnect(this, nullptr, nullptr, nullptr);
}

void TelemetryState::chooseDataMode(TelemetryDataMode mode) {
    // Falls back before the comparison, so asking for repaired data that does not exist, while
    // original is shown, changes and announces nothing.
    if (mode == TelemetryDataMode::repaired && !hasRepairedData_) mode = TelemetryDataMode::original;
    if (mode == dataMode_) return;
    dataMode_ = mode;
    if (analytics_) analytics_->track(QStringLiteral("telemetry_mode_changed"), {{QStringLiteral("telemetry_mode"), toName(mode)}});
    announce();
}

// ---- GPS repair --------------------------------------------------------------------------------

QCoro::Task<void> TelemetryState::repairActiveDataset() {
    if (!activeDataset_ || isRepairing_ || isDisposed_) co_return;
    isRepairing_ = true;
    repairError_.reset();
    const quint64 repair = ++repairToken_;
    const auto alive = alive_;
    const auto started = std::chrono::steady_clock::now();
    // A copy from the start of the repair: the worker calls work on it, and it later shows whether
    // the same dataset is still active.
    const TelemetryDataset original = *activeDataset_;
    // Whether this repair still owns the state: a reset or a newer repair took it over, or the state
    // went away, while the worker ran.
    const auto stillOwned = [this, alive, repair] { return *alive && !isDisposed_ && repairToken_ == repair; };
    try {
        // Describing the dataset and repairing it both read every sample (an hour of 18 Hz fixes
        // takes tens and hundreds of milliseconds): the worker gets its own copy, whose lists are
        // immutable and shared, and the window keeps drawing meanwhile. The work and its task are
        // named: GCC 12 destroys temporaries inside a co_await twice.
        if (analytics_) {
            auto describeCopy = [original] { return telemetryDatasetAnalyticsProperties(original); };
            QCoro::Task<nlohmann::ordered_json> describing = runOnWorker(std::move(describeCopy));
            const nlohmann::ordered_json properties = co_await std::move(describing);
            // Leaves without finishRepair, because whoever took over has already reset
            // isRepairing_ and may have a repair of its own running.
            if (!stillOwned()) co_return;
            analytics_->track(QStringLiteral("telemetry_repair_started"), toAnalyticsProperties(properties));
        }
        announce();

        auto repairCopy = [original] { return repairDatasetGps(original); };
        QCoro::Task<TelemetryDataset> running = runOnWorker(std::move(repairCopy));
        TelemetryDataset repaired = co_await std::move(running);
        if (!stillOwned()) co_return;
        // Activating another dataset does not advance repairToken_, so stillOwned cannot notice it
        // and the datasets themselves are compared.
        if (!activeDataset_ || !isSameDataset(*activeDataset_, original)) {
            finishRepair();  // another dataset became active: this result is not for it
            co_return;
        }
        // A repair can end without repaired series. Its summary is still stored, but the mode then
        // goes to original.
        const bool hasRepaired = repaired.hasRepairedSeries();
        const TelemetryDataMode mode = hasRepaired ? TelemetryDataMode::repaired : TelemetryDataMode::original;
        const QString bucket = operationDurationBucket(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started));
        if (analytics_) {
            analytics_->track(QStringLiteral("telemetry_repair_completed"),
                              {{QStringLiteral("has_repaired_telemetry"), hasRepaired},
                               {QStringLiteral("telemetry_mode"), toName(mode)},
                               {QStringLiteral("repair_duration_bucket"), bucket}});
        }

        // Written only now, so any failure above leaves the state as it was. A load that replaced
        // the asset's dataset meanwhile keeps its newer dataset.
        if (activeAssetId_) {
            const auto it = datasets_.find(*activeAssetId_);
            if (it != datasets_.end() && isSameDataset(it->second, original)) it->second = repaired;
        }
        repairSummary_ = repaired.repairSummary;
        // Moved from last, after the asset's copy and the summary have been taken from it.
        activeDataset_ = std::move(repaired);
        hasRepairedData_ = hasRepaired;
        dataMode_ = mode;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!stillOwned()) co_return;
        // Reporting can itself fail. The inner handler ends the repair before passing that error
        // on, as isRepairing_ would otherwise stay true and block later repairs.
        try {
            CrashReporting::instance().captureFailure(failure, currentStackTrace(), FailureOperation::telemetryRepair);
            repairError_ = textOf(failure);
            if (analytics_) {
                analytics_->track(QStringLiteral("operation_failed"),
                                  {{QStringLiteral("operation"), QStringLiteral("telemetry_repair")},
                                   {QStringLiteral("error_type"), telemetryOperationErrorType(repairError_)},
                                   {QStringLiteral("recoverable"), true}});
            }
        } catch (...) {
            finishRepair();
            throw;
        }
    }
    finishRepair();
}

void TelemetryState::finishRepair() {
    isRepairing_ = false;
    announce();
}

// An asset without a dataset needs extraction. A spherical insv source needs it again when the GPS
// samples of its dataset carry no course; for other assets an existing dataset is enough.
bool shouldReextractTelemetry(const MediaAsset& asset, const TelemetryState& state) {
    const auto dataset = state.datasetForAsset(asset.assetId);
    if (!dataset) return true;
    if (asset.insta360 && asset.insta360->kind == Insta360SourceKind::sphericalInsv) return !gpsSamplesCarryCourse(*dataset);
    return false;
}

}  // namespace kestrovan
