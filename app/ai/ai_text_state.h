#pragma once

#include "app/ai/ai_text_models.h"
#include "app/ai/ai_text_service.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class QTimer;

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

class BillingState;
class DesktopAnalytics;

// Which collection the text panel shows; kept here so it survives the panel.
enum class AiTextCollection { presets, aiStudio };

// "AI Studio Text" for the whole application: the signed-in user's saved designs and the one open
// design session (brief, drafts, refinement chat and budget). It follows the account: a sign-in loads
// the library, a sign-out clears library and session.
class AiTextState : public QObject {
    Q_OBJECT
public:
    AiTextState(DesktopAnalytics* analytics, BillingState* account, QObject* parent = nullptr,
                AiTextService::Limits limits = {});
    ~AiTextState() override;

    BillingState* account() const;
    AiTextService& service() { return *service_; }

    // --- Reads.
    bool isSignedIn() const;
    const std::vector<AiTextSavedMedia>& saved() const { return saved_; }
    bool isLoading() const { return loading_; }
    virtual bool isStartingSession() const { return starting_; }
    bool isRefining() const { return refining_; }
    bool isSaving() const { return saving_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<QString>& errorCode() const { return errorCode_; }
    const std::optional<QString>& sessionId() const { return sessionId_; }
    virtual QString brief() const { return brief_; }
    const QString& treatment() const { return treatment_; }
    const QString& sampleText() const { return sampleText_; }
    const std::vector<AiTextDraft>& drafts() const { return drafts_; }
    const std::vector<AiTextFailure>& failures() const { return failures_; }
    const std::optional<QString>& selectedDraftKey() const { return selectedDraftKey_; }
    const std::vector<AiTextHistoryItem>& history() const { return history_; }
    int maxTurns() const { return maxTurns_; }
    int turnsUsed() const { return turnsUsed_; }
    AiTextCollection collection() const { return collection_; }
    const std::optional<QString>& resumedMediaId() const { return resumedMediaId_; }
    const QSet<QString>& savedKeys() const { return savedKeys_; }

    virtual bool hasDrafts() const;
    std::optional<AiTextDraft> selectedDraft() const;
    bool isDraftSaved(const QString& key) const { return savedKeys_.contains(key); }
    bool isSessionUnsaved() const;
    int turnsLeft() const;
    bool isOffline() const;
    bool canGenerate() const;

    // --- Operations. None of them fails: a service failure is stored as the error message and code.
    virtual QCoro::Task<void> refresh();
    // True when the new session has at least one draft.
    QCoro::Task<bool> startSession(QString brief);
    QCoro::Task<bool> refineDraft(QString message);
    QCoro::Task<std::optional<AiTextSavedMedia>> saveDraft(QString key);
    QCoro::Task<bool> deleteSaved(QString id);
    // Reopens a saved design as a one-draft session; false for a design saved without a session.
    bool resumeSaved(const AiTextSavedMedia& design);
    void resetComposer(bool notify = true);
    void selectDraft(const QString& key);
    void setSampleText(const QString& text);
    void setCollection(AiTextCollection collection);
    void clearError();
    void captureError(const std::exception_ptr& failure);
    // While AI Studio is offline the library is asked for again by itself, after `first` and then
    // twice as long each time up to `max`, so the offline notice goes once the server is back.
    void setOfflineRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds max);
    bool offlineRetryScheduled() const;
    void reportFailure(const QString& stage);

    void dispose();
    bool isDisposed() const { return disposed_; }

signals:
    void changed();

private:
    void onBillingChanged();
    void announce();
    void scheduleOfflineRetry();
    QCoro::Task<void> retryOffline();
    // Results that come back after the generation moved belong to another user or an abandoned session.
    void advanceGeneration() { ++generation_; }

    DesktopAnalytics* analytics_;
    QPointer<BillingState> account_;
    std::unique_ptr<AiTextService> service_;
    std::uint64_t generation_ = 0;
    std::uint64_t loadingGeneration_ = 0;
    bool signedIn_ = false;
    std::vector<AiTextSavedMedia> saved_;
    bool loading_ = false;
    bool starting_ = false;
    bool refining_ = false;
    bool saving_ = false;
    std::optional<QString> errorMessage_;
    std::optional<QString> errorCode_;
    std::optional<QString> sessionId_;
    QString brief_;
    QString treatment_;
    QString sampleText_ = QStringLiteral("Your text");
    std::vector<AiTextDraft> drafts_;
    std::vector<AiTextFailure> failures_;
    std::optional<QString> selectedDraftKey_;
    std::vector<AiTextHistoryItem> history_;
    int maxTurns_ = 15;
    int turnsUsed_ = 0;
    AiTextCollection collection_ = AiTextCollection::presets;
    std::optional<QString> resumedMediaId_;
    QSet<QString> savedKeys_;
    QTimer* offlineRetry_ = nullptr;
    std::chrono::milliseconds firstOfflineRetry_{5'000};
    std::chrono::milliseconds maxOfflineRetry_{60'000};
    std::chrono::milliseconds nextOfflineRetry_{0};
    bool disposed_ = false;
};

// The texts of a draft's spec that say what it is built from: in and out presets, behaviours, particle
// presets; no empties, no repeats, at most 16.
QStringList aiTextPrimitives(const AiTextDraft& draft);
// "none", "1", "2_3", "4_7" or "8_15".
QString aiTextTurnBucket(int64_t turns);
// "under_5s", "5_10s", "10_20s", "20_60s" or "60s_plus".
QString aiTextLatencyBucket(int64_t elapsedMs);

}  // namespace kestrovan
