/*
 * Builds the card that reports on app updates, and the wording of an offered update for use here
 * and elsewhere. The constructor reads the update state once, from top to bottom, and creates the
 * labels and buttons that fit it; nothing is refreshed afterwards, so a change shows only in a new
 * card. Without an offer it stops after the version line and a possible error; with one it adds
 * the notes, the install step, a progress bar and the buttons. Clicks start tasks through
 * runInBackground and reach the update state through guarded pointers, so a click after the state
 * has gone does nothing.
 */
#include "app/widgets/inspector/update_card.h"

#include "app/state/update_state.h"
#include "app/util/background_task.h"
#include "app/util/design_font.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/dialogs/workspace_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

constexpr int kShownBullets = 4;

// The object name lets a lookup or a stylesheet find the label. It need not be unique: the bullets
// share one name.
QLabel* updateCardLabel(const QString& name, const QString& text, double pixels, const QColor& colour, QWidget* parent,
                        QFont::Weight weight = QFont::Normal) {
    QLabel* label = themeLabel(text, pixels, weight, colour, parent);
    label->setObjectName(name);
    return label;
}

// The button shows the state at the time of building. During a check it is disabled and reads
// "Checking…", and it stays that way until a new card replaces it.
QPushButton* checkControl(UpdateState* updates, QWidget* parent) {
    const bool checking = updates->isChecking();
    auto* button = new QPushButton(checking ? QStringLiteral("Checking…") : QStringLiteral("Check now"), parent);
    button->setObjectName(QStringLiteral("update-check"));
    button->setFlat(true);
    button->setEnabled(!checking);
    button->setFont(designFont(kThemeFontBody, QFont::Medium));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 0; }"
                                         "QPushButton:disabled { color: %2; }")
                              .arg(themeCss(kThemeLinkRgb), themeCss(kThemeSmallTextRgb)));
    QPointer<UpdateState> state(updates);
    // The button is the connection's context, so the connection ends with it; the update state can
    // go earlier, which the guarded pointer covers.
    QObject::connect(button, &QPushButton::clicked, button, [state] {
        if (!state) return;
        runInBackground(state->checkNow(), "Checking for updates");
    });
    return button;
}

}  // namespace

// Puts a status into display lines. A title or summary with nothing to show stays empty, and both
// text() and the card then leave it out; the version and published lines always have some text.
UpdateOfferSummary UpdateOfferSummary::of(const UpdateStatusSnapshot& status, const QString& runningVersion,
                                          const std::function<QString(const std::optional<QString>&)>& formatDate) {
    UpdateOfferSummary summary;
    const QString latest = status.latestVersion.isEmpty() ? QStringLiteral("—") : status.latestVersion;
    summary.versionLine = QStringLiteral("Current v") + runningVersion + QStringLiteral(" · Latest v") + latest;
    // A formatter also receives a missing date and chooses the words for it. Without a formatter
    // the raw date string is used, or nothing after the label if there is no date.
    summary.publishedLine = QStringLiteral("Published: ") + (formatDate ? formatDate(status.publishedAt) : status.publishedAt.value_or(QString()));
    if (const std::optional<UpdateReleaseNotes>& notes = status.releaseNotes) {
        if (notes->title && !notes->title->isEmpty()) summary.notesTitle = *notes->title;
        // Six bullets are cut to four, while two stay two. The minimum is taken in size_t, so the
        // value is at most four before it becomes an int.
        const int shown = int(std::min<std::size_t>(notes->bullets.size(), kShownBullets));
        for (int index = 0; index < shown; ++index) summary.bullets.append(QStringLiteral("• ") + notes->bullets[std::size_t(index)]);
        // Markdown of nothing but white space counts as no summary.
        if (notes->markdown && !notes->markdown->trimmed().isEmpty()) summary.notesSummary = stripReleaseNotesMarkdown(*notes->markdown);
    }
    return summary;
}

QString UpdateOfferSummary::text() const {
    QStringList lines{versionLine, publishedLine};
    // The empty string puts a blank line above the title. Without a title, the bullets follow the
    // published line directly.
    if (!notesTitle.isEmpty()) lines << QString() << notesTitle;
    lines += bullets;
    if (!notesSummary.isEmpty()) lines << notesSummary;
    return lines.join(QLatin1Char('\n'));
}

bool UpdateCard::isOpenableChangelogUrl(const QString& url) {
    // The comparison is case-sensitive and looks at the beginning only: a file address, an empty
    // string and a scheme in capitals are all refused.
    return url.startsWith(QStringLiteral("http://")) || url.startsWith(QStringLiteral("https://"));
}

UpdateCard::UpdateCard(UpdateState* updates, DateFormat formatDate, SystemOpener openChangelog, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("UpdateCard"));
    // The selector names this card because QLabel is a QFrame too, and a bare QFrame rule would
    // draw the border round each label. The two-string arg fills %1 and %2 together; the number
    // then takes %3, the lowest marker left.
    setStyleSheet(QStringLiteral("QFrame#UpdateCard { background: %1; border: 1px solid %2; border-radius: %3px; }")
                      .arg(themeCss(kThemeAccountCardRgb), themeCss(kThemeDividerRgb)).arg(kThemeRadiusCard));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(kThemeSpacingSmall);
    // The card works from its own copy, so the parts below describe one and the same status. No
    // snapshot is treated as no offer.
    const std::optional<UpdateStatusSnapshot> status = updates->snapshot();
    const bool offered = status && status->updateAvailable;
    const QString version = updates->runningVersion();

    auto* header = new QHBoxLayout();
    header->setSpacing(kThemeSpacing);
    QLabel* title = updateCardLabel(QStringLiteral("update-title"), QStringLiteral("App Updates"), kThemeFontTitle, kThemeTitleText, this, QFont::DemiBold);
    title->setWordWrap(false);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(checkControl(updates, this));
    column->addLayout(header);
    // The panel is too narrow for the title, the badge and the check control on one line: the badge
    // wraps below the title.
    if (offered) {
        QLabel* badge = updateCardLabel(QStringLiteral("update-badge"), QStringLiteral("Update available"), kThemeFontSmall, kThemeLink, this, QFont::DemiBold);
        badge->setWordWrap(false);
        badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: %3px; "
                                            "padding: 2px 8px; }")
                                 .arg(themeCss(kThemeLinkRgb), themeCss(themeWithAlpha(kThemeLinkRgb, 40)))
                                 .arg(kThemeRadiusControl));
        column->addWidget(badge, 0, Qt::AlignLeft);
    }

    if (!offered) {
        // Both branches give their version label the same object name, so it can be found with or
        // without an offer.
        column->addWidget(updateCardLabel(QStringLiteral("update-version-line"), QStringLiteral("You are up to date on v") + version + QLatin1Char('.'), kThemeFontBody, kThemeMuted, this));
    } else {
        const UpdateOfferSummary summary = UpdateOfferSummary::of(*status, version, formatDate);
        column->addWidget(updateCardLabel(QStringLiteral("update-version-line"), summary.versionLine, kThemeFontBody, kThemeText, this));
        column->addWidget(updateCardLabel(QStringLiteral("update-published"), summary.publishedLine, kThemeFontBody, kThemeMuted, this));
        if (!summary.notesTitle.isEmpty())
            column->addWidget(updateCardLabel(QStringLiteral("update-notes-title"), summary.notesTitle, kThemeFontBodyLarge, kThemeText, this, QFont::DemiBold));
        for (const QString& bullet : summary.bullets)
            column->addWidget(updateCardLabel(QStringLiteral("update-bullet"), bullet, kThemeFontBody, kThemeText, this));
        if (!summary.notesSummary.isEmpty())
            column->addWidget(updateCardLabel(QStringLiteral("update-notes-summary"), summary.notesSummary, kThemeFontSmall, kThemeMuted, this));
    }
    const QString error = updates->errorMessage();
    // Placed before the early return, so an error shows even when no update is offered.
    if (!error.isEmpty()) column->addWidget(updateCardLabel(QStringLiteral("update-error"), error, kThemeFontBody, kThemeErrorText, this));
    // Past this point status holds a value, since offered requires it; the changelog code below
    // dereferences it on that ground.
    if (!offered) return;

    // The step depends only on there being a text for it, while the installing flag governs the
    // bar and the install button.
    if (const std::optional<QString> step = updates->installStatus())
        column->addWidget(updateCardLabel(QStringLiteral("update-install-status"), *step, kThemeFontBody, kThemeText, this));
    const bool installing = updates->installing();
    if (installing) {
        auto* bar = new QProgressBar(this);
        bar->setObjectName(QStringLiteral("update-progress"));
        bar->setTextVisible(false);
        bar->setFixedHeight(6);
        bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                          "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                               .arg(themeCss(kThemeFieldRgb), themeCss(kThemeLinkRgb)));
        if (const std::optional<double> progress = updates->downloadProgress()) {
            bar->setRange(0, 1000);
            // The fraction is shown in thousandths: 0.4567 becomes 457. Values outside 0 to 1 are
            // clamped to the ends of the range.
            bar->setValue(int(std::lround(std::clamp(*progress, 0.0, 1.0) * 1000)));
        } else {
            // An empty range makes Qt draw a busy bar, which suits an install whose progress isn't
            // known.
            bar->setRange(0, 0);
        }
        column->addWidget(bar);
    }

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(kThemeSpacing);
    // "&&" shows one ampersand instead of marking a shortcut letter.
    auto* install = new QPushButton(QStringLiteral("Install && Relaunch"), this);
    install->setObjectName(QStringLiteral("update-install"));
    install->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    install->setFont(designFont(kThemeFontBody, QFont::DemiBold));
    install->setCursor(Qt::PointingHandCursor);
    // Disabled during an install, so another click can't start a second one from this card.
    install->setEnabled(!installing);
    install->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px; padding: 6px 12px; }"
                                          "QPushButton:disabled { background: %4; color: %5; }")
                               .arg(themeCss(kThemeLinkRgb), themeCss(kThemeOnLinkRgb))
                               .arg(kThemeRadiusControl)
                               .arg(themeCss(kThemeLinkDisabledRgb), themeCss(kThemeMutedRgb)));
    QPointer<UpdateState> state(updates);
    // The click only starts the install. Its step, progress and error are read from the update
    // state when the next card is built.
    connect(install, &QPushButton::clicked, this, [state] {
        if (!state) return;
        runInBackground(state->installUpdate(), "Installing the update");
    });
    buttons->addWidget(install);
    // Missing notes and notes without an address both end as nullopt, and an empty address is
    // treated alike: the button is left out.
    const std::optional<QString> changelog = status->releaseNotes ? status->releaseNotes->changelogUrl : std::nullopt;
    if (changelog && !changelog->isEmpty()) {
        auto* view = new QPushButton(QStringLiteral("View changelog"), this);
        view->setObjectName(QStringLiteral("update-changelog"));
        view->setFlat(true);
        view->setFont(designFont(kThemeFontBody, QFont::Medium));
        view->setCursor(Qt::PointingHandCursor);
        view->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }").arg(themeCss(kThemeLinkRgb)));
        // Copied for the click handler, because status is a local variable of the constructor and
        // is gone by the time of a click.
        const QString url = *changelog;
        connect(view, &QPushButton::clicked, this, [url, openChangelog] {
            // Only web pages: the desktop's opener would run or open anything else it is given.
            if (!isOpenableChangelogUrl(url) || !openChangelog) return;
            // The opener and the address are passed as parameters because a coroutine copies its
            // parameters into its own frame. Captures would live in the lambda object, a temporary
            // that is gone after this statement while the task may still be waiting.
            runInBackground([](SystemOpener open, QString address) -> QCoro::Task<void> {
                try {
                    // The opener is called inside the try block, so an exception thrown while
                    // starting is caught as well as one thrown while waiting.
                    QCoro::Task<int> running = open(address);
                    co_await running;
                } catch (...) {
                    // No desktop handler: nothing opens, as with a failed click in a browser.
                }
            }(openChangelog, url), "Opening the release notes");
        });
        buttons->addWidget(view);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
}

}  // namespace kestrovan
