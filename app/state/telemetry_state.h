#pragma once

#include "app/state/project_telemetry_reset.h"
#include "app/state/telemetry_help_actions.h"
#include "app/telemetry/extractor_service.h"
#include "app/telemetry/telemetry_cache.h"
#include "app/telemetry/telemetry_dataset.h"
#include "app/timeline/telemetry_source_context.h"
#include "app/util/value_notifier.h"
#include "app/util/work_cancellation.h"

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

class DesktopAnalytics;
struct MediaAsset;

enum class TelemetryLoadStatus { idle, extracting, ready, failed };

// The application's telemetry: datasets loaded per asset, the active one, the load status and the
// repair state. Loads are guarded by tokens so a late result is dropped; every extraction and
// background parse runs through one queue, one at a time, and work nobody wants any more is cancelled.
// Lives on the UI thread.
class TelemetryStateTestAccess;

class TelemetryState : public QObject, public LoadedTelemetry, public ProjectTelemetryReset {
    Q_OBJECT
public:
    using Predicate = std::function<bool()>;
    struct JobResult {
        bool cacheHit = false;
        TelemetryDataset dataset;
    };

    explicit TelemetryState(DesktopAnalytics* analytics, QObject* parent = nullptr,
                            NodeTelemetryExtractor extractor = NodeTelemetryExtractor());
    ~TelemetryState() override;

    TelemetryLoadStatus status() const { return status_; }
    const std::optional<TelemetryDataset>& activeDataset() const override { return activeDataset_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    TelemetryDataMode dataMode() const override { return dataMode_; }
    bool isRepairing() const { return isRepairing_; }
    const std::optional<TelemetryRepairSummary>& repairSummary() const { return repairSummary_; }
    const std::optional<QString>& repairError() const { return repairError_; }
    bool hasRepairedData() const { return hasRepairedData_; }
    const std::optional<QString>& activeAssetId() const { return activeAssetId_; }
    const std::optional<QString>& loadingAssetId() const { return loadingAssetId_; }
    bool isDisposed() const { return isDisposed_; }

    std::optional<TelemetryDataset> datasetForAsset(const QString& assetId) const override;
    bool hasDatasetForAsset(const QString& assetId) const;
    TelemetryDatasetsByAssetId datasetsForAssets(const QStringList& assetIds) const;
    TelemetrySnapshot snapshotAt(double positionMs) const;
    TelemetrySnapshot snapshotForAsset(const QString& assetId, double positionMs) const;
    SharedList<TelemetryAltitudePoint> activeAltitudeProfile() const override;
    bool isCurrentLoad(const QString& assetId, quint64 token) const;
    Predicate stillWantedCheck(const QString& assetId);

    bool activateLoadedDataset(const QString& assetId, bool notify);
    // True when the dataset came from the cache.
    QCoro::Task<bool> loadDatasetForAsset(QString assetId, QString videoPath);
    QCoro::Task<void> extractForVideo(QString videoPath);
    QCoro::Task<bool> loadInsta360Telemetry(QString assetId, QString videoPath, double durationSeconds, double frameRate);
    QCoro::Task<int> restoreFromProject(nlohmann::ordered_json telemetryByAssetId);
    void forgetAsset(const QString& assetId);
    void resetForProject() override;
    void dispose();
    // The user's choice of original or repaired series.
    void chooseDataMode(TelemetryDataMode mode);
    // Repairs the active dataset's GPS and switches to the repaired series when the repair produced
    // any. The repair itself runs on a worker with its own copy; a result that comes back after the
    // project was reset, the dataset was replaced or the state was disposed is dropped. Does nothing
    // without an active dataset or while a repair runs. A failure leaves the datasets and the mode as
    // they were and lands in repairError(); the task throws only when reporting that failure throws.
    QCoro::Task<void> repairActiveDataset();

    // The video workspace's telemetry help while it is mounted, none otherwise.
    ValueNotifier<std::shared_ptr<const TelemetryHelpActions>> helpActions;

signals:
    void changed();

private:
    friend class TelemetryStateTestAccess;
    struct Job;
    struct WorkerTask {
        WorkCancellation token;
        Predicate predicate;
    };

    quint64 newToken() { return ++tokenCounter_; }
    quint64 newLoadToken(const QString& assetId);
    std::shared_ptr<Job> requestExtraction(const QString& videoPath, Predicate stillWanted);
    QCoro::Task<JobResult> awaitJob(std::shared_ptr<Job> job);
    QCoro::Task<void> runJob(QString videoPath, std::shared_ptr<Job> job);
    void cancelUnwantedJobs();
    QCoro::Task<JobResult> loadOrExtract(QString videoPath, WorkCancellation token);
    template <typename Input, typename Function>
    auto runQueuedInWorker(Input input, Function function, Predicate stillWanted);
    QCoro::Task<void> acquireTurn();
    void releaseTurn();
    void resetRepairState();
    void finishRepair();
    void announce() { emit changed(); }
    void reportFailure(std::exception_ptr error);

    DesktopAnalytics* analytics_;
    NodeTelemetryExtractor extractor_;
    TelemetryCache cache_;
    Insta360TelemetryCache insta360Cache_;

    TelemetryLoadStatus status_ = TelemetryLoadStatus::idle;
    std::optional<TelemetryDataset> activeDataset_;
    std::optional<QString> errorMessage_;
    TelemetryDataMode dataMode_ = TelemetryDataMode::original;
    bool isRepairing_ = false;
    quint64 repairToken_ = 0;  // the repair whose result may still be installed
    std::optional<TelemetryRepairSummary> repairSummary_;
    std::optional<QString> repairError_;
    bool hasRepairedData_ = false;
    std::optional<QString> activeAssetId_;
    std::optional<QString> loadingAssetId_;
    bool isDisposed_ = false;

    quint64 tokenCounter_ = 0;
    quint64 sessionToken_ = 0;
    QHash<QString, quint64> loadTokens_;
    QHash<QString, quint64> wantedTokens_;
    std::map<QString, std::shared_ptr<Job>> jobs_;  // by video path
    std::map<quint64, WorkerTask> workerTasks_;
    std::map<QString, TelemetryDataset> datasets_;

    bool queueBusy_ = false;
    std::deque<std::shared_ptr<QPromise<void>>> queueWaiters_;
    // Cleared on destruction so detached jobs stop touching the state.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// True when the asset has no loaded dataset, or when it is a spherical .insv source whose dataset
// carries no course values.
bool shouldReextractTelemetry(const MediaAsset& asset, const TelemetryState& state);

}  // namespace kestrovan
