#pragma once

// The left "Audio" panel: a chat with the music assistant that turns a conversation into a brief,
// generation of a track from it, previews, placing tracks on the timeline, and the library of earlier
// tracks. The conversation belongs to the panel and goes when it closes; the library belongs to the
// shared AI music state.

#include "app/ai/ai_audio_models.h"
#include "app/widgets/inspector/ai_preview_player.h"
#include "app/widgets/common/pointer_drag_start.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDrag;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QTimer;
class QStackedWidget;
class QVBoxLayout;

namespace kestrovan {

class AiAudioState;
class AiGradientButton;
class AiSegmentedTabs;
class AiTrackCard;
class AiComposerSendButton;
class AiPreviewPlayButton;
class DesktopAnalytics;
class PanelHeader;
class ProjectState;
class StudioState;

// "1:05" for 65 s, "62:05" for 3,725 s: whole minutes, then seconds on two digits.
QString formatAiTrackDuration(int64_t ms);
// "Clip", "Full song", or the id itself for a model the editor does not know.
QString aiModelCardLabel(const QString& model);

class AiAudioPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 320;

    struct Services {
        AiPreviewPlayerFactory makePlayer;  // none: the libmpv player
        // A reply the server could not be reached for is asked for again after this long, then twice
        // as long each time up to maxRetryDelay (zero: 5 s and 60 s).
        std::chrono::milliseconds firstRetryDelay;
        std::chrono::milliseconds maxRetryDelay;
    };
    // Runs a card's drag once it started; the default runs QDrag::exec. Tests put their own in place.
    using DragRunner = std::function<void(QDrag& drag)>;
    static void setDragRunner(DragRunner runner);

    enum class Body { signIn, progress, library, chat };

    AiAudioPanel(StudioState& studio, AiAudioState& ai, ProjectState* project, DesktopAnalytics* analytics,
                 QWidget* parent = nullptr, Services services = {});
    ~AiAudioPanel() override;

    // What the panel shows and holds.
    Body body() const { return body_; }
    const std::vector<AiBriefMessage>& messages() const { return messages_; }
    bool streaming() const { return streaming_; }
    bool preparing() const { return preparing_; }
    const QString& streamingReply() const { return streamingReply_; }
    const std::optional<AiBriefResult>& briefResult() const { return briefResult_; }
    const std::optional<AiMedia>& generatedTrack() const { return generatedTrack_; }
    const QString& selectedModel() const { return selectedModel_; }
    bool showLibrary() const { return showLibrary_; }
    const std::optional<QString>& playingId() const { return playingId_; }
    int64_t positionMs() const { return positionMs_; }
    int64_t durationMs() const { return durationMs_; }
    QString composerHint() const;
    bool briefCardShown() const;
    AiSegmentedTabs* tabs() const { return tabs_; }
    QLineEdit* composer() const { return composer_; }
    AiComposerSendButton* sendButton() const { return send_; }
    QLabel* progressLabel() const { return progressTitle_; }
    QWidget* transcriptContent() const { return transcriptContent_; }
    // The card of a library track or of the generated track; none when it is not shown.
    AiTrackCard* libraryCard(const QString& id) const;
    AiTrackCard* generatedCard() const { return generatedCard_; }
    QWidget* briefCard() const { return briefCard_; }
    // The failure of the last reply, shown in the chat under the user's message with a retry; none
    // while no reply failed.
    const std::optional<QString>& replyFailure() const { return replyFailure_; }
    // Whether the failed reply is asked for again by itself (the server could not be reached).
    bool replyRetryScheduled() const;
    QPushButton* replyRetryButton() const { return replyRetry_; }
    QPushButton* replyCancelButton() const { return replyCancel_; }

    // What the controls do.
    QCoro::Task<void> sendBrief(QString text);
    // Asks again for the reply to the last message, after a failed reply.
    QCoro::Task<void> retryReply();
    // Stops the reply that is arriving; the unanswered message goes back into the composer.
    void cancelReply();
    QCoro::Task<void> generate();
    void startOver();
    void selectModel(const QString& model);
    void setShowLibrary(bool show);
    QCoro::Task<void> togglePreview(AiMedia track);
    void seek(double positionMs);
    QCoro::Task<void> addToTimeline(AiMedia track);
    void copyShareLink(const AiMedia& track);
    QCoro::Task<void> toggleShared(AiMedia track);
    QCoro::Task<void> rename(AiMedia track);
    QCoro::Task<void> confirmDelete(AiMedia track);
    // Puts a conversation in place, as if it had been held (benchmarks and screenshots).
    void setConversationForTesting(std::vector<AiBriefMessage> messages, bool streaming);
    // One streamed piece of the reply, as the stream hands it over.
    void appendStreamedPiece(const QString& piece);

    void runCardDrag(AiTrackCard& card, QPoint pointer);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class AiTrackCard;

    void rebuild();
    void syncTranscript();
    void syncChatCards();
    void syncLibrary();
    void syncPreviewRows();
    void scrollToEnd();
    void track(const QString& name, const QVariantMap& properties = {});
    void showFailure(const std::exception_ptr& failure);
    void addAssistantMessage(const QString& text);
    QCoro::Task<void> finalizeBrief();
    QCoro::Task<void> streamReply();
    void showReplyFailure(const std::exception_ptr& failure);
    void clearReplyFailure();
    AiPreviewPlayer* player();
    QWidget* makeBriefCard();
    QWidget* makeSignInPage();
    QWidget* makeProgressPage();
    QWidget* makeLibraryPage();
    QWidget* makeChatPage();
    QWidget* makeBubble(const AiBriefMessage& message);

    QPointer<StudioState> studio_;
    QPointer<AiAudioState> ai_;
    QPointer<ProjectState> project_;
    DesktopAnalytics* analytics_;
    Services services_;

    std::vector<AiBriefMessage> messages_;
    QString selectedModel_ = QString::fromLatin1(kAiClipModel);
    bool modelChosenByUser_ = false;
    QString streamingReply_;
    bool streaming_ = false;
    bool preparing_ = false;
    std::optional<AiBriefResult> briefResult_;
    std::optional<AiMedia> generatedTrack_;
    bool showLibrary_ = false;
    std::unique_ptr<AiPreviewPlayer> player_;
    std::optional<QString> playingId_;
    int64_t positionMs_ = 0;
    int64_t durationMs_ = 0;
    Body body_ = Body::chat;

    PanelHeader* header_ = nullptr;
    AiSegmentedTabs* tabs_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* signInPage_ = nullptr;
    QWidget* progressPage_ = nullptr;
    QLabel* progressTitle_ = nullptr;
    QWidget* libraryPage_ = nullptr;
    QWidget* libraryEmpty_ = nullptr;
    QWidget* libraryList_ = nullptr;
    QVBoxLayout* libraryLayout_ = nullptr;
    std::vector<AiTrackCard*> libraryCards_;
    std::vector<AiMedia> shownLibrary_;
    QWidget* chatPage_ = nullptr;
    QScrollArea* transcriptScroll_ = nullptr;
    QWidget* transcriptContent_ = nullptr;
    QVBoxLayout* transcriptLayout_ = nullptr;
    QWidget* introBlock_ = nullptr;
    QWidget* history_ = nullptr;  // the finished messages, kept apart so a streamed piece lays out only its own bubble
    std::vector<QWidget*> bubbles_;
    std::vector<AiBriefMessage> shownMessages_;
    QWidget* streamingBubble_ = nullptr;
    QLabel* streamingLabel_ = nullptr;
    QWidget* replyActions_ = nullptr;  // the Cancel of a reply still arriving
    QPushButton* replyCancel_ = nullptr;
    QObject* replyLifetime_ = nullptr;  // destroyed to stop the reply
    std::optional<QString> replyFailure_;
    QWidget* replyFailureRow_ = nullptr;
    QLabel* replyFailureText_ = nullptr;
    QPushButton* replyRetry_ = nullptr;
    QTimer* replyRetryTimer_ = nullptr;
    std::chrono::milliseconds nextRetryDelay_{0};
    QVBoxLayout* cardSlot_ = nullptr;
    QWidget* briefCard_ = nullptr;
    std::optional<AiBriefResult> shownBrief_;
    AiTrackCard* generatedCard_ = nullptr;
    QLineEdit* composer_ = nullptr;
    AiComposerSendButton* send_ = nullptr;
};

// A track in the library or the track just generated: title, labels, the preview row and actions.
// The whole card drags the track onto the timeline.
class AiTrackCard : public QFrame {
    Q_OBJECT
public:
    static constexpr double draggedOpacity = 0.4;

    AiTrackCard(AiAudioPanel& panel, const AiMedia& track, bool generated, QWidget* parent = nullptr);
    const AiMedia& track() const { return track_; }
    void setTrack(const AiMedia& track);
    bool isDragging() const { return dragging_; }
    double cardOpacity() const { return dragging_ ? draggedOpacity : 1.0; }
    // The preview row as it reads now.
    bool showsPause() const;
    bool showsSlider() const;
    std::optional<QString> timeLabel() const;
    QString labelLine() const;
    void syncPreview();
    void setDragging(bool dragging);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void build();

    AiAudioPanel& panel_;
    AiMedia track_;
    bool generated_;
    bool dragging_ = false;
    PointerDragStart dragStart_;
    AiPreviewPlayButton* play_ = nullptr;
    QSlider* slider_ = nullptr;
    QWidget* bar_ = nullptr;
    QLabel* time_ = nullptr;
    QLabel* labels_ = nullptr;
    QLabel* title_ = nullptr;
};

// The composer's round send button; shows a spinner while a reply streams.
class AiComposerSendButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit AiComposerSendButton(QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool busy() const { return busy_; }
    void setMuted(bool muted);
    bool muted() const { return muted_; }
    QSize sizeHint() const override { return {34, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool busy_ = false;
    bool muted_ = false;
    int angle_ = 0;
    QTimer* spin_;
};

}  // namespace kestrovan
