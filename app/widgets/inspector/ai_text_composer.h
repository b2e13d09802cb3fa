#pragma once

// The composer of "AI Studio Text": a brief turns into up to three draft designs, which the user
// previews over the footage, refines in a short chat and saves into the library. All service work
// goes through the shared AI text state; the draft shown on the timeline goes through the project
// state as a temporary preview clip.

#include "app/ai/ai_text_models.h"

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>

class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVariantAnimation;
class QVBoxLayout;

namespace kestrovan {

class AiGradientButton;
class AiTextState;
class ProjectState;
class StudioState;

// The two decisions of the start-fresh dialog; closing it otherwise decides nothing.
enum class StartFreshChoice { save, discard };

// A draft's title played in a loop as long as its in and out phases plus 2 s.
class DraftCardPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr int previewHeight = 116;
    explicit DraftCardPreview(QWidget* parent = nullptr);
    void setText(TextOverlayData text);
    const TextOverlayData& text() const { return text_; }
    double loopMs() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TextOverlayData text_;
    QTimer* frames_;
    qint64 startedAtMs_ = 0;
};

// An amber icon and a short text.
class InlineNotice : public QWidget {
    Q_OBJECT
public:
    enum class Icon { lock, info };
    InlineNotice(Icon icon, const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

private:
    QLabel* label_;
};

// A failure's text in a dark red rounded box.
class ErrorNotice : public QFrame {
    Q_OBJECT
public:
    explicit ErrorNotice(const QString& text = {}, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

private:
    QLabel* label_;
};

// One draft with its sample text, and the preview, refine and save buttons.
class DraftCard : public QFrame {
    Q_OBJECT
public:
    struct Look {
        AiTextDraft draft;
        QString sampleText;
        bool selected = false;
        bool previewed = false;
        bool hasVideoClips = false;
        bool saved = false;
        bool saving = false;
        bool operator==(const Look&) const = default;
    };
    struct Actions {
        std::function<void()> refine, preview, save;
    };

    DraftCard(Actions actions, QWidget* parent = nullptr);
    void setLook(const Look& look);
    const Look& look() const { return look_; }
    DraftCardPreview* preview() const { return preview_; }
    QPushButton* previewButton() const { return previewButton_; }
    QPushButton* saveButton() const { return saveButton_; }
    double borderWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Actions actions_;
    Look look_;
    bool hasLook_ = false;
    DraftCardPreview* preview_;
    QLabel* artDirection_;
    QLabel* wand_;
    QPushButton* previewButton_;
    QPushButton* refineButton_;
    QPushButton* saveButton_;
    QVariantAnimation* border_;  // 0 faint, 1 selected
};

class AiTextComposer : public QWidget {
    Q_OBJECT
public:
    // `onClose` runs after the back button cleared the preview clips.
    AiTextComposer(AiTextState& ai, StudioState* studio, ProjectState* project, std::function<void()> onClose,
                   QWidget* parent = nullptr);
    ~AiTextComposer() override;

    // What the controls do.
    QCoro::Task<bool> generate();
    QCoro::Task<bool> refine();
    QCoro::Task<std::optional<AiTextSavedMedia>> saveDraft(QString key, bool announce = true);
    QCoro::Task<bool> saveAll(bool announce = true);
    QCoro::Task<void> startFresh();
    void previewDraft(const AiTextDraft& draft);
    void beginRefine(const QString& key);
    void syncPreview();
    void closeComposer();

    // What the composer shows.
    bool showsSessionView() const;
    const QString& briefPlaceholder() const { return briefPlaceholder_; }
    QPlainTextEdit* briefField() const { return brief_; }
    QLineEdit* previewCopyField() const { return previewCopy_; }
    QPlainTextEdit* refinementField() const { return refinement_; }
    AiGradientButton* generateButton() const { return generate_; }
    // The card of a draft in the list, or in the refining section; none when not there.
    DraftCard* resultCard(const QString& key) const;
    DraftCard* refinementCard() const { return refiningCard_; }
    QWidget* refiningSection() const { return refiningSection_; }
    QScrollArea* scrollArea() const { return scroll_; }

private:
    void sync();
    void syncBriefView();
    void syncSessionView();
    void syncCards();
    void syncRefiningSection();
    void syncErrorRows();
    void showMessage(const QString& text);
    bool hasVideoClips() const;
    std::optional<QString> previewedKey() const;
    DraftCard::Look lookOf(const AiTextDraft& draft, bool selected) const;
    DraftCard::Actions actionsFor(const QString& key);
    QWidget* makeBriefView();
    QWidget* makeSessionView();
    QWidget* makeErrorRow(ErrorNotice** notice, QPushButton** retry);

    QPointer<AiTextState> ai_;
    QPointer<StudioState> studio_;
    QPointer<ProjectState> project_;
    std::function<void()> onClose_;
    QString briefPlaceholder_;

    QScrollArea* scroll_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* briefView_ = nullptr;
    QWidget* sessionView_ = nullptr;
    // Brief view
    QPlainTextEdit* brief_ = nullptr;
    QLabel* briefCounter_ = nullptr;
    QWidget* signInRow_ = nullptr;
    ErrorNotice* briefError_ = nullptr;
    QPushButton* briefRetry_ = nullptr;
    QWidget* briefErrorRow_ = nullptr;
    AiGradientButton* generate_ = nullptr;
    // Session view
    QLabel* treatment_ = nullptr;
    QLineEdit* previewCopy_ = nullptr;
    QVBoxLayout* cardsLayout_ = nullptr;
    std::map<QString, DraftCard*> cards_;
    std::vector<QString> shownKeys_;
    std::optional<QString> collapsedKey_;
    InlineNotice* failures_ = nullptr;
    QLabel* lastReply_ = nullptr;
    QVBoxLayout* refiningSlot_ = nullptr;
    QWidget* refiningSection_ = nullptr;
    std::optional<QString> refiningKey_;
    DraftCard* refiningCard_ = nullptr;
    QPlainTextEdit* refinement_ = nullptr;
    QLabel* refinementCaption_ = nullptr;
    QPushButton* refineButton_ = nullptr;
    ErrorNotice* sessionError_ = nullptr;
    QPushButton* sessionRetry_ = nullptr;
    QWidget* sessionErrorRow_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* startFresh_ = nullptr;
};

}  // namespace kestrovan
