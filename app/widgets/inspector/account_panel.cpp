/*
 * Builds the account side panel, a scrolling column of cards for updates, sign-in, diagnostics,
 * crash reports and preview decoding. The constructor creates the cards first, because the build
 * methods fill the member pointers that the connections and refresh rely on. Clicks call out to
 * the billing, analytics and crash-reporting objects, and their change notices lead back to
 * refresh, which rewrites the widgets from their current state. The update card goes its own way:
 * rebuildUpdateCard replaces it whenever the update state changes. Work that waits runs as
 * coroutines, which check that the panel still exists before touching it again.
 */
#include "app/widgets/inspector/account_panel.h"

#include "app/account/billing_state.h"
#include "app/analytics/desktop_analytics.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/state/studio_state.h"
#include "app/state/update_state.h"
#include "app/util/background_task.h"
#include "app/util/design_font.h"
#include "app/util/install_paths.h"
#include "app/util/server_settings.h"
#include "app/widgets/common/elided_label.h"
#include "app/widgets/common/panel_header.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/inspector/update_card.h"

#include <QCheckBox>
#include <QDate>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrovan {
namespace {


// The rule selects by object name so that it stays on this frame. A bare QFrame selector would
// also match the labels inside the card, as QLabel derives from QFrame, and give each its own
// border.
QFrame* card(const QString& name, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
                             .arg(name, themeCss(kThemeAccountCardRgb), themeCss(kThemeDividerRgb))
                             .arg(kThemeRadiusCard));
    return frame;
}

QCheckBox* switchBox(const QString& name, QWidget* parent) {
    auto* box = new QCheckBox(parent);
    box->setObjectName(name);
    box->setCursor(Qt::PointingHandCursor);
    return box;
}

// The column of a card headed by a title beside its switch; the switch is made after the title.
QVBoxLayout* switchCardColumn(QWidget* card, const QString& title, const QString& switchName, QCheckBox*& toggle) {
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 12);
    auto* titleRow = new QHBoxLayout();
    titleRow->addWidget(themeLabel(title, kThemeFontTitle, QFont::DemiBold, kThemeTitleText, card), 1);
    // Assigned through the reference, so the caller's member pointer is set by the time this
    // returns. The title's stretch of 1 keeps the switch at the right edge.
    toggle = switchBox(switchName, card);
    titleRow->addWidget(toggle);
    layout->addLayout(titleRow);
    return layout;
}

QPushButton* accountButton(const QString& name, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setFont(designFont(kThemeFontBody, QFont::Medium));
    button->setCursor(Qt::PointingHandCursor);
    // A stylesheet colour applies in every state, so the disabled look needs a rule of its own;
    // without it a locked button would look clickable.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }"
                                         "QPushButton:disabled { color: %2; }")
                              .arg(themeCss(kThemeLinkRgb), themeCss(kThemeDisabledTextRgb)));
    return button;
}

// The product lockup, drawn from its SVG at 32 logical pixels high.
class BrandingRow : public QWidget {
public:
    explicit BrandingRow(QWidget* parent) : QWidget(parent), renderer_(appResourcePath(QStringLiteral("assets/branding"), QStringLiteral("lockup-ai-for-dark-bg.svg"))) {
        setObjectName(QStringLiteral("BrandingRow"));
        setFixedHeight(32);
    }
    bool loaded() const { return renderer_.isValid(); }

protected:
    void paintEvent(QPaintEvent*) override {
        // If the SVG failed to load the row stays blank but keeps its fixed height, so the cards
        // below do not move.
        if (!renderer_.isValid()) return;
        QPainter painter(this);
        const QSizeF natural = renderer_.defaultSize();
        // Scales the width with the height to keep the proportions: an SVG of 200 × 50 is drawn
        // 128 wide. A zero height gives width 0 instead of a division by zero.
        const double width = natural.height() > 0 ? natural.width() * 32.0 / natural.height() : 0;
        renderer_.render(&painter, QRectF(0, 0, width, 32));
    }

private:
    QSvgRenderer renderer_;
};

// The round avatar badge of the signed-in user.
class AvatarBadge : public QWidget {
public:
    explicit AvatarBadge(QWidget* parent) : QWidget(parent) { setFixedSize(36, 36); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kThemeLinkDisabled);
        painter.drawEllipse(rect());
        painter.setBrush(kThemeLink);
        painter.drawEllipse(QRectF(13, 8, 10, 10));
        // Angles are in sixteenths of a degree, so this is the upper half of the ellipse:
        // shoulders from x 9 to 27, centred under the head at x 18.
        painter.drawPie(QRectF(9, 20, 18, 16), 0, 180 * 16);
    }
};

// Fixed English names, so dates read the same under any system locale. QDate counts months from 1,
// hence the minus one where this is indexed.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// Turns an ISO-style date or timestamp into text such as "Mar 5, 2024". Missing, blank, malformed
// or impossible input gives a dash, so callers need no error path. A timestamp with an offset is
// shown as its UTC date, while one without a zone keeps the date as written. For example,
// 2024-03-01T01:30+02:00 is 23:30 UTC on the day before and becomes "Feb 29, 2024".
QString AccountPanelState::formatDate(const std::optional<QString>& text) {
    const QString none = QStringLiteral("—");
    if (!text || text->trimmed().isEmpty()) return none;
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
    const QRegularExpressionMatch match = pattern.match(text->trimmed());
    if (!match.hasMatch()) return none;
    QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // The pattern only checks digit counts, so a date such as 2024-02-30 gets this far and is
    // turned away here.
    if (!date.isValid()) return none;
    if (!match.captured(4).isEmpty()) {
        const int hour = match.captured(4).toInt();
        const int minute = match.captured(5).toInt();
        const int second = match.captured(6).isEmpty() ? 0 : match.captured(6).toInt();
        // The time is checked even when no zone follows, so an hour of 24 or a second of 60
        // rejects the whole text. Fractions of a second are matched by the pattern but not used.
        const QTime time(hour, minute, second);
        if (!time.isValid()) return none;
        const QString zone = match.captured(8);
        if (!zone.isEmpty() && zone.compare(QStringLiteral("Z"), Qt::CaseInsensitive) != 0) {
            // Drops the sign and the colon so that +05:30, +0530 and +05 are read alike. The first
            // gives 0530, then 5 hours and 30 minutes, an offset of 19800 seconds; the last has no
            // minutes and counts them as 0.
            QString digits = zone.mid(1);
            digits.remove(QLatin1Char(':'));
            const int hours = digits.left(2).toInt();
            const int minutes = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
            if (hours > 23 || minutes > 59) return none;
            const int offset = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
            date = QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC().date();
        }
    }
    return QStringLiteral("%1 %2, %3").arg(QLatin1String(kMonths[date.month() - 1])).arg(date.day()).arg(date.year());
}

// Decides from the wording of the error whether a password link would help. The search ignores
// case and matches parts of words: "Invalid e-mail" offers the link, "Network unreachable" does
// not. The listed words must stay lower case, because they are compared with lowered text. A
// signed-in user never gets the link.
bool AccountPanel::offersForgotPassword(bool signedIn, const std::optional<QString>& errorMessage) {
    if (signedIn || !errorMessage) return false;
    const QString lower = errorMessage->toLower();
    for (const char* word : {"invalid", "password", "credential", "unauthorized"})
        if (lower.contains(QLatin1String(word))) return true;
    return false;
}

QVBoxLayout* AccountPanel::buildFrame() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The header's close callback holds a QPointer, so a click after the StudioState is gone does
    // nothing.
    QPointer<StudioState> studio(deps_.studio);
    header_ = new PanelHeader(QStringLiteral("Account"), [studio] {
        if (studio) studio->closeRightPanel();
    }, {}, this);
    outer->addWidget(header_);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("account-column"));
    content->setStyleSheet(QStringLiteral("QWidget#account-column { background: %1; }").arg(themeCss(kThemeSurfaceRgb)));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kThemePanelPadding, kThemePanelPadding, kThemePanelPadding, kThemePanelPadding);
    column->setSpacing(14);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    // The caller gets the layout only and reaches the content widget through parentWidget(), which
    // works because the layout was created on that widget.
    return column;
}

// The update card's slot, refilled whenever the update state announces a change.
QWidget* AccountPanel::buildUpdateSlot(QWidget* content) {
    updateSlot_ = new QWidget(content);
    updateSlot_->setObjectName(QStringLiteral("update-card-slot"));
    auto* slotLayout = new QVBoxLayout(updateSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    // The default opener has to be in place before rebuildUpdateCard runs below, since each new
    // card is given deps_.openChangelog.
    if (!deps_.openChangelog) deps_.openChangelog = systemOpener();
    if (deps_.updates) connect(deps_.updates, &UpdateState::changed, this, &AccountPanel::rebuildUpdateCard);
    // The signal only reports later changes, so the first card is built by hand.
    rebuildUpdateCard();
    return updateSlot_;
}

QWidget* AccountPanel::buildLoginCard(QWidget* content) {
    loginCard_ = card(QStringLiteral("LoginCard"), content);
    auto* layout = new QVBoxLayout(loginCard_);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    layout->addWidget(themeLabel(QStringLiteral("Sign in to start exporting"), kThemeFontHeading, QFont::DemiBold, kThemeTitleText, loginCard_));
    // QString::arg fills the lowest remaining place markers first, so the calls must keep this
    // order: three colours for %1 to %3, the radius for %4, then the disabled colour for %5.
    const QString fieldStyle =
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: %4px; padding: 6px 8px; }"
                       "QLineEdit:disabled { color: %5; }"
                       "QLineEdit[echoMode=\"2\"] { lineedit-password-character: 8226; }")
            .arg(themeCss(kThemeFieldRgb), themeCss(kThemeTextRgb), themeCss(kThemeBorderRgb))
            .arg(kThemeRadiusControl)
            .arg(themeCss(kThemeSmallTextRgb));
    email_ = new QLineEdit(loginCard_);
    email_->setObjectName(QStringLiteral("login-email"));
    email_->setPlaceholderText(QStringLiteral("Email"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    email_->setFont(designFont(kThemeFontBodyLarge));
    email_->setStyleSheet(fieldStyle);
    layout->addWidget(email_);
    password_ = new QLineEdit(loginCard_);
    password_->setObjectName(QStringLiteral("login-password"));
    password_->setPlaceholderText(QStringLiteral("Password"));
    password_->setEchoMode(QLineEdit::Password);
    // Asks input methods not to predict, show or store what is typed here. The echo mode alone
    // only masks the field itself.
    password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    password_->setFont(designFont(kThemeFontBodyLarge));
    password_->setStyleSheet(fieldStyle);
    layout->addWidget(password_);
    logIn_ = new QPushButton(QStringLiteral("Log in"), loginCard_);
    logIn_->setObjectName(QStringLiteral("login-submit"));
    logIn_->setFont(designFont(kThemeFontBodyLarge, QFont::DemiBold));
    logIn_->setCursor(Qt::PointingHandCursor);
    logIn_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px; padding: 8px; }"
                                         "QPushButton:disabled { background: %4; color: %5; }")
                              .arg(themeCss(kThemeLinkRgb), themeCss(kThemeOnLinkRgb))
                              .arg(kThemeRadiusControl)
                              .arg(themeCss(kThemeLinkDisabledRgb), themeCss(kThemeMutedRgb)));
    layout->addWidget(logIn_);
    auto* links = new QHBoxLayout();
    links->addStretch(1);
    createAccount_ = accountButton(QStringLiteral("create-account"), QStringLiteral("Create account"), loginCard_);
    forgotPassword_ = accountButton(QStringLiteral("forgot-password"), QStringLiteral("Forgot password"), loginCard_);
    links->addWidget(createAccount_);
    links->addWidget(forgotPassword_);
    links->addStretch(1);
    layout->addLayout(links);
    return loginCard_;
}

QWidget* AccountPanel::buildUserInfoCard(QWidget* content) {
    userInfoCard_ = card(QStringLiteral("UserInfoCard"), content);
    auto* layout = new QHBoxLayout(userInfoCard_);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);
    layout->addWidget(new AvatarBadge(userInfoCard_));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    userName_ = themeLabel(QString(), kThemeFontTitle, QFont::DemiBold, kThemeTitleText, userInfoCard_);
    userName_->setObjectName(QStringLiteral("account-user"));
    // refresh shortens the name to a single line with an ellipsis, so the label must not wrap it.
    userName_->setWordWrap(false);
    // Shown literally: with automatic detection, a name that looks like markup would be rendered
    // as rich text.
    userName_->setTextFormat(Qt::PlainText);
    texts->addWidget(userName_);
    texts->addWidget(themeLabel(QStringLiteral("Signed in"), kThemeFontBody, QFont::Normal, kThemeMuted, userInfoCard_));
    layout->addLayout(texts, 1);
    logOut_ = accountButton(QStringLiteral("log-out"), QStringLiteral("Log out"), userInfoCard_);
    layout->addWidget(logOut_);
    return userInfoCard_;
}

// The last account failure.
QWidget* AccountPanel::buildErrorBox(QWidget* content) {
    errorBox_ = themeLabel(QString(), kThemeFontBody, QFont::Normal, kThemeErrorText, content);
    errorBox_->setObjectName(QStringLiteral("account-error"));
    // The message comes from BillingState and is shown as written, so anything in it that looks
    // like a tag stays visible as text.
    errorBox_->setTextFormat(Qt::PlainText);
    errorBox_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: %4px; padding: 8px; }")
                                 .arg(themeCss(kThemeErrorTextRgb), themeCss(kThemeErrorBoxRgb), themeCss(kThemeErrorDeepRgb))
                                 .arg(kThemeRadiusControl));
    return errorBox_;
}

// Usage diagnostics.
QWidget* AccountPanel::buildDiagnosticsCard(QWidget* content) {
    diagnosticsCard_ = card(QStringLiteral("DiagnosticsCard"), content);
    QVBoxLayout* layout = switchCardColumn(diagnosticsCard_, QStringLiteral("Anonymous usage diagnostics"), QStringLiteral("usage-switch"), usageSwitch_);
    layout->addWidget(themeLabel(QStringLiteral("Shares app usage, overlay choices, telemetry health, and export outcomes. Video names, "
                                               "file paths, GPS coordinates, and raw telemetry stay on this device."), kThemeFontBody, QFont::Normal, kThemeMuted, diagnosticsCard_));
    // The install id is one long word: it ends in an ellipsis in the panel's width and reads
    // whole in its tooltip, instead of widening every card beyond the panel.
    installLabel_ = new ElidedLabel(QString(), diagnosticsCard_);
    installLabel_->setObjectName(QStringLiteral("install-id"));
    installLabel_->setFont(designFont(kThemeFontSmall));
    installLabel_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(themeCss(kThemeSmallTextRgb)));
    layout->addWidget(installLabel_);
    return diagnosticsCard_;
}

// Error reports.
QWidget* AccountPanel::buildCrashReportingCard(QWidget* content) {
    auto* crashCard = card(QStringLiteral("CrashReportingCard"), content);
    QVBoxLayout* layout = switchCardColumn(crashCard, QStringLiteral("App error reports"), QStringLiteral("crash-switch"), crashSwitch_);
    layout->addWidget(themeLabel(QStringLiteral("On by default to help us fix problems. You can turn reporting off here. App error reports are sent to ") +
            crashReportingServiceName() +
            QStringLiteral(". Reports include code locations, app version, operating system, failed operations, memory usage, UI "
                           "stalls and available native crash stacks. Error messages, project content, media, GPS and account "
                           "details are omitted. Native memory dumps and session recordings are not collected. Reports can be "
                           "saved locally for up to 14 days for delivery when online. Turning reporting off removes pending "
                           "reports. ") +
            crashReportingServiceName() + QStringLiteral(" receives your network IP when a report is sent. This is separate from usage analytics."), kThemeFontSmall, QFont::Normal, kThemeMuted, crashCard));
    testReport_ = accountButton(QStringLiteral("send-test-report"), QStringLiteral("Send test report"), crashCard);
    layout->addWidget(testReport_, 0, Qt::AlignLeft);
    crashStatus_ = themeLabel(QString(), kThemeFontSmall, QFont::Normal, kThemeMuted, crashCard);
    crashStatus_->setObjectName(QStringLiteral("crash-status"));
    // Makes the status selectable by mouse and keyboard, so the user can copy it.
    crashStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(crashStatus_);
    return crashCard;
}

// Preview acceleration.
QWidget* AccountPanel::buildPreviewDecodeCard(QWidget* content) {
    auto* previewCard = card(QStringLiteral("PreviewDecodeCard"), content);
    // The stored mode is read once, here. From then on previewMode_ is what refresh shows, and
    // only a click on the switch changes it.
    previewMode_ = PreviewDecodePreferences::loadMode();
    QVBoxLayout* layout = switchCardColumn(previewCard, QStringLiteral("Preview hardware acceleration"), QStringLiteral("preview-switch"), previewSwitch_);
    // Every mode other than off shows as on, so the switch can stand for more than two modes.
    previewSwitch_->setChecked(previewMode_ != PreviewDecodeMode::off);
    layout->addWidget(themeLabel(QStringLiteral("Uses the GPU to decode preview video so large/4K clips play back smoothly. Turn this off "
                                               "only if the preview shows visual glitches on your machine; playback will use the CPU "
                                               "instead and may stutter on high-resolution footage. Export quality is unaffected either way."), kThemeFontBody, QFont::Normal, kThemeMuted, previewCard));
    // refresh hides this note until the switch has been clicked.
    restartNote_ = themeLabel(QStringLiteral("Restart Kestrovan for this change to take effect."), kThemeFontBody, QFont::Normal, kThemeWarningText, previewCard);
    restartNote_->setObjectName(QStringLiteral("restart-note"));
    layout->addWidget(restartNote_);
    return previewCard;
}

// The AI music notice.
QWidget* AccountPanel::buildAiMusicDisclosure(QWidget* content) {
    // The link target is not used as an address: QLabel emits linkActivated instead of opening it,
    // and the constructor's handler ignores the value and opens a path of its own.
    disclosure_ = themeLabel(QStringLiteral("AI-generated music is watermarked with SynthID and subject to our "
                                           "<a href=\"terms\" style=\"color: %1; text-decoration: none;\">Terms</a>.")
                                .arg(themeCss(kThemeLinkRgb)), kThemeFontSmall, QFont::Normal, kThemeMuted, content);
    disclosure_->setObjectName(QStringLiteral("AiMusicDisclosure"));
    disclosure_->setTextFormat(Qt::RichText);
    disclosure_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    return disclosure_;
}

// Runs in three stages that must stay in order: build the cards, connect their signals, then
// refresh. The order of the addWidget calls is the order on screen. The login and user cards are
// both created, and refresh decides which one shows.
AccountPanel::AccountPanel(Dependencies dependencies, QWidget* parent) : QWidget(parent), deps_(dependencies) {
    setObjectName(QStringLiteral("AccountPanel"));
    QVBoxLayout* column = buildFrame();
    QWidget* content = column->parentWidget();
    column->addWidget(new BrandingRow(content));
    column->addWidget(buildUpdateSlot(content));
    column->addWidget(buildLoginCard(content));
    column->addWidget(buildUserInfoCard(content));
    column->addWidget(buildErrorBox(content));
    column->addWidget(buildDiagnosticsCard(content));
    column->addWidget(buildCrashReportingCard(content));
    column->addWidget(buildPreviewDecodeCard(content));
    column->addWidget(buildAiMusicDisclosure(content));
    column->addStretch(1);

    // Calls out.
    QPointer<BillingState> billing(deps_.billing);
    // The button and the Return key share one path. Pressing either while a request is running has
    // no effect, because submitLogin returns early when billing is busy.
    connect(logIn_, &QPushButton::clicked, this, [this] {
        runInBackground(submitLogin(), "Signing in");
    });
    connect(password_, &QLineEdit::returnPressed, this, [this] {
        runInBackground(submitLogin(), "Signing in");
    });
    // Creating an account and recovering a password both happen on the same web page, so the two
    // links share this handler. The QPointer makes it do nothing once the billing object is gone.
    const auto openLogin = [billing] {
        if (!billing) return;
        runInBackground(billing->openWebPath(QStringLiteral("/login")), "Opening the sign-in page");
    };
    connect(createAccount_, &QPushButton::clicked, this, openLogin);
    connect(forgotPassword_, &QPushButton::clicked, this, openLogin);
    connect(logOut_, &QPushButton::clicked, this, [this] {
        runInBackground(logOutNow(), "Signing out");
    });
    connect(disclosure_, &QLabel::linkActivated, this, [billing](const QString&) {
        if (!billing) return;
        runInBackground(billing->openWebPath(QStringLiteral("/terms#ai-music")), "Opening the AI music terms");
    });
    QPointer<DesktopAnalytics> analytics(deps_.analytics);
    // Listens to clicked rather than toggled, here and for the other switches. refresh calls
    // setChecked, which emits toggled but not clicked, so updating the display can't be mistaken
    // for a user's choice and start another save.
    connect(usageSwitch_, &QCheckBox::clicked, this, [analytics](bool on) {
        if (!analytics) return;
        runInBackground(analytics->setEnabled(on), "Switching usage analytics");
    });
    connect(crashSwitch_, &QCheckBox::clicked, this, [this](bool on) { crash().setEnabled(on); });
    connect(testReport_, &QPushButton::clicked, this, [this] { crash().sendTestReport(); });
    connect(previewSwitch_, &QCheckBox::clicked, this, [this](bool on) {
        // The choice is shown at once and stored afterwards in the background, so the switch does
        // not wait for the write.
        previewMode_ = PreviewDecodePreferences::modeForSwitch(on);
        restartNeeded_ = true;
        refresh();
        // The lambda captures nothing and takes the mode as a parameter on purpose. Captures live
        // in the lambda object, which is destroyed at the end of this statement, while a
        // coroutine's parameters are copied into its frame and remain valid after it suspends.
        runInBackground([](PreviewDecodeMode mode) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> storing = PreviewDecodePreferences::saveMode(mode);
                co_await storing;
            } catch (...) {
                // Not shown: the note already says the change waits for a restart.
            }
        }(previewMode_), "Saving the preview decoding choice");
    });

    // Follows its objects.
    if (deps_.billing) connect(deps_.billing, &BillingState::changed, this, &AccountPanel::refresh);
    // Connecting with this as receiver lets Qt drop the connection when the panel is destroyed.
    // Each dependency may be null, and its connection is then left out.
    if (deps_.studio) connect(deps_.studio, &StudioState::changed, this, &AccountPanel::refresh);
    if (deps_.analytics) connect(deps_.analytics, &DesktopAnalytics::changed, this, &AccountPanel::refresh);
    QPointer<AccountPanel> self(this);
    // Crash reporting takes a plain callback instead of a Qt signal, so nothing disconnects it
    // automatically. The returned id is kept for the destructor, and the QPointer covers a call
    // that arrives when the panel is already gone.
    crashListener_ = crash().addChangeListener([self] {
        if (self) self->refresh();
    });
    // Sets the first visible state, as the signals only report later changes. Without it the login
    // and user cards would both show, along with an empty error box.
    refresh();
}

void AccountPanel::rebuildUpdateCard() {
    // The old card may be the sender of the click that led here: it goes once control returns.
    if (updateCard_) {
        // Deletion waits for the event loop, so the old card is hidden now to keep it from showing
        // beside its replacement.
        updateCard_->hide();
        updateCard_->deleteLater();
        updateCard_ = nullptr;
    }
    // Without an update state the whole slot is hidden, so it leaves no gap at the top of the
    // column, and no card is made.
    updateSlot_->setVisible(deps_.updates != nullptr);
    if (!deps_.updates) return;
    updateCard_ = new UpdateCard(deps_.updates, &AccountPanelState::formatDate, deps_.openChangelog, updateSlot_);
    updateSlot_->layout()->addWidget(updateCard_);
}

// The id must go back to the same object that issued it, so crash() has to resolve here as it did
// in the constructor.
AccountPanel::~AccountPanel() { crash().removeChangeListener(crashListener_); }

// Uses the reporter passed in by the owner if there is one, otherwise the shared instance. It
// returns a reference, so callers need no null check.
CrashReporting& AccountPanel::crash() const {
    return deps_.crashReporting ? *deps_.crashReporting : CrashReporting::instance();
}

// Sends the typed credentials and returns at once if billing is missing or already busy. The panel
// may be destroyed while the request runs, so self is tested before password_ is touched. The
// password is cleared only on success; after a failure it stays, so the user can correct it.
QCoro::Task<void> AccountPanel::submitLogin() {
    QPointer<AccountPanel> self(this);
    QPointer<BillingState> billing(deps_.billing);
    if (!billing || billing->isBusy()) co_return;
    QCoro::Task<bool> signingIn = billing->signIn(email_->text(), password_->text());
    const bool signedIn = co_await signingIn;
    if (signedIn && self) password_->clear();
}

// Clears the password field once sign-out is over, so the login card comes back without the
// previous entry. As in submitLogin, the panel may be gone by then. There is no busy test here;
// refresh disables the button while billing is busy.
QCoro::Task<void> AccountPanel::logOutNow() {
    QPointer<AccountPanel> self(this);
    QPointer<BillingState> billing(deps_.billing);
    if (!billing) co_return;
    QCoro::Task<void> signingOut = billing->signOut();
    co_await signingOut;
    if (self) password_->clear();
}

// Rewrites every state-dependent widget from the current state of the objects behind it, so it can
// be called at any time and repeatedly. It keeps no record of what changed, which is why all the
// change notices can share it. A missing billing object counts as signed out, idle and without
// error.
void AccountPanel::refresh() {
    const BillingState* billing = deps_.billing;
    const std::optional<BillingSession> session = billing ? billing->session() : std::nullopt;
    const bool busy = billing && billing->isBusy();
    const std::optional<QString> error = billing ? billing->errorMessage() : std::nullopt;

    // A stored session's e-mail fills an empty field; typed text stays.
    if (email_->text().isEmpty() && session && session->email && !session->email->isEmpty()) {
        email_->setText(*session->email);
        email_->deselect();
        // Puts the cursor at the start, so a long address shows its beginning instead of its end.
        email_->setCursorPosition(0);
    }
    // Both lines test the same session, so exactly one of the two cards is shown.
    loginCard_->setVisible(!session);
    userInfoCard_->setVisible(session.has_value());
    email_->setEnabled(!busy);
    password_->setEnabled(!busy);
    logIn_->setEnabled(!busy);
    logIn_->setText(busy ? QStringLiteral("Signing in…") : QStringLiteral("Log in"));
    createAccount_->setEnabled(!busy);
    forgotPassword_->setEnabled(!busy);
    // Hidden until an error suggests wrong credentials. The decision is made anew on each refresh,
    // so the link goes away once the error is cleared.
    forgotPassword_->setVisible(offersForgotPassword(session.has_value(), error));
    logOut_->setEnabled(!busy);
    if (session) {
        // Prefers the e-mail, then the user id, then a dash, so the card is not left without a
        // name when the session carries neither.
        QString name;
        if (session->email) name = *session->email;
        else if (!session->userId.isNull()) name = session->userId;
        else name = QStringLiteral("—");
        // Before the first layout the label's width says little about its final size, so at least
        // 120 pixels are assumed. The tooltip keeps the full name, whatever is cut here.
        userName_->setText(userName_->fontMetrics().elidedText(name, Qt::ElideRight, std::max(120, userName_->width())));
        userName_->setToolTip(name);
    }
    errorBox_->setVisible(error.has_value());
    // The text is emptied along with hiding the box, so an old message can't show up again later.
    errorBox_->setText(error.value_or(QString()));

    // Without an analytics object there is nothing to switch, so the whole card disappears and its
    // fields are left alone.
    diagnosticsCard_->setVisible(deps_.analytics != nullptr);
    if (deps_.analytics) {
        usageSwitch_->setChecked(deps_.analytics->isEnabled());
        installLabel_->setText(QStringLiteral("Install ") + deps_.analytics->installId());
        installLabel_->setToolTip(installLabel_->text());
    }

    const CrashReporting& reporting = crash();
    // The switch shows what crash reporting says about itself, not what was last clicked. It is
    // locked while a change is in progress, so clicks can't pile up.
    crashSwitch_->setChecked(reporting.enabled());
    crashSwitch_->setEnabled(!reporting.busy());
    // A test report is offered only once reporting has started, and is locked during other work.
    testReport_->setVisible(reporting.started());
    testReport_->setEnabled(!reporting.busy());
    const std::optional<QString> status = reporting.statusMessage();
    crashStatus_->setVisible(status.has_value());
    crashStatus_->setText(status.value_or(QString()));

    previewSwitch_->setChecked(previewMode_ != PreviewDecodeMode::off);
    // The click handler sets restartNeeded_ in both directions, so switching back to the earlier
    // choice keeps the note visible.
    restartNote_->setVisible(restartNeeded_);
}

void AccountPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The fill has to come first, as it covers the whole panel and would otherwise paint over the
    // one-pixel divider on the left edge.
    painter.fillRect(rect(), kThemeSurface);
    painter.fillRect(QRect(0, 0, 1, height()), kThemeDivider);
}

}  // namespace kestrovan
