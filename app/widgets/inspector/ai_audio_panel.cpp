/*
 * Builds the side panel where a signed-in user describes music in a chat, has a track generated,
 * and previews, drags, renames, shares or deletes the tracks in the library. Panel state lives in
 * a few members (messages_, streaming_, briefResult_, generatedTrack_, preparing_, playingId_);
 * handlers change them and call rebuild(), which picks one of four pages and brings the widgets in
 * line. A brief travels from sendBrief() through streamReply() and finalizeBrief() to generate(),
 * whose track becomes a card. The cards keep a copy of their track and send user actions back to
 * the panel, which also holds the single preview player. Work that waits is written as coroutines,
 * which check guarded pointers after a wait because the panel can be destroyed meanwhile.
 */
#include "app/widgets/common/drag_dimming.h"
#include "app/util/background_task.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/inspector/ai_audio_panel.h"

#include "app/ai/ai_audio_drag_payload.h"
#include "app/ai/ai_audio_state.h"
#include "app/analytics/desktop_analytics.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/util/ai_error_text.h"
#include "app/util/background_task.h"
#include "app/util/design_font.h"
#include "app/util/http_client.h"
#include "app/widgets/inspector/ai_identity.h"
#include "app/widgets/inspector/ai_segmented_tabs.h"
#include "app/widgets/common/dialog_presenter.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/common/panel_header.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/common/ai_track_import.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>

namespace kestrovan {

namespace {


// The label goes on the chip and the text is sent as the user's first message, so the two can be
// worded separately. Both are literals read as UTF-8, which lets the table be constexpr.
struct AiSeedPrompt {
    const char* label;
    const char* text;
};

// The order here is the order of the chips in the intro block, and the position gives each chip
// its object name, from "ai-seed-0" to "ai-seed-3". Reordering the entries therefore changes which
// prompt a name refers to.
constexpr AiSeedPrompt kAiSeedPrompts[] = {
    {"Product launch", "I need music for a product launch video."},
    {"Travel montage", "Music for a travel montage."},
    {"Cinematic drone", "Cinematic music for drone footage."},
    {"Lo-fi background", "Chill lo-fi background music for my video."},
};

// One runner shared by all panels in the process, made on first use. It is returned by reference
// so that setDragRunner() can assign into it; while it is empty, runCardDrag() runs the real drag.
AiAudioPanel::DragRunner& aiCardDragRunner() {
    static AiAudioPanel::DragRunner runner;
    return runner;
}

// The style text is filled by chained arg() calls, and each call replaces the lowest-numbered
// markers still left, so the order of the calls must match %1, %2 and so on. Only the outlined
// variant has a :checked rule; the model options on the brief card rely on it to show the choice.
QPushButton* aiPanelButton(const QString& text, QWidget* parent, bool filled = false) {
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(designFont(kThemeFontBody, QFont::DemiBold));
    button->setStyleSheet(filled ? QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px;"
                                                  " padding: 7px 10px; } QPushButton:pressed { background: %4; }")
                                       .arg(themeCss(kThemeAccentRgb), themeCss(kThemeAiOnAccentRgb))
                                       .arg(kThemeRadiusSmall)
                                       .arg(themeCss(kThemeAccentPressedRgb))
                                 : QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                                  " border-radius: %3px; padding: 6px 10px; } QPushButton:checked { background: %4;"
                                                  " color: %5; border-color: %6; }")
                                       .arg(themeCss(kThemeSoftTextRgb), themeCss(kThemeBorderRgb))
                                       .arg(kThemeRadiusSmall)
                                       .arg(themeCss(kThemeSegmentSelectedRgb), themeCss(kThemeTextRgb), themeCss(kThemeAccentRgb)));
    return button;
}

// The icon is rendered for the parent's pixel ratio, or for 1.0 without a parent, since the new
// button may not be on its final screen yet.
QToolButton* aiIconButton(const QString& icon, const QColor& color, QWidget* parent, int side = 16) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(QIcon(shellIcon(icon, side, color, parent ? parent->devicePixelRatioF() : 1.0)));
    button->setIconSize(QSize(side, side));
    return button;
}

// The finished messages of the transcript, stacked by hand rather than by a layout: their wrapped
// text is measured again only when a message comes or the width changes, not each time a streamed
// piece grows the bubble below them.
class AiTranscriptHistory : public QWidget {
public:
    static constexpr int spacing = 8;
    using QWidget::QWidget;

    // Takes ownership of the row by reparenting it. Qt hides a widget when its parent changes, so
    // the explicit show() is needed before the rows are measured and placed again.
    void append(QWidget* row) {
        row->setParent(this);
        rows_.push_back(row);
        row->show();
        changed();
    }
    // The rows are hidden at once because deleteLater() leaves them as children until the event
    // loop runs again, and they would otherwise stay visible under the new ones.
    void clear() {
        for (QWidget* row : rows_) {
            row->hide();
            row->deleteLater();
        }
        rows_.clear();
        changed();
    }
    bool hasHeightForWidth() const override { return true; }
    // Sums the rows' heights with a gap between neighbours but none after the last. Rows of 40, 60
    // and 40 give 48 + 68 + 48 = 164, less the trailing 8, so 156; without rows the height is 0.
    int heightForWidth(int width) const override {
        // The scroll area asks for the width with and without its scroll bar: keep both.
        if (const auto it = heights_.find(width); it != heights_.end()) return it->second;
        int height = 0;
        for (QWidget* row : rows_) height += row->heightForWidth(width) + spacing;
        if (!rows_.empty()) height -= spacing;
        // Keeps the cache small while the panel is being resized, when each step asks for a new
        // width. The height just measured is stored after the clearing, so the latest width stays
        // cached.
        if (heights_.size() >= 4) heights_.clear();
        heights_[width] = height;
        return height;
    }
    QSize sizeHint() const override { return {width(), heightForWidth(width())}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent*) override { placeRows(); }

private:
    // The cached heights have to go before updateGeometry(), because that makes the parent layout
    // ask for heightForWidth() again and it would otherwise receive the height from before the
    // change.
    void changed() {
        heights_.clear();
        placeRows();
        updateGeometry();
    }
    // Gives each row the full width and the height its wrapped text needs at that width. It uses
    // the same spacing as heightForWidth(); the two must agree or the last row would be cut off or
    // followed by a gap.
    void placeRows() {
        int y = 0;
        for (QWidget* row : rows_) {
            const int h = row->heightForWidth(width());
            row->setGeometry(0, y, width(), h);
            y += h + spacing;
        }
    }

    std::vector<QWidget*> rows_;
    // Height by width, filled from the const heightForWidth() and hence mutable. Entries are valid
    // only for the present set of rows, which is why changed() empties it.
    mutable std::map<int, int> heights_;
};

}  // namespace

// Whole seconds, rounded down, with minutes that are not split into hours: 83500 ms gives 83 s and
// "1:23", and 3725000 ms gives "62:05". Negative input shows as "0:00".
QString formatAiTrackDuration(int64_t ms) {
    const int64_t seconds = std::max<int64_t>(0, ms / 1000);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// A model without a label of its own is shown by its raw identifier, so a track made with another
// model still gets a readable card.
QString aiModelCardLabel(const QString& model) {
    if (model == QLatin1String(kAiClipModel)) return QStringLiteral("Clip");
    if (model == QLatin1String(kAiSongModel)) return QStringLiteral("Full song");
    return model;
}

// The setting applies to every panel in the process, not to one instance. Passing an empty runner
// brings back the normal drag.
void AiAudioPanel::setDragRunner(DragRunner runner) { aiCardDragRunner() = std::move(runner); }

// ---- The preview row's round button

class AiPreviewPlayButton : public QAbstractButton {
public:
    explicit AiPreviewPlayButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(30, 30);
        setCursor(Qt::PointingHandCursor);
    }
    // The early return matters because syncPreviewRows() calls this for each card on every
    // position report from the player; without it each report would repaint all the buttons.
    void setPlaying(bool playing) {
        if (playing == playing_) return;
        playing_ = playing;
        setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
        update();
    }
    bool playing() const { return playing_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The circle is inset by one pixel on each side so that the 1.5 px antialiased outline is
        // not clipped at the widget's edge. In the 30 px button this leaves a circle 28 px across.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (playing_) {
            p.setPen(Qt::NoPen);
            p.setBrush(kThemeAccent);
        } else {
            p.setPen(QPen(kThemeAccent, 1.5));
            p.setBrush(Qt::NoBrush);
        }
        p.drawEllipse(box);
        const QColor ink = playing_ ? kThemeAiOnAccent : kThemeAccent;
        const int side = 14;
        p.drawPixmap(QRect(int(box.center().x() - side / 2.0) + 1, int(box.center().y() - side / 2.0) + 1, side, side),
                     shellIcon(playing_ ? QStringLiteral("pause") : QStringLiteral("play"), side, ink, devicePixelRatioF()));
    }

private:
    bool playing_ = false;
};

// ---- Send button

AiComposerSendButton::AiComposerSendButton(QWidget* parent) : QAbstractButton(parent), spin_(new QTimer(this)) {
    setFixedSize(34, 34);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Send"));
    // Each tick turns the arc by 12 degrees, so a full turn takes 30 ticks of 16 ms, about 480 ms.
    // The timer is not started here; setBusy() runs it only while the spinner is on show.
    spin_->setInterval(16);
    connect(spin_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 12) % 360;
        update();
    });
}

// Starts and stops the animation timer along with the flag, so an idle button causes no repaints.
// The early return keeps repeated calls from rebuild() from restarting the timer.
void AiComposerSendButton::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    if (busy) spin_->start();
    else spin_->stop();
    update();
}

// Changes only the colours. A muted button still accepts clicks, which the panel needs: while a
// brief card or a finished track is shown, the user can still send a message to adjust it.
void AiComposerSendButton::setMuted(bool muted) {
    if (muted == muted_) return;
    muted_ = muted;
    update();
}

void AiComposerSendButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(muted_ || busy_ ? kThemeDivider : kThemeAccent);
    p.drawEllipse(box);
    const QColor ink = muted_ || busy_ ? kThemeSmallText : kThemeAiOnAccent;
    if (busy_) {
        QPen pen(kThemeText, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt measures arcs in sixteenths of a degree, counter-clockwise, so 270 * 16 is three
        // quarters of a circle and the negative start angle makes it turn clockwise. The return
        // that follows leaves out the send icon while busy.
        p.drawArc(QRectF(box.center().x() - 7, box.center().y() - 7, 14, 14), -angle_ * 16, 270 * 16);
        return;
    }
    p.drawPixmap(QRect(int(box.center().x()) - 8, int(box.center().y()) - 8, 16, 16),
                 shellIcon(QStringLiteral("send"), 16, ink, devicePixelRatioF()));
}

// ---- The panel

AiAudioPanel::AiAudioPanel(StudioState& studio, AiAudioState& ai, ProjectState* project, DesktopAnalytics* analytics,
                           QWidget* parent, Services services)
    : QWidget(parent), studio_(&studio), ai_(&ai), project_(project), analytics_(analytics), services_(std::move(services)) {
    setObjectName(QStringLiteral("AiAudioPanel"));
    setMinimumWidth(panelWidth);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, kThemeText);
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    // The one pixel on the right is kept free for the divider line that paintEvent() draws at x =
    // width() - 1; child widgets would otherwise cover it.
    column->setContentsMargins(0, 0, 1, 0);
    column->setSpacing(0);
    header_ = new PanelHeader(QStringLiteral("Audio"), [studio = studio_] {
        if (studio) studio->toggleAiAudioPanel();
    }, {}, this);
    column->addWidget(header_);

    auto* tabsRow = new QWidget(this);
    auto* tabsLayout = new QHBoxLayout(tabsRow);
    tabsLayout->setContentsMargins(12, 4, 12, 10);
    // The tab positions are fixed: 0 is the library and 1 the studio, and rebuild() uses the same
    // numbers for the count label and the selection. The callbacks only change showLibrary_ by way
    // of setShowLibrary().
    tabs_ = new AiSegmentedTabs({AiSegment{QStringLiteral("Library"), [this] { setShowLibrary(true); }, false},
                                 AiSegment{QStringLiteral("AI Studio"), [this] { setShowLibrary(false); }, true}},
                                1, tabsRow);
    tabsLayout->addWidget(tabs_);
    column->addWidget(tabsRow);
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(themeCss(kThemeDividerRgb)));
    column->addWidget(divider);

    pages_ = new QStackedWidget(this);
    // All four pages are built before the first rebuild(), because rebuild() writes to widgets on
    // each of them whichever page is visible, such as progressTitle_, composer_ and libraryList_.
    signInPage_ = makeSignInPage();
    progressPage_ = makeProgressPage();
    libraryPage_ = makeLibraryPage();
    chatPage_ = makeChatPage();
    for (QWidget* page : {signInPage_, progressPage_, libraryPage_, chatPage_}) pages_->addWidget(page);
    column->addWidget(pages_, 1);

    connect(&ai, &AiAudioState::changed, this, &AiAudioPanel::rebuild);
    // The cast yields null under a plain QCoreApplication, which has no activation state, and then
    // the panel does without this refresh. Otherwise the library is fetched again each time the
    // application becomes active.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive && ai_) runInBackground(ai_->refresh(), "Refreshing the music library");
        });
    }
    track(QStringLiteral("ai_audio_panel_opened"));
    // The library loads once the panel has been drawn.
    QTimer::singleShot(0, this, [this] {
        if (ai_) runInBackground(ai_->refresh(), "Refreshing the music library");
    });
    // Fills the pages from what ai_ already holds before the constructor returns. The refresh
    // queued above cannot run until control is back in the event loop.
    rebuild();
}

AiAudioPanel::~AiAudioPanel() {
    // The player is created on the first preview, so a panel that never played anything has none
    // to dispose of.
    if (player_) player_->dispose();
}

void AiAudioPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kThemeSurface);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), kThemeDivider);
}

// Without an analytics object events are dropped silently, so callers need no check of their own.
void AiAudioPanel::track(const QString& name, const QVariantMap& properties) {
    if (analytics_) analytics_->track(name, properties.isEmpty() ? AnalyticsProperties() : AnalyticsProperties(properties));
}

void AiAudioPanel::showFailure(const std::exception_ptr& failure) { MessageBar::showFailureOn(this, aiErrorText(failure)); }

// The button only opens the account panel and does not wait for its result. The page goes away
// when ai_ announces a change and rebuild() finds the user signed in.
QWidget* AiAudioPanel::makeSignInPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch(1);
    auto* icon = new QLabel(page);
    icon->setPixmap(shellIcon(QStringLiteral("music_note"), 36, kThemeSmallText, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* title = themeLabel(QStringLiteral("Log in to create AI music"), kThemeFontHeading, QFont::Bold, kThemeText, page, ThemeLabelWrap::oneLine);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* button = aiPanelButton(QStringLiteral("Log in or sign up"), page, true);
    button->setObjectName(QStringLiteral("ai-sign-in"));
    connect(button, &QPushButton::clicked, this, [this] {
        if (studio_) studio_->openAccountPanel();
    });
    layout->addSpacing(8);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

QWidget* AiAudioPanel::makeProgressPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    // A send button held in its busy state serves as the spinner. Mouse events pass through it, so
    // it cannot be clicked or take the pointer as a button would.
    auto* spinner = new AiComposerSendButton(page);
    spinner->setBusy(true);
    spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    progressTitle_ = themeLabel(QString(), kThemeFontTitle, QFont::Bold, kThemeText, page, ThemeLabelWrap::oneLine);
    progressTitle_->setAlignment(Qt::AlignCenter);
    layout->addWidget(progressTitle_);
    auto* hint = themeLabel(QStringLiteral("This usually takes under a minute."), kThemeFontBody, QFont::Normal, kThemeSmallText, page, ThemeLabelWrap::oneLine);
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint);
    layout->addStretch(1);
    return page;
}

// Holds two blocks that take turns: the "No tracks yet" text and the scrolling list. syncLibrary()
// shows one and hides the other depending on whether the library is empty.
QWidget* AiAudioPanel::makeLibraryPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    libraryEmpty_ = new QWidget(page);
    auto* empty = new QVBoxLayout(libraryEmpty_);
    empty->addStretch(1);
    auto* title = themeLabel(QStringLiteral("No tracks yet"), kThemeFontHeading, QFont::Bold, kThemeText, libraryEmpty_, ThemeLabelWrap::oneLine);
    title->setAlignment(Qt::AlignCenter);
    empty->addWidget(title);
    auto* line = themeLabel(QStringLiteral("Head to Create and generate your first track."), kThemeFontBody, QFont::Normal, kThemeSmallText,
                              libraryEmpty_, ThemeLabelWrap::oneLine);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    empty->addWidget(line);
    auto* create = aiPanelButton(QStringLiteral("Create a track"), libraryEmpty_, true);
    create->setObjectName(QStringLiteral("ai-create-track"));
    connect(create, &QPushButton::clicked, this, [this] { setShowLibrary(false); });
    empty->addWidget(create, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    layout->addWidget(libraryEmpty_);

    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    libraryList_ = new QWidget(scroll);
    libraryList_->setAutoFillBackground(false);
    libraryLayout_ = new QVBoxLayout(libraryList_);
    libraryLayout_->setContentsMargins(12, 12, 12, 12);
    libraryLayout_->setSpacing(10);
    // This stretch must stay the last item, since it pushes the cards to the top. syncLibrary()
    // inserts cards at count() - 1, just before it.
    libraryLayout_->addStretch(1);
    scroll->setWidget(libraryList_);
    scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    scroll->setObjectName(QStringLiteral("ai-library-scroll"));
    return page;
}

// Stacks the transcript from top to bottom: intro, finished messages, the reply being streamed,
// its Cancel button, the failure row and the slot for a card. The blocks are made once and then
// shown or hidden by syncTranscript(); only the contents of the history and the card slot are
// replaced.
QWidget* AiAudioPanel::makeChatPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    transcriptScroll_ = new QScrollArea(page);
    transcriptScroll_->setWidgetResizable(true);
    transcriptScroll_->setFrameShape(QFrame::NoFrame);
    transcriptScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    transcriptContent_ = new QWidget(transcriptScroll_);
    transcriptLayout_ = new QVBoxLayout(transcriptContent_);
    transcriptLayout_->setContentsMargins(12, 12, 12, 12);
    transcriptLayout_->setSpacing(kThemeSpacing);

    introBlock_ = new QWidget(transcriptContent_);
    auto* intro = new QVBoxLayout(introBlock_);
    intro->setContentsMargins(0, 0, 0, 0);
    // This greeting is a widget only and is not stored in messages_. It is therefore not sent to
    // the assistant with the conversation, and messages_.empty() still means that nothing has been
    // said.
    intro->addWidget(makeBubble({QStringLiteral("assistant"),
                                 QStringLiteral("What are you making music for? Tell me about your video — or start from one of these.")}));
    auto* chips = new QWidget(introBlock_);
    auto* chipColumn = new QVBoxLayout(chips);
    chipColumn->setContentsMargins(34, 0, 0, 0);
    chipColumn->setSpacing(kThemeSpacingSmall);
    int seedIndex = 0;
    for (const AiSeedPrompt& seed : kAiSeedPrompts) {
        auto* chip = aiPanelButton(QString::fromUtf8(seed.label), chips);
        chip->setObjectName(QStringLiteral("ai-seed-%1").arg(seedIndex++));
        // The lambda captures its own QString copy, so a click does not depend on the loop
        // variable.
        const QString text = QString::fromUtf8(seed.text);
        connect(chip, &QPushButton::clicked, this, [this, text] { runInBackground(sendBrief(text), "Sending the brief"); });
        chipColumn->addWidget(chip, 0, Qt::AlignLeft);
    }
    intro->addWidget(chips);
    transcriptLayout_->addWidget(introBlock_);
    history_ = new AiTranscriptHistory(transcriptContent_);
    QSizePolicy historyPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    historyPolicy.setHeightForWidth(true);
    history_->setSizePolicy(historyPolicy);
    transcriptLayout_->addWidget(history_);

    // The same bubble is reused for each reply. Its label is found by the name makeBubble() gives
    // it, and the lookup result is used unchecked, so that name must be changed in both places
    // together.
    streamingBubble_ = makeBubble({QStringLiteral("assistant"), QStringLiteral("…")});
    streamingLabel_ = streamingBubble_->findChild<QLabel*>(QStringLiteral("ai-bubble-text"));
    // A reply still arriving is not for selecting; plain text lays out far faster as it grows.
    streamingLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
    streamingBubble_->setObjectName(QStringLiteral("ai-streaming-bubble"));
    transcriptLayout_->addWidget(streamingBubble_);
    streamingBubble_->hide();

    // A reply on its way can be stopped: a server that went silent would otherwise hold the chat.
    replyActions_ = new QWidget(transcriptContent_);
    auto* actions = new QHBoxLayout(replyActions_);
    actions->setContentsMargins(34, 0, 0, 0);
    replyCancel_ = aiPanelButton(QStringLiteral("Cancel"), replyActions_);
    replyCancel_->setObjectName(QStringLiteral("ai-reply-cancel"));
    connect(replyCancel_, &QPushButton::clicked, this, [this] { cancelReply(); });
    actions->addWidget(replyCancel_);
    actions->addStretch(1);
    transcriptLayout_->addWidget(replyActions_);
    replyActions_->hide();

    // A reply that failed says why where the reply would have been, with its retry.
    replyFailureRow_ = new QFrame(transcriptContent_);
    replyFailureRow_->setObjectName(QStringLiteral("ai-reply-failure"));
    // The selector names this one frame so that the background and border do not spread to the
    // text and button inside it, as a bare property list would.
    replyFailureRow_->setStyleSheet(QStringLiteral("#ai-reply-failure { background: %1; border: 1px solid %2; border-radius: %3px; }")
                                        .arg(themeCss(kThemeCardRgb), themeCss(kThemeDividerRgb))
                                        .arg(kThemeRadiusCard));
    auto* failure = new QVBoxLayout(replyFailureRow_);
    failure->setContentsMargins(10, 8, 10, 8);
    failure->setSpacing(kThemeSpacingSmall);
    replyFailureText_ = themeLabel(QString(), kThemeFontBody, QFont::Normal, kThemeText, replyFailureRow_);
    replyFailureText_->setObjectName(QStringLiteral("ai-reply-failure-text"));
    replyFailureText_->setWordWrap(true);
    failure->addWidget(replyFailureText_);
    replyRetry_ = aiPanelButton(QStringLiteral("Retry"), replyFailureRow_);
    replyRetry_->setObjectName(QStringLiteral("ai-reply-retry"));
    connect(replyRetry_, &QPushButton::clicked, this, [this] { runInBackground(retryReply(), "Asking the music assistant again"); });
    failure->addWidget(replyRetry_, 0, Qt::AlignLeft);
    transcriptLayout_->addWidget(replyFailureRow_);
    replyFailureRow_->hide();
    // Single-shot: each failure that deserves an automatic retry starts it anew from
    // showReplyFailure() with its own delay. It is stopped when a retry or a new reply begins and
    // when the failure is cleared.
    replyRetryTimer_ = new QTimer(this);
    replyRetryTimer_->setSingleShot(true);
    connect(replyRetryTimer_, &QTimer::timeout, this,
            [this] { runInBackground(retryReply(), "Asking the music assistant again once its server is back"); });

    auto* cards = new QWidget(transcriptContent_);
    // Holds the brief card or the generated track's card, which syncChatCards() swaps. It lies
    // below the messages, so the card follows the latest reply.
    cardSlot_ = new QVBoxLayout(cards);
    cardSlot_->setContentsMargins(0, 4, 0, 0);
    transcriptLayout_->addWidget(cards);
    transcriptLayout_->addStretch(1);
    transcriptScroll_->setWidget(transcriptContent_);
    layout->addWidget(transcriptScroll_, 1);

    auto* composerRow = new QWidget(page);
    auto* row = new QHBoxLayout(composerRow);
    row->setContentsMargins(12, 8, 12, 12);
    row->setSpacing(kThemeSpacing);
    composer_ = new QLineEdit(composerRow);
    composer_->setObjectName(QStringLiteral("ai-composer"));
    composer_->setFont(designFont(kThemeFontBodyLarge));
    composer_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                            " border-radius: %4px; padding: 8px 10px; } QLineEdit:disabled { color: %5; }")
                                 .arg(themeCss(kThemeFieldWellRgb), themeCss(kThemeTextRgb), themeCss(kThemeDividerRgb))
                                 .arg(kThemeRadiusControl)
                                 .arg(themeCss(kThemeSmallTextRgb)));
    // Return and the send button both end in sendBrief(), which ignores blank text and a reply
    // still in progress. It takes the text by value, so clearing the composer there does not
    // affect the message.
    connect(composer_, &QLineEdit::returnPressed, this, [this] { runInBackground(sendBrief(composer_->text()), "Sending the brief"); });
    row->addWidget(composer_, 1);
    send_ = new AiComposerSendButton(composerRow);
    send_->setObjectName(QStringLiteral("ai-send"));
    connect(send_, &QAbstractButton::clicked, this, [this] {
        if (!streaming_) runInBackground(sendBrief(composer_->text()), "Sending the brief");
    });
    row->addWidget(send_);
    layout->addWidget(composerRow);
    return page;
}

// Builds one transcript row: user messages sit on the right without an avatar, and a message with
// any other role is drawn as the assistant's, on the left. The row starts as a child of
// transcriptContent_, which must exist first; history rows are reparented later.
QWidget* AiAudioPanel::makeBubble(const AiBriefMessage& message) {
    const bool user = message.role == QLatin1String("user");
    auto* row = new QWidget(transcriptContent_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kThemeSpacing);
    auto* bubble = new QLabel(row);
    // Set before the text so that message content that looks like markup is shown literally.
    // QLabel would otherwise guess the format and could render it as rich text.
    bubble->setTextFormat(Qt::PlainText);
    bubble->setText(message.content);
    bubble->setObjectName(QStringLiteral("ai-bubble-text"));
    bubble->setWordWrap(true);
    bubble->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bubble->setFont(designFont(kThemeFontBodyLarge));
    bubble->setMaximumWidth(232);
    bubble->setStyleSheet(user ? QStringLiteral("QLabel { background: %1; color: %2; border-radius: %3px; padding: 8px 10px; }")
                                     .arg(themeCss(kThemeUserBubbleRgb), themeCss(kThemeTextRgb)).arg(kThemeRadiusCard)
                               : QStringLiteral("QLabel { background: %1; color: %2; border-radius: %3px; padding: 8px 10px; }")
                                     .arg(themeCss(kThemeSegmentSelectedRgb), themeCss(kThemeTextRgb)).arg(kThemeRadiusCard));
    if (user) {
        layout->addStretch(1);
        layout->addWidget(bubble);
    } else {
        auto* avatar = new QLabel(row);
        avatar->setFixedSize(26, 26);
        // The pixmap is allocated in device pixels, so 26 x 26 becomes 52 x 52 at a ratio of 2.
        // Setting the ratio on it lets the painting below keep using the 26 px logical
        // coordinates.
        QPixmap face(QSize(26, 26) * devicePixelRatioF());
        face.setDevicePixelRatio(devicePixelRatioF());
        face.fill(Qt::transparent);
        {
            // The enclosing braces end the painter before the pixmap is handed to the label; a
            // pixmap should not be copied while a painter is still active on it.
            QPainter p(&face);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(kThemeSegmentSelected);
            p.drawEllipse(QRectF(0, 0, 26, 26));
            paintAiSparkle(p, QRectF(6, 6, 14, 14), kThemeAccent);
        }
        avatar->setPixmap(face);
        layout->addWidget(avatar, 0, Qt::AlignTop);
        layout->addWidget(bubble);
        layout->addStretch(1);
    }
    return row;
}

// ---- Rebuilding

void AiAudioPanel::rebuild() {
    // The one place where state becomes visible: callers change members first and then call this.
    // It is cheap to repeat, because the sync functions compare with what is already shown and
    // replace widgets only where something differs.
    if (!ai_) return;
    const auto& library = ai_->library();
    tabs_->setLabel(0, library.empty() ? QStringLiteral("Library") : QStringLiteral("Library · %1").arg(library.size()));
    tabs_->setSelectedIndex(showLibrary_ ? 0 : 1);
    // The order of these tests sets the priority: being signed out hides everything else, and work
    // on a track covers both tabs. Choosing the library during generation therefore takes effect
    // only when the progress page goes away.
    if (!ai_->isSignedIn()) body_ = Body::signIn;
    else if (ai_->generating() || preparing_) body_ = Body::progress;
    else if (showLibrary_) body_ = Body::library;
    else body_ = Body::chat;
    progressTitle_->setText(preparing_ ? QStringLiteral("Reading your brief…") : QStringLiteral("Composing your track…"));
    pages_->setCurrentWidget(body_ == Body::signIn     ? signInPage_
                             : body_ == Body::progress ? progressPage_
                             : body_ == Body::library  ? libraryPage_
                                                       : chatPage_);
    // All parts are synchronised even when their page is hidden, so switching pages needs no
    // further update. Streaming disables the composer here; a shown card only mutes the send
    // button.
    syncLibrary();
    syncTranscript();
    syncChatCards();
    syncPreviewRows();
    composer_->setPlaceholderText(composerHint());
    composer_->setEnabled(!streaming_);
    send_->setBusy(streaming_);
    send_->setMuted(streaming_ || briefCardShown() || generatedTrack_.has_value());
}

QString AiAudioPanel::composerHint() const {
    if (messages_.empty()) return QStringLiteral("Describe your track…");
    if (briefCardShown() || generatedTrack_) return QStringLiteral("Add a detail to tweak it…");
    return QStringLiteral("Reply…");
}

// The card depends on the last message being the assistant's, not on briefResult_, so it appears
// as soon as a reply ends and gains its chips later. An error text added by addAssistantMessage()
// counts as well, which brings Generate back after a failed attempt, unless an earlier track is
// still being shown.
bool AiAudioPanel::briefCardShown() const {
    return !generatedTrack_ && !messages_.empty() && !streaming_ && messages_.back().role == QLatin1String("assistant");
}

void AiAudioPanel::syncLibrary() {
    const auto& library = ai_->library();
    libraryEmpty_->setVisible(library.empty());
    // The list's parent is the scroll area's viewport and the viewport's parent is the scroll area
    // itself. The visibility is set before the comparison below, since an empty library equals the
    // initial shownLibrary_ and returns there.
    libraryList_->parentWidget()->parentWidget()->setVisible(!library.empty());
    if (library == shownLibrary_) return;
    shownLibrary_ = library;
    // Any difference, even one changed title, replaces all the cards. Deletion is deferred because
    // the change may stem from a card's own menu or button, whose handler must be able to finish.
    for (AiTrackCard* card : libraryCards_) card->deleteLater();
    libraryCards_.clear();
    for (const AiMedia& media : library) {
        auto* card = new AiTrackCard(*this, media, false, libraryList_);
        // Inserting before the trailing stretch keeps the library's order: with only the stretch
        // present count() is 1 and the first card goes to index 0, the next to index 1.
        libraryLayout_->insertWidget(libraryLayout_->count() - 1, card);
        libraryCards_.push_back(card);
    }
}

// Returns null when no card has this id. The pointer is good only until the library next changes,
// as syncLibrary() then replaces the cards.
AiTrackCard* AiAudioPanel::libraryCard(const QString& id) const {
    for (AiTrackCard* card : libraryCards_)
        if (card->track().id == id) return card;
    return nullptr;
}

void AiAudioPanel::syncTranscript() {
    introBlock_->setVisible(messages_.empty());
    history_->setVisible(!messages_.empty());
    // Checks whether the shown messages are a prefix of the current ones. With a and b shown and
    // a, b, c current, only c gets a new bubble; when a message was removed or replaced, as after
    // a cancelled reply, the whole history is rebuilt.
    bool same = shownMessages_.size() <= messages_.size();
    for (std::size_t i = 0; same && i < shownMessages_.size(); ++i) same = shownMessages_[i] == messages_[i];
    auto* history = static_cast<AiTranscriptHistory*>(history_);
    if (!same) {
        history->clear();
        bubbles_.clear();
        shownMessages_.clear();
    }
    for (std::size_t i = shownMessages_.size(); i < messages_.size(); ++i) {
        QWidget* bubble = makeBubble(messages_[i]);
        history->append(bubble);
        bubbles_.push_back(bubble);
        shownMessages_.push_back(messages_[i]);
    }
    // The live bubble and Cancel follow streaming_ alone. A failure waits until streaming is over,
    // so a retry hides the old message while it runs.
    streamingBubble_->setVisible(streaming_);
    streamingLabel_->setText(streamingReply_.isEmpty() ? QStringLiteral("…") : streamingReply_);
    replyActions_->setVisible(streaming_);
    replyFailureRow_->setVisible(replyFailure_.has_value() && !streaming_);
    if (replyFailure_) replyFailureText_->setText(*replyFailure_);
}

// Keeps at most one current card, and a generated track takes precedence over the brief. The
// pointer of a replaced card is cleared or overwritten straight away, while the widget itself goes
// with deleteLater(), as its own button may have set off this call.
void AiAudioPanel::syncChatCards() {
    const bool wantBrief = briefCardShown();
    if (generatedTrack_) {
        if (briefCard_) {
            briefCard_->deleteLater();
            briefCard_ = nullptr;
        }
        // Renamed or shared in the library since it was made: the card shows it as it stands.
        if (ai_) generatedTrack_ = ai_->latest(*generatedTrack_);
        // A different id means another take and gets a new card. The same id with changed data
        // only updates the existing card.
        if (!generatedCard_ || generatedCard_->track().id != generatedTrack_->id) {
            if (generatedCard_) generatedCard_->deleteLater();
            generatedCard_ = new AiTrackCard(*this, *generatedTrack_, true, transcriptContent_);
            cardSlot_->addWidget(generatedCard_);
        } else if (generatedCard_->track() != *generatedTrack_) {
            generatedCard_->setTrack(*generatedTrack_);
        }
        return;
    }
    // Reached when generatedTrack_ has been reset, either by a new message in streamReply() or by
    // startOver().
    if (generatedCard_) {
        generatedCard_->deleteLater();
        generatedCard_ = nullptr;
    }
    if (!wantBrief) {
        if (briefCard_) {
            briefCard_->deleteLater();
            briefCard_ = nullptr;
        }
        return;
    }
    // Compares the brief the card was built from with the present one. When finalizeBrief()
    // delivers its result the two differ, and the card is rebuilt with chips.
    if (briefCard_ && shownBrief_ == briefResult_) {
        // Only the model choice may have changed.
        for (QPushButton* option : briefCard_->findChildren<QPushButton*>())
            if (option->property("aiModel").isValid()) option->setChecked(option->property("aiModel").toString() == selectedModel_);
        return;
    }
    if (briefCard_) briefCard_->deleteLater();
    shownBrief_ = briefResult_;
    briefCard_ = makeBriefCard();
    cardSlot_->addWidget(briefCard_);
}

QWidget* AiAudioPanel::makeBriefCard() {
    auto* card = new QFrame(transcriptContent_);
    card->setObjectName(QStringLiteral("ai-brief-card"));
    card->setStyleSheet(QStringLiteral("#ai-brief-card { background: %1; border: 1px solid %2; border-radius: %3px; }")
                            .arg(themeCss(kThemeCardRgb), themeCss(kThemeDividerRgb)).arg(kThemeRadiusCard));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    // While the brief is still being worked out, or when that failed, the card leaves out the
    // chips but still offers the models and Generate; generate() asks for the brief itself in that
    // case.
    if (briefResult_) {
        auto* chips = new QHBoxLayout();
        chips->setSpacing(kThemeSpacingSmall);
        const auto chip = [card](const QString& text, bool accented) {
            auto* label = themeLabel(text, kThemeFontSmall, QFont::DemiBold, accented ? kThemeAccent : kThemeText, card, ThemeLabelWrap::oneLine);
            label->setObjectName(QStringLiteral("ai-brief-chip"));
            label->setMinimumWidth(1);  // long chips give way rather than widen the transcript
            label->setStyleSheet(accented ? QStringLiteral("QLabel { background: %1; border-radius: 9px; padding: 3px 8px; }")
                                                .arg(themeCss(kThemeAccentChipRgb))
                                          : QStringLiteral("QLabel { background: %1; border-radius: 9px; padding: 3px 8px; }")
                                                .arg(themeCss(kThemeDividerRgb)));
            return label;
        };
        if (const auto mood = briefResult_->briefText("mood")) chips->addWidget(chip(*mood, true));
        if (const auto genre = briefResult_->briefText("genre")) chips->addWidget(chip(*genre, false));
        chips->addWidget(chip(briefResult_->hasVocals ? QStringLiteral("Vocals") : QStringLiteral("Instrumental"), false));
        chips->addStretch(1);
        layout->addLayout(chips);
    }
    auto* models = new QHBoxLayout();
    models->setSpacing(kThemeSpacingSmall);
    for (const auto& [id, label] : {std::pair{kAiClipModel, "Clip · 30s"}, std::pair{kAiSongModel, "Full song"}}) {
        auto* option = aiPanelButton(QString::fromUtf8(label), card);
        option->setCheckable(true);
        // syncChatCards() uses this property to tell the model options from other buttons and to
        // match them against selectedModel_.
        option->setProperty("aiModel", QString::fromLatin1(id));
        option->setObjectName(id == kAiClipModel ? QStringLiteral("ai-model-clip") : QStringLiteral("ai-model-song"));
        option->setChecked(selectedModel_ == QLatin1String(id));
        const QString model = QString::fromLatin1(id);
        // A click on a checkable button toggles it, so clicking the chosen model again would clear
        // its mark. selectModel() runs rebuild(), which sets the checks from selectedModel_ and
        // leaves exactly the chosen one marked.
        connect(option, &QPushButton::clicked, this, [this, model] { selectModel(model); });
        models->addWidget(option, 1);
    }
    layout->addLayout(models);
    auto* generateButton = new AiGradientButton(QStringLiteral("Generate"), [this] { runInBackground(generate(), "Making a track"); }, card);
    generateButton->setObjectName(QStringLiteral("ai-generate"));
    layout->addWidget(generateButton);
    return card;
}

// Runs on each position and duration report from the player. The track just generated can also be
// in the library; both cards then show the same playback, because they compare by track id.
void AiAudioPanel::syncPreviewRows() {
    for (AiTrackCard* card : libraryCards_) card->syncPreview();
    if (generatedCard_) generatedCard_->syncPreview();
}

// Deferred to the next turn of the event loop, because the scroll bar's maximum does not yet
// include a bubble that was only just added or grown.
void AiAudioPanel::scrollToEnd() {
    QPointer<QScrollArea> scroll(transcriptScroll_);
    QTimer::singleShot(0, this, [scroll] {
        if (scroll) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    });
}

// ---- Tabs and model

void AiAudioPanel::setShowLibrary(bool show) {
    showLibrary_ = show;
    rebuild();
}

void AiAudioPanel::selectModel(const QString& model) {
    selectedModel_ = model;
    // Marks the model as the user's own choice, so a brief that arrives later does not put its
    // suggestion in its place. startOver() lifts this again.
    modelChosenByUser_ = true;
    rebuild();
}

// ---- Chat

void AiAudioPanel::appendStreamedPiece(const QString& piece) {
    // Updates just the one label instead of calling rebuild(), since pieces can come in quick
    // succession. An empty text keeps the "…" so the bubble does not collapse.
    streamingReply_ += piece;
    streamingLabel_->setText(streamingReply_.isEmpty() ? QStringLiteral("…") : streamingReply_);
    scrollToEnd();
}

// Puts the panel into a given conversation state without contacting the assistant. It creates no
// replyLifetime_, so by itself it gives cancelReply() nothing to stop.
void AiAudioPanel::setConversationForTesting(std::vector<AiBriefMessage> messages, bool streaming) {
    messages_ = std::move(messages);
    streaming_ = streaming;
    streamingReply_.clear();
    rebuild();
}

// Accepts a message only when there is text after trimming and no reply is under way. The message
// is stored in messages_ before streamReply() starts, because that passes the whole conversation
// on.
QCoro::Task<void> AiAudioPanel::sendBrief(QString text) {
    const QString message = text.trimmed();
    if (message.isEmpty() || streaming_ || !ai_) co_return;
    if (messages_.empty()) track(QStringLiteral("ai_brief_started"));
    // A message written after a failed reply stands in for the one that went unanswered.
    if (replyFailure_ && !messages_.empty() && messages_.back().role == QLatin1String("user")) messages_.pop_back();
    clearReplyFailure();
    messages_.push_back({QStringLiteral("user"), message});
    composer_->clear();
    QCoro::Task<void> replying = streamReply();
    co_await replying;
}

bool AiAudioPanel::replyRetryScheduled() const { return replyRetryTimer_ && replyRetryTimer_->isActive(); }

QCoro::Task<void> AiAudioPanel::retryReply() {
    // Stopped first, so that pressing Retry does not leave an automatic retry pending as well. The
    // conversation is sent again unchanged, which requires that the user's message is still its
    // last entry.
    replyRetryTimer_->stop();
    if (streaming_ || !ai_ || !replyFailure_ || messages_.empty() || messages_.back().role != QLatin1String("user")) co_return;
    QCoro::Task<void> replying = streamReply();
    co_await replying;
}

void AiAudioPanel::cancelReply() {
    // Deleting the lifetime object is itself the signal: streamReply() sees its guarded pointer
    // become null and takes the cancelled path. The member is set to null before the object is
    // destroyed, so code that runs during the deletion does not meet a dangling pointer.
    if (!streaming_ || !replyLifetime_) return;
    // The stream ends at once when its lifetime goes, whether or not a byte is on its way.
    delete std::exchange(replyLifetime_, nullptr);
}

// Removes the message and the pending retry together, as neither makes sense alone.
// nextRetryDelay_ is left as it is, so the waits keep growing if the next message finds the server
// still out of reach.
void AiAudioPanel::clearReplyFailure() {
    replyFailure_.reset();
    replyRetryTimer_->stop();
}

// Expects a non-null exception. It rethrows it to learn its type: only a socket-level transport
// failure is retried automatically, while others wait for the user and reset the delay to start
// afresh.
void AiAudioPanel::showReplyFailure(const std::exception_ptr& failure) {
    replyFailure_ = aiErrorText(failure);
    bool unreachable = false;
    try {
        std::rethrow_exception(failure);
    } catch (const HttpTransportFailure& transport) {
        unreachable = transport.kind() == HttpTransportFailure::Kind::socket;
    } catch (...) {
    }
    if (!unreachable) {
        nextRetryDelay_ = std::chrono::milliseconds(0);
        return;
    }
    // The server out of reach: the reply is asked for again by itself, less often the longer it stays away.
    using std::chrono::milliseconds;
    const milliseconds first = services_.firstRetryDelay.count() > 0 ? services_.firstRetryDelay : milliseconds(5'000);
    const milliseconds most = services_.maxRetryDelay.count() > 0 ? services_.maxRetryDelay : milliseconds(60'000);
    // Zero means that no wait has happened yet. With the defaults the waits are 5, 10, 20 and 40 s
    // and then 60 s each time, because the doubled 80 s is cut to the maximum.
    nextRetryDelay_ = nextRetryDelay_.count() == 0 ? first : std::min(nextRetryDelay_ * 2, most);
    replyRetryTimer_->start(nextRetryDelay_);
}

// Sends the conversation and collects the answer piece by piece. It ends in one of three ways:
// cancelled, failed, or finished with the reply added to messages_. Callers must ensure that no
// other reply is running and that the user's message is already in place.
QCoro::Task<void> AiAudioPanel::streamReply() {
    streaming_ = true;
    streamingReply_.clear();
    // The earlier brief and track no longer fit the conversation once there is a new message.
    // Dropping them also makes rebuild() remove their card.
    briefResult_.reset();
    generatedTrack_.reset();
    replyFailure_.reset();
    replyRetryTimer_->stop();
    delete replyLifetime_;
    // One object per reply, a child of the panel, so the panel's destruction ends the stream too.
    // The guarded pointer turns null when the object is deleted, whoever deletes it.
    replyLifetime_ = new QObject(this);
    QPointer<QObject> lifetime(replyLifetime_);
    rebuild();
    scrollToEnd();

    QPointer<AiAudioPanel> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> streaming = ai_->streamBrief(
            messages_,
            [self](const QString& piece) {
                // Answers false without touching any member once the panel has gone; the capture
                // is a guarded pointer because pieces may still arrive then.
                if (!self) return false;
                self->appendStreamedPiece(piece);
                return true;
            },
            lifetime);
        co_await streaming;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Must be read before the next line, which deletes the object after a normal end and so makes
    // the guarded pointer null as well. Reversed, each finished reply would look cancelled.
    const bool cancelled = lifetime.isNull();
    if (!cancelled && replyLifetime_ == lifetime) delete std::exchange(replyLifetime_, nullptr);
    streaming_ = false;
    // Taken out before streamingReply_ is cleared; the text then moves from the live bubble into a
    // permanent message.
    const QString reply = streamingReply_.trimmed();
    streamingReply_.clear();
    // Checked ahead of failure, because stopping the stream may also surface as an exception and
    // that should not be shown as an error. Whatever part of the reply had arrived is dropped.
    if (cancelled) {
        // Stopped by the user: the unanswered message goes back into the composer to be sent again.
        if (!messages_.empty() && messages_.back().role == QLatin1String("user")) {
            composer_->setText(messages_.back().content);
            messages_.pop_back();
        }
        nextRetryDelay_ = std::chrono::milliseconds(0);
        rebuild();
        co_return;
    }
    if (failure) {
        showReplyFailure(failure);
        rebuild();
        scrollToEnd();
        co_return;
    }
    nextRetryDelay_ = std::chrono::milliseconds(0);
    // An empty reply adds no message, so the user's message stays last and briefCardShown()
    // remains false.
    if (!reply.isEmpty()) messages_.push_back({QStringLiteral("assistant"), reply});
    rebuild();
    scrollToEnd();
    // Not awaited: the brief card is already visible after the rebuild above, and its chips follow
    // when the result arrives.
    runInBackground(finalizeBrief(), "Finishing the music brief");
}

QCoro::Task<void> AiAudioPanel::finalizeBrief() {
    if (messages_.empty() || !ai_) co_return;
    QPointer<AiAudioPanel> self(this);
    try {
        QCoro::Task<AiBriefResult> asking = ai_->finalizeBrief(messages_);
        AiBriefResult result = co_await asking;
        if (!self) co_return;
        briefResult_ = std::move(result);
        // The brief suggests a model, which is adopted only as long as the user has not picked one
        // on the card.
        if (!modelChosenByUser_) selectedModel_ = briefResult_->model;
        rebuild();
    } catch (...) {
        // The brief card shows without chips; generating asks for the brief again.
    }
}

// The text joins messages_ and so becomes part of the conversation sent with the next brief, not
// merely a notice on the screen.
void AiAudioPanel::addAssistantMessage(const QString& text) {
    messages_.push_back({QStringLiteral("assistant"), text});
    rebuild();
    scrollToEnd();
}

// Works in two stages: it gets a brief if none is at hand, then makes the track from it. Failures
// are told as assistant messages in the chat rather than in the message bar, so the user can
// answer or try again there.
QCoro::Task<void> AiAudioPanel::generate() {
    if (!ai_) co_return;
    if (messages_.empty()) {
        addAssistantMessage(QStringLiteral("Tell me what kind of music you want, then I can generate it."));
        co_return;
    }
    // The panel and the AI state can each be destroyed during a wait, so each has its own guard
    // and both are checked after the awaits in the normal path.
    QPointer<AiAudioPanel> self(this);
    QPointer<AiAudioState> ai(ai_);
    // Shows the progress page with "Reading your brief…" while the brief is settled. Every way out
    // with the panel still alive must reset it, or rebuild() would stay on that page.
    preparing_ = true;
    rebuild();
    std::optional<AiMedia> track;
    try {
        AiBriefResult brief;
        if (briefResult_) {
            brief = *briefResult_;
        } else {
            QCoro::Task<AiBriefResult> asking = ai->finalizeBrief(messages_);
            brief = co_await asking;
        }
        if (!self || !ai) co_return;
        // From here on generating() decides whether the progress page is shown, and the title
        // changes to "Composing your track…".
        preparing_ = false;
        rebuild();
        QCoro::Task<std::optional<AiMedia>> generating =
            ai->generate(brief.brief, brief.hasVocals, selectedModel_, brief.prompt, brief.title);
        track = co_await generating;
        if (!self || !ai) co_return;
        // A missing track is a failure reported without an exception. The chat then tells three
        // cases apart: the server out of reach, some other error, and a rejected prompt, for which
        // the text from ai is preferred if there is one.
        if (!track) {
            const bool rejected = ai->contentRejected();
            this->track(QStringLiteral("ai_music_generation_failed"),
                        {{QStringLiteral("reason"), rejected ? QStringLiteral("rejected") : QStringLiteral("error")},
                         {QStringLiteral("model"), selectedModel_}});
            if (!rejected && ai->error() == serverUnreachableText())
                addAssistantMessage(serverUnreachableText());
            else if (!rejected)
                addAssistantMessage(QStringLiteral("I couldn't generate that one — something went wrong on our end. Want to try again?"));
            else
                addAssistantMessage(ai->error().value_or(
                    QStringLiteral("I couldn't use that prompt — try rephrasing it without artist names or explicit content.")));
            co_return;
        }
        this->track(QStringLiteral("ai_music_generated"),
                    {{QStringLiteral("model"), selectedModel_}, {QStringLiteral("has_vocals"), brief.hasVocals}});
        generatedTrack_ = track;
        // With the brief gone, "Generate another take" on the new card calls finalizeBrief() again
        // for the same conversation instead of reusing the old result.
        briefResult_.reset();
        rebuild();
        scrollToEnd();
    } catch (...) {
        // The panel may have been destroyed before the exception arrived, so this check has to
        // come before any member is used.
        if (!self) co_return;
        preparing_ = false;
        this->track(QStringLiteral("ai_music_generation_failed"),
                    {{QStringLiteral("reason"), QStringLiteral("error")}, {QStringLiteral("model"), selectedModel_}});
        bool unreachable = false;
        try {
            // Rethrows the exception being handled inside a nested try, which sorts it by type
            // without a separate outer handler for each. Only socket failures get the message
            // about the server being out of reach.
            throw;
        } catch (const HttpTransportFailure& transport) {
            unreachable = transport.kind() == HttpTransportFailure::Kind::socket;
        } catch (...) {
        }
        addAssistantMessage(unreachable ? serverUnreachableText()
                                        : QStringLiteral("I couldn't generate that one — something went wrong. Want to try again?"));
    }
}

// cancelReply() comes first because the cancelled stream may put the unanswered message back into
// the composer, which is cleared further down. Should the stream end only later, it finds
// messages_ empty and restores nothing. selectedModel_ is kept, but the next brief may change it
// again.
void AiAudioPanel::startOver() {
    cancelReply();
    clearReplyFailure();
    messages_.clear();
    briefResult_.reset();
    generatedTrack_.reset();
    streamingReply_.clear();
    modelChosenByUser_ = false;
    composer_->clear();
    rebuild();
}

// ---- Preview

AiPreviewPlayer* AiAudioPanel::player() {
    // Created on first use and then kept, so the signals are connected once. services_.makePlayer
    // can supply another player; without it the mpv-based one is used.
    if (player_) return player_.get();
    player_ = services_.makePlayer ? services_.makePlayer() : std::make_unique<MpvAiPreviewPlayer>();
    connect(player_.get(), &AiPreviewPlayer::positionChanged, this, [this](int64_t ms) {
        positionMs_ = ms;
        syncPreviewRows();
    });
    connect(player_.get(), &AiPreviewPlayer::durationChanged, this, [this](int64_t ms) {
        durationMs_ = ms;
        syncPreviewRows();
    });
    connect(player_.get(), &AiPreviewPlayer::completed, this, [this](bool ended) {
        // Only a track that reached its end clears the playing row; a stop for another reason
        // leaves playingId_ to the code that caused it.
        if (!ended) return;
        playingId_.reset();
        positionMs_ = 0;
        syncPreviewRows();
    });
    connect(player_.get(), &AiPreviewPlayer::playbackFailed, this, [this](const QString& message) {
        // When no row counts as playing, a late error from the player is ignored rather than shown
        // for a track the user has already stopped.
        if (!playingId_) return;
        playingId_.reset();
        positionMs_ = 0;
        syncPreviewRows();
        MessageBar::showFailureOn(this, message);
    });
    return player_.get();
}

QCoro::Task<void> AiAudioPanel::togglePreview(AiMedia track) {
    // Pressing the playing track pauses it and forgets it as the current one. The next press
    // therefore goes through openAndPlay() again, with the position shown from 0.
    if (playingId_ == track.id) {
        if (player_) player_->pause();
        playingId_.reset();
        syncPreviewRows();
        co_return;
    }
    if (!ai_) co_return;
    QPointer<AiAudioPanel> self(this);
    try {
        QCoro::Task<QString> fetching = ai_->localFileFor(track);
        const QString path = co_await fetching;
        if (!self) co_return;
        QCoro::Task<void> opening = player()->openAndPlay(path);
        co_await opening;
        if (!self) co_return;
        // Set only after the file has been fetched and opened, so a failure on the way does not
        // show this track as playing. The zeros drop the previous track's times; until a duration
        // is reported, the card uses the track's own length.
        playingId_ = track.id;
        positionMs_ = 0;
        durationMs_ = 0;
        syncPreviewRows();
    } catch (...) {
        if (self) showFailure(std::current_exception());
    }
}

void AiAudioPanel::seek(double positionMs) {
    const auto ms = int64_t(std::llround(positionMs));
    if (player_) player_->seek(ms);
    // Taken over at once, so that the time label follows the slider handle without waiting for the
    // player's next report.
    positionMs_ = ms;
    syncPreviewRows();
}

// ---- Tracks

QCoro::Task<void> AiAudioPanel::addToTimeline(AiMedia track) {
    // Fetches the audio file first and then imports it into the project. The track is a copy, so
    // the card that started this can be replaced while the download runs.
    if (!ai_) co_return;
    QPointer<AiAudioPanel> self(this);
    try {
        QCoro::Task<QString> fetching = ai_->localFileFor(track);
        const QString path = co_await fetching;
        if (!self) co_return;
        // Thrown rather than reported here so that a missing project takes the same route to the
        // message bar as a failed download.
        if (!project_) throw std::runtime_error("Could not add this track to the timeline.");
        // The title as it stands after the download (a rename may have landed meanwhile).
        if (ai_) track = ai_->latest(track);
        QCoro::Task<std::optional<AudioClip>> importing = project_->importAudioFile(path, generatedAiImportOptions(track));
        const std::optional<AudioClip> clip = co_await importing;
        if (!self) co_return;
        // Read once more because the title may have changed during the import, and the message
        // should name the track as it is now called.
        if (ai_) track = ai_->latest(track);
        if (!clip) MessageBar::showFailureOn(this, QStringLiteral("Could not add this track to the timeline."));
        else MessageBar::showOn(this, QStringLiteral("Added \"%1\" to the timeline.").arg(track.title));
    } catch (...) {
        if (self) showFailure(std::current_exception());
    }
}

void AiAudioPanel::copyShareLink(const AiMedia& track) {
    if (!ai_) return;
    const std::optional<QString> url = ai_->shareUrlFor(track);
    // A track without a share link is passed over silently, leaving the clipboard as it was.
    if (!url) return;
    QGuiApplication::clipboard()->setText(*url);
    MessageBar::showOn(this, QStringLiteral("Share link copied."));
}

QCoro::Task<void> AiAudioPanel::toggleShared(AiMedia track) {
    if (!ai_) co_return;
    QPointer<AiAudioPanel> self(this);
    // The target state comes from the copy of the track taken at the click, before any wait.
    // Nothing here updates the card; that happens through syncLibrary() when the library changes.
    const bool shared = !track.isPublic;
    try {
        QCoro::Task<void> changing = ai_->setShared(track.id, shared);
        co_await changing;
        if (!self) co_return;
        this->track(QStringLiteral("ai_media_shared"), {{QStringLiteral("shared"), shared}});
    } catch (...) {
        if (self) showFailure(std::current_exception());
    }
}

namespace {

// The dialog belongs to context. The body handed back is the widget carrying the question's
// layout, and both callers cast that layout to QVBoxLayout, so it must stay one.
QDialog* makeAiTrackDialog(QWidget* context, const QString& name, const QString& title, QWidget** body) {
    auto* dialog = new QDialog(context);
    *body = aiQuestionLayout(dialog, name, title, 360)->parentWidget();
    return dialog;
}

// Returns a row without a parent, which the caller must add to a layout that then owns it. Cancel
// is already wired; the confirm button is left to the caller, since renaming has to read its field
// before the dialog is accepted.
QHBoxLayout* aiDialogActions(QWidget* panel, QDialog* dialog, const QString& confirm, bool danger, QPushButton** confirmButton) {
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = aiPanelButton(QStringLiteral("Cancel"), panel);
    cancel->setObjectName(QStringLiteral("ai-dialog-cancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(cancel);
    auto* ok = aiPanelButton(confirm, panel, true);
    ok->setObjectName(QStringLiteral("ai-dialog-confirm"));
    if (danger)
        ok->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px; padding: 7px 12px; }")
                              .arg(themeCss(kThemeErrorHoverRgb), themeCss(kThemeWhiteRgb)).arg(kThemeRadiusSmall));
    row->addWidget(ok);
    *confirmButton = ok;
    return row;
}

}  // namespace

// Asks for a title, renames the track and then passes the new title on to its clips in the
// project. Cancelling, blank text and an unchanged title all end it without a request.
QCoro::Task<void> AiAudioPanel::rename(AiMedia track) {
    if (!ai_) co_return;
    QPointer<AiAudioPanel> self(this);
    QWidget* panel = nullptr;
    QDialog* dialog = makeAiTrackDialog(this, QStringLiteral("ai-rename-dialog"), QStringLiteral("Rename track"), &panel);
    auto* field = new QLineEdit(track.title, panel);
    field->setObjectName(QStringLiteral("ai-rename-field"));
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: %4px; padding: 6px 8px; }")
                             .arg(themeCss(kThemeFieldWellRgb), themeCss(kThemeTextRgb), themeCss(kThemeBorderRgb)).arg(kThemeRadiusSmall));
    panel->layout()->addWidget(field);
    QPushButton* save = nullptr;
    static_cast<QVBoxLayout*>(panel->layout())->addLayout(aiDialogActions(panel, dialog, QStringLiteral("Save"), false, &save));
    QPointer<QLineEdit> guardedField(field);
    // Shared between the save handler and the answer function, so the text does not depend on the
    // field still existing when the result is read. The handler fills it before accept(), because
    // accepting is what lets the answer be fetched.
    auto answer = std::make_shared<std::optional<QString>>();
    connect(save, &QPushButton::clicked, dialog, [dialog, guardedField, answer] {
        if (guardedField) *answer = guardedField->text().trimmed();
        dialog->accept();
    });
    connect(field, &QLineEdit::returnPressed, save, &QPushButton::click);
    // The wait is set up before the dialog is presented, so its result cannot arrive unobserved. A
    // dialog that was not accepted gives no value.
    QCoro::Task<std::optional<QString>> asking = dialogAnswer<QString>(dialog, [answer](int result) -> std::optional<QString> {
        if (result != QDialog::Accepted) return std::nullopt;
        return *answer;
    });
    presentDialog(dialog, this, true);
    field->setFocus();
    field->selectAll();
    const std::optional<QString> text = co_await asking;
    if (!self || !ai_ || !text || text->isEmpty() || *text == track.title) co_return;
    try {
        // Read before the rename, since afterwards latest() gives the new title and the clip
        // update below needs both.
        const QString formerTitle = ai_->latest(track).title;
        QCoro::Task<void> renaming = ai_->rename(track.id, *text);
        co_await renaming;
        if (!self) co_return;
        // The track's clips on the timeline carry its title too.
        if (ai_ && project_) project_->renameGeneratedAudioClips(track.id, formerTitle, ai_->latest(track).title);
    } catch (...) {
        if (self) showFailure(std::current_exception());
    }
}

QCoro::Task<void> AiAudioPanel::confirmDelete(AiMedia track) {
    if (!ai_) co_return;
    QPointer<AiAudioPanel> self(this);
    QWidget* panel = nullptr;
    QDialog* dialog = makeAiTrackDialog(this, QStringLiteral("ai-delete-dialog"), QStringLiteral("Delete track"), &panel);
    auto* text = themeLabel(QStringLiteral("Delete \"%1\"? This removes it from all your devices.").arg(track.title), kThemeFontBodyLarge,
                              QFont::Normal, kThemeText, panel, ThemeLabelWrap::oneLine);
    text->setWordWrap(true);
    panel->layout()->addWidget(text);
    QPushButton* remove = nullptr;
    static_cast<QVBoxLayout*>(panel->layout())->addLayout(aiDialogActions(panel, dialog, QStringLiteral("Delete"), true, &remove));
    connect(remove, &QPushButton::clicked, dialog, &QDialog::accept);
    QCoro::Task<std::optional<bool>> asking =
        dialogAnswer<bool>(dialog, [](int result) -> std::optional<bool> { return result == QDialog::Accepted; });
    presentDialog(dialog, this, true);
    const std::optional<bool> yes = co_await asking;
    // Continues only on an explicit yes; a rejected dialog answers false and an answer without a
    // value is treated the same way.
    if (!self || !ai_ || !yes || !*yes) co_return;
    try {
        QCoro::Task<void> deleting = ai_->deleteMedia(track.id);
        co_await deleting;
        if (!self) co_return;
        this->track(QStringLiteral("ai_media_deleted"));
    } catch (...) {
        if (self) showFailure(std::current_exception());
    }
}

// ---- Dragging a card

void AiAudioPanel::runCardDrag(AiTrackCard& card, QPoint pointer) {
    // A drag runs its own event loop, during which the library may change and this card may be
    // deleted. The guard lets the last line skip a card that no longer exists.
    QPointer<AiTrackCard> guarded(&card);
    auto* drag = new QDrag(&card);
    drag->setMimeData(AiAudioDragPayload{card.track()}.toMimeData());
    // A small pill with the note and the title follows the pointer.
    const QFont font = designFont(kThemeFontBody, QFont::DemiBold);
    const QFontMetrics metrics(font);
    const QString title = metrics.elidedText(card.track().title, Qt::ElideRight, 180);
    // Left margin 12, icon 14, gap 6, the title and right margin 12. A title 100 px wide gives a
    // pill of 144 px, and since titles are cut at 180 px it stays within about 224. The text is
    // drawn from x = 32, which is 12 + 14 + 6.
    const QSize pillSize(12 + 14 + 6 + metrics.horizontalAdvance(title) + 12, 28);
    const qreal dpr = devicePixelRatioF();
    QPixmap pill(pillSize * dpr);
    pill.setDevicePixelRatio(dpr);
    pill.fill(Qt::transparent);
    {
        QPainter p(&pill);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kThemeSegmentSelected);
        p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(pillSize)), 14, 14);
        p.drawPixmap(QRect(12, 7, 14, 14), shellIcon(QStringLiteral("music_note"), 14, kThemeAccent, dpr));
        p.setPen(kThemeText);
        p.setFont(font);
        p.drawText(QRect(32, 0, pillSize.width() - 32, pillSize.height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    }
    drag->setPixmap(pill);
    drag->setHotSpot(QPoint(0, 0));
    Q_UNUSED(pointer);
    // Dims the card for as long as the drag lasts. Both the injected runner and exec() are
    // expected to return only when it is over, as the dimming is removed right after.
    card.setDragging(true);
    if (aiCardDragRunner()) aiCardDragRunner()(*drag);
    else drag->exec(Qt::CopyAction);
    if (guarded) guarded->setDragging(false);
}

// ---- Track card

AiTrackCard::AiTrackCard(AiAudioPanel& panel, const AiMedia& track, bool generated, QWidget* parent)
    : QFrame(parent), panel_(panel), track_(track), generated_(generated) {
    setObjectName(QStringLiteral("ai-track-") + track.id);
    // The selector uses the card's own object name, so the border and background apply to this
    // frame and not to the labels and buttons inside it.
    setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
                      .arg(objectName(), themeCss(kThemeCardRgb), themeCss(kThemeDividerRgb))
                      .arg(kThemeRadiusCard));
    setCursor(Qt::OpenHandCursor);
    build();
}

// Refreshes only the title, the label line and the preview row, and the object name keeps the old
// id. It is meant for a generated card whose track kept its id; library cards also carry share
// state and a link, and are rebuilt instead.
void AiTrackCard::setTrack(const AiMedia& track) {
    track_ = track;
    title_->setText(track.title);
    labels_->setText(labelLine());
    syncPreview();
}

QString AiTrackCard::labelLine() const {
    QString line = aiModelCardLabel(track_.model) + QStringLiteral(" · ") +
                   (track_.hasVocals ? QStringLiteral("Vocals") : QStringLiteral("Instrumental"));
    // A clip of 30000 ms without vocals reads "Clip · Instrumental · 0:30" in the library. A
    // generated card leaves the length out, and so does a track of unknown length.
    if (!generated_ && track_.durationMs) line += QStringLiteral(" · ") + formatAiTrackDuration(*track_.durationMs);
    return line;
}

// Lays out one card in two variants. A library card has the drag handle, the menu, the share
// button and, if there is one, the link row; a generated card has "Generate another take" and
// "Start over" in their place.
void AiTrackCard::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 10, 12);
    column->setSpacing(kThemeSpacing);

    auto* top = new QHBoxLayout();
    top->setSpacing(kThemeSpacingSmall);
    if (!generated_) {
        auto* handle = new QLabel(this);
        handle->setPixmap(shellIcon(QStringLiteral("drag_indicator"), 16, kThemeSmallText, devicePixelRatioF()));
        top->addWidget(handle, 0, Qt::AlignTop);
    }
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    title_ = themeLabel(track_.title, kThemeFontBodyLarge, QFont::Bold, kThemeText, this, ThemeLabelWrap::oneLine);
    title_->setObjectName(QStringLiteral("ai-card-title"));
    title_->setMinimumWidth(0);
    // The ignored width keeps a long title from setting the card's width; it gets whatever space
    // the row has left.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(title_);
    labels_ = themeLabel(labelLine(), kThemeFontSmall, QFont::Normal, kThemeSmallText, this, ThemeLabelWrap::oneLine);
    labels_->setObjectName(QStringLiteral("ai-card-labels"));
    titles->addWidget(labels_);
    top->addLayout(titles, 1);
    if (!generated_) {
        auto* more = aiIconButton(QStringLiteral("more_vert"), kThemeSmallText, this);
        more->setObjectName(QStringLiteral("ai-card-more"));
        auto* menu = new QMenu(more);
        QAction* renameAction = menu->addAction(QStringLiteral("Rename"));
        QAction* deleteAction = menu->addAction(QStringLiteral("Delete"));
        menu->setStyleSheet(QStringLiteral("QMenu::item:last { color: %1; }").arg(themeCss(kThemeErrorTextRgb)));
        // The handlers read track_ at the moment of the click and the panel's coroutines take it
        // by value. They thus work with current data and go on correctly when the card is replaced
        // meanwhile.
        connect(renameAction, &QAction::triggered, this, [this] { runInBackground(panel_.rename(track_), "Renaming a track"); });
        connect(deleteAction, &QAction::triggered, this, [this] { runInBackground(panel_.confirmDelete(track_), "Deleting a track"); });
        more->setMenu(menu);
        more->setPopupMode(QToolButton::InstantPopup);
        top->addWidget(more, 0, Qt::AlignTop);
    }
    column->addLayout(top);

    auto* preview = new QHBoxLayout();
    preview->setSpacing(kThemeSpacing);
    play_ = new AiPreviewPlayButton(this);
    play_->setObjectName(QStringLiteral("ai-card-play"));
    connect(play_, &QAbstractButton::clicked, this, [this] { runInBackground(panel_.togglePreview(track_), "Playing a track"); });
    preview->addWidget(play_);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("ai-card-slider"));
    // sliderMoved is sent only while the user drags the handle, so positions set by syncPreview()
    // do not come back as seek requests.
    connect(slider_, &QSlider::sliderMoved, this, [this](int value) { panel_.seek(value); });
    preview->addWidget(slider_, 1);
    // Stands in for the slider with the same stretch, so the row keeps its shape while the track
    // is not playing or its length is unknown.
    bar_ = new QFrame(this);
    bar_->setFixedHeight(3);
    bar_->setStyleSheet(QStringLiteral("background: %1; border-radius: 1px;").arg(themeCss(kThemeDividerRgb)));
    preview->addWidget(bar_, 1);
    time_ = themeLabel(QString(), kThemeFontSmall, QFont::Normal, kThemeSmallText, this, ThemeLabelWrap::oneLine);
    time_->setObjectName(QStringLiteral("ai-card-time"));
    preview->addWidget(time_);
    column->addLayout(preview);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(kThemeSpacing);
    auto* add = aiPanelButton(QStringLiteral("Add to timeline"), this, true);
    add->setObjectName(QStringLiteral("ai-card-add"));
    connect(add, &QPushButton::clicked, this, [this] { runInBackground(panel_.addToTimeline(track_), "Adding a track to the timeline"); });
    actions->addWidget(add, 1);
    if (generated_) {
        auto* again = aiIconButton(QStringLiteral("restart"), kThemeText, this);
        again->setObjectName(QStringLiteral("ai-card-again"));
        again->setToolTip(QStringLiteral("Generate another take"));
        again->setFixedSize(32, 32);
        connect(again, &QToolButton::clicked, this, [this] { runInBackground(panel_.generate(), "Making a track"); });
        actions->addWidget(again);
    } else {
        // Read once during building: the text, colour and icon do not follow later changes. A
        // changed share state reaches the screen because syncLibrary() makes new cards.
        const bool shared = track_.isPublic;
        auto* share = new QToolButton(this);
        share->setObjectName(QStringLiteral("ai-card-share"));
        share->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        share->setAutoRaise(true);
        share->setText(shared ? QStringLiteral("Shared") : QStringLiteral("Share"));
        const QColor color = shared ? kThemeSuccessText : kThemeSmallText;
        share->setIcon(QIcon(shellIcon(shared ? QStringLiteral("public") : QStringLiteral("public_off"), 14, color, devicePixelRatioF())));
        share->setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(color.name()));
        connect(share, &QToolButton::clicked, this, [this] { runInBackground(panel_.toggleShared(track_), "Sharing a track"); });
        actions->addWidget(share);
    }
    column->addLayout(actions);
    if (generated_) {
        auto* startOver = new QPushButton(QStringLiteral("Start over"), this);
        startOver->setObjectName(QStringLiteral("ai-start-over"));
        startOver->setFlat(true);
        startOver->setCursor(Qt::PointingHandCursor);
        startOver->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 2px; }").arg(themeCss(kThemeMutedRgb)));
        connect(startOver, &QPushButton::clicked, this, [this] { panel_.startOver(); });
        column->addWidget(startOver, 0, Qt::AlignLeft);
    }

    if (!generated_ && panel_.ai_) {
        if (const std::optional<QString> url = panel_.ai_->shareUrlFor(track_)) {
            auto* link = new QHBoxLayout();
            link->setSpacing(kThemeSpacingSmall);
            auto* icon = new QLabel(this);
            icon->setPixmap(shellIcon(QStringLiteral("link"), 14, kThemeSmallText, devicePixelRatioF()));
            link->addWidget(icon);
            QString shown = *url;
            if (shown.startsWith(QLatin1String("https://"))) shown.remove(0, 8);
            auto* address = themeLabel(shown, kThemeFontSmall, QFont::Normal, kThemeText, this, ThemeLabelWrap::oneLine);
            address->setObjectName(QStringLiteral("ai-card-link"));
            address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            link->addWidget(address, 1);
            auto* copy = new QPushButton(QStringLiteral("Copy"), this);
            copy->setObjectName(QStringLiteral("ai-card-copy"));
            copy->setFlat(true);
            copy->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; }").arg(themeCss(kThemeAccentRgb)));
            connect(copy, &QPushButton::clicked, this, [this] { panel_.copyShareLink(track_); });
            link->addWidget(copy);
            column->addLayout(link);
        }
    }
    syncPreview();
}

bool AiTrackCard::showsPause() const { return panel_.playingId_ == track_.id; }

namespace {

// The reported length belongs to the track in the player, so it counts only for the playing card
// and only once it is above zero. Playing with 0 reported and a track length of 30000 gives 30000;
// with neither known the result is 0.
int64_t aiCardLengthMs(bool playing, int64_t reportedMs, const AiMedia& track) {
    if (playing && reportedMs >= 1) return reportedMs;
    return track.durationMs.value_or(0);
}

}  // namespace

// Seeking needs a running track and a known length; otherwise the plain bar is shown.
bool AiTrackCard::showsSlider() const {
    const bool playing = showsPause();
    return playing && aiCardLengthMs(playing, panel_.durationMs_, track_) > 0;
}

// At 5000 ms of 30000 a playing card shows "0:05 / 0:30", or "0:05 / --:--" while the length is
// unknown. When it is not playing it shows the length alone, or nothing if the track has none.
std::optional<QString> AiTrackCard::timeLabel() const {
    const bool playing = showsPause();
    if (playing) {
        const int64_t length = aiCardLengthMs(true, panel_.durationMs_, track_);
        return formatAiTrackDuration(panel_.positionMs_) + QStringLiteral(" / ") +
               (length == 0 ? QStringLiteral("--:--") : formatAiTrackDuration(length));
    }
    if (track_.durationMs) return formatAiTrackDuration(*track_.durationMs);
    return std::nullopt;
}

void AiTrackCard::syncPreview() {
    const bool playing = showsPause();
    play_->setPlaying(playing);
    const bool slider = showsSlider();
    slider_->setVisible(slider);
    bar_->setVisible(!slider);
    if (slider) {
        const int64_t length = aiCardLengthMs(true, panel_.durationMs_, track_);
        // Changing the range or value from code would otherwise send the slider's change signals
        // as if its position had been altered by the user.
        const QSignalBlocker block(slider_);
        // QSlider works with int, so the length in milliseconds is capped at the largest 32-bit
        // value. The position is held within 0 and the length, as a report can run slightly past
        // the end.
        slider_->setRange(0, int(std::min<int64_t>(length, INT32_MAX)));
        slider_->setValue(int(std::clamp<int64_t>(panel_.positionMs_, 0, length)));
    }
    const std::optional<QString> label = timeLabel();
    time_->setVisible(label.has_value());
    time_->setText(label.value_or(QString()));
}

void AiTrackCard::setDragging(bool dragging) {
    // Repeated calls with the same state return here, so the dimming is applied and removed once
    // per drag.
    if (dragging == dragging_) return;
    dragging_ = dragging;
    setDragDimmed(this, dragging, draggedOpacity);
}

void AiTrackCard::mousePressEvent(QMouseEvent* event) {
    dragStart_.press(*event);
    QFrame::mousePressEvent(event);
}

void AiTrackCard::mouseMoveEvent(QMouseEvent* event) {
    if (const std::optional<QPoint> at = dragStart_.move(*event)) {
        // The drag has finished when this returns, and the card may have been deleted during it.
        // The immediate return keeps the base class handler from being called on a widget that is
        // gone.
        panel_.runCardDrag(*this, *at);
        return;
    }
    QFrame::mouseMoveEvent(event);
}

void AiTrackCard::mouseReleaseEvent(QMouseEvent* event) {
    // Ends the press that mousePressEvent() recorded, so later movement is not taken for the start
    // of a drag.
    dragStart_.release();
    QFrame::mouseReleaseEvent(event);
}

}  // namespace kestrovan
