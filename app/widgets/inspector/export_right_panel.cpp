/*
 * Builds the export panel's widgets once and from then on shows, hides and fills them to match the
 * shared states. The constructor creates a sign-in prompt and a content column, then connects the
 * states' changed signals to refresh(). refresh() reads the states afresh, rebuilds the resolution
 * chips if the choices differ, and picks which of the running, failed and finished sections is
 * visible. Clicks go the other way, to a state or to a caller's callback, and their outcome comes
 * back to the panel through changed signals.
 */
#include "app/widgets/inspector/export_right_panel.h"

#include "app/account/billing_state.h"
#include "app/export/export_controller.h"
#include "app/export/export_job.h"
#include "app/export/export_media_recovery.h"
#include "app/export/export_output_sizing.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/state/update_state.h"
#include "app/util/background_task.h"
#include "app/util/design_font.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/inspector/inspector_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {


QString exportFilledButtonSheet() { return inspectorFilledButtonSheet(QStringLiteral("9px 14px")); }
// The disabled rule changes just the text colour, so the border looks the same while the button is
// unavailable.
QString exportOutlinedButtonSheet() {
    return QStringLiteral("QPushButton { border: 1px solid %1; border-radius: %2px; padding: 8px 14px; color: %3; background: transparent; }"
                          "QPushButton:disabled { color: %4; }")
        .arg(themeCss(kThemeBorderRgb)).arg(kThemeRadiusControl).arg(themeCss(kThemeTextRgb), themeCss(kThemeTextRgb, 0.4));
}

QLabel* statusMessage(const QString& text, QColor color, QWidget* parent) {
    return themeLabel(text, kThemeFontBody, QFont::Normal, color, parent);
}

}  // namespace

// Sections are created whether or not they apply yet; visibility is left to refresh(). The widgets
// are parented to the panel or to its sections, so Qt deletes them with it.
ExportRightPanel::ExportRightPanel(ExportPanelStates states, ExportPanelActions actions, QWidget* parent)
    : InspectorPanelFrame(QStringLiteral("Export"), 340,
                          [studio = QPointer<StudioState>(states.studio)] {
                              // The base class is constructed before states_, so this closure
                              // holds its own QPointer taken from the parameter instead of reading
                              // the member. The pointer turns null if the studio is destroyed
                              // first.
                              if (studio) studio->closeRightPanel();
                          },
                          {}, parent),
      states_(states), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("ExportRightPanel"));
    // Signed out: only the prompt.
    gate_ = new QWidget(this);
    auto* gate = new QVBoxLayout(gate_);
    gate->setContentsMargins(0, 24, 0, 0);
    gate->setSpacing(kThemeSpacingLarge);
    auto* lock = new QLabel(gate_);
    lock->setPixmap(shellIcon(QStringLiteral("lock"), 32, QColor(255, 255, 255, 115)));
    lock->setAlignment(Qt::AlignHCenter);
    gate->addWidget(lock);
    auto* title = themeLabel(QStringLiteral("Sign in to export"), kThemeFontTitle, QFont::DemiBold, kThemeText, gate_);
    title->setAlignment(Qt::AlignHCenter);
    gate->addWidget(title);
    signIn_ = new QPushButton(QStringLiteral("Sign in"), gate_);
    signIn_->setStyleSheet(exportFilledButtonSheet());
    signIn_->setCursor(Qt::PointingHandCursor);
    gate->addWidget(signIn_);
    connect(signIn_, &QPushButton::clicked, this, [this] {
        if (states_.studio) states_.studio->toggleRightPanel(QStringLiteral("account"));
    });

    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kThemeSpacingLarge);
    auto* caption = themeLabel(QStringLiteral("Resolution"), kThemeFontSmall, QFont::DemiBold, QColor(255, 255, 255, 115), content_);
    QFont captionFont = caption->font();
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    caption->setFont(captionFont);
    column->addWidget(caption);
    chipBox_ = new QWidget(content_);
    // Constructing the layout with chipBox_ as parent installs it there, so no member is kept;
    // rebuildChips() reaches it again through chipBox_->layout().
    new WrapLayout(chipBox_, 8);
    column->addWidget(chipBox_);

    export_ = new QPushButton(inspectorIcon(QStringLiteral("movie"), 18, kThemeOnAccent), QStringLiteral("Export Video"), content_);
    export_->setStyleSheet(exportFilledButtonSheet());
    export_->setCursor(Qt::PointingHandCursor);
    export_->setFont(designFont(kThemeFontBodyLarge, QFont::DemiBold));
    column->addWidget(export_);
    // The callback is looked up at click time and may be empty, in which case the click does
    // nothing. The button's state is not touched here; refresh() updates it when the studio
    // reports the run.
    connect(export_, &QPushButton::clicked, this, [this] {
        if (actions_.startExport) actions_.startExport(this);
    });

    gateNotice_ = new QWidget(content_);
    auto* notice = new QVBoxLayout(gateNotice_);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(kThemeSpacing);
    // Starts empty, because the reason is known only when refresh() finds the export feature
    // blocked.
    gateMessage_ = statusMessage(QString(), kThemeAmber, gateNotice_);
    notice->addWidget(gateMessage_);
    install_ = new QPushButton(inspectorIcon(QStringLiteral("system_update"), 16, kThemeOnAccent),
                               QStringLiteral("Install update now"), gateNotice_);
    install_->setStyleSheet(exportFilledButtonSheet());
    install_->setCursor(Qt::PointingHandCursor);
    notice->addWidget(install_, 0, Qt::AlignLeft);
    column->addWidget(gateNotice_);
    connect(install_, &QPushButton::clicked, this, [this] {
        // The lambda captures nothing and takes the pointer as a parameter. A coroutine copies its
        // parameters into its frame, but captures stay in the lambda object, which is gone at the
        // end of this statement while the install may still be suspended.
        if (states_.updates) runInBackground([](QPointer<UpdateState> updates) -> QCoro::Task<void> {
            if (!updates) co_return;
            // Naming the task keeps it in the coroutine frame until the await below has finished.
            QCoro::Task<bool> installing = updates->installUpdate();
            co_await installing;
        }(states_.updates), "Installing the update");
    });

    running_ = new QWidget(content_);
    auto* running = new QVBoxLayout(running_);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(kThemeSpacing);
    auto* progressRow = new QHBoxLayout();
    progress_ = new QProgressBar(running_);
    // A thousand steps let the bar move in tenths of a percent, finer than the whole percent shown
    // beside it.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    progress_->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: %1; }"
                                            "QProgressBar::chunk { border-radius: 3px; background: %2; }")
                                 .arg(themeCss(kThemeDividerRgb), themeCss(kThemeAccentRgb)));
    percent_ = statusMessage(QString(), kThemeText, running_);
    // With wrapping off and a minimum width, the bar next to it does not change length as the text
    // grows from one digit to two.
    percent_->setWordWrap(false);
    percent_->setMinimumWidth(40);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    progressRow->addWidget(progress_, 1);
    progressRow->addWidget(percent_);
    running->addLayout(progressRow);
    status_ = statusMessage(QString(), QColor(255, 255, 255, 204), running_);
    running->addWidget(status_);
    cancel_ = new QPushButton(inspectorIcon(QStringLiteral("cancel"), 16, kThemeText), QStringLiteral("Cancel Export"), running_);
    cancel_->setStyleSheet(exportOutlinedButtonSheet());
    cancel_->setCursor(Qt::PointingHandCursor);
    running->addWidget(cancel_);
    column->addWidget(running_);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (states_.controller) states_.controller->requestCancel();
    });

    failed_ = new QWidget(content_);
    auto* failed = new QVBoxLayout(failed_);
    failed->setContentsMargins(0, 0, 0, 0);
    failed->setSpacing(kThemeSpacing);
    error_ = statusMessage(QString(), kThemeErrorTextLight, failed_);
    // Lets the user select the error text with the mouse and copy it.
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failed->addWidget(error_);
    relink_ = new QPushButton(inspectorIcon(QStringLiteral("link"), 16, kThemeText), QStringLiteral("Relink"), failed_);
    relink_->setStyleSheet(exportOutlinedButtonSheet());
    relink_->setCursor(Qt::PointingHandCursor);
    failed->addWidget(relink_, 0, Qt::AlignLeft);
    column->addWidget(failed_);
    connect(relink_, &QPushButton::clicked, this, [this] {
        if (actions_.relinkAndExport) actions_.relinkAndExport(this);
    });

    finished_ = statusMessage(QString(), QColor(255, 255, 255, 191), content_);
    column->addWidget(finished_);

    body()->addWidget(gate_);
    body()->addWidget(content_);

    // Each state is optional, so a missing one is skipped. No disconnect is needed, as Qt drops a
    // connection when either end is destroyed.
    if (states_.studio) connect(states_.studio, &StudioState::changed, this, &ExportRightPanel::refresh);
    if (states_.controller) connect(states_.controller, &OverlayExportController::changed, this, &ExportRightPanel::refresh);
    if (states_.telemetry) connect(states_.telemetry, &TelemetryState::changed, this, &ExportRightPanel::refresh);
    if (states_.account) connect(states_.account, &BillingState::changed, this, &ExportRightPanel::refresh);
    if (states_.updates) connect(states_.updates, &UpdateState::changed, this, &ExportRightPanel::refresh);
    if (states_.project) connect(states_.project, &ProjectState::changed, this, &ExportRightPanel::refresh);
    // The signals report later changes only, so the first display has to be requested here, after
    // the widgets it touches exist.
    refresh();
}

// Works out the height in order of preference: the project's timeline when it has video clips,
// then the studio's displayed video, then 1080 when there is neither project nor studio. A project
// with an empty timeline but no studio still goes through exportSourceHeight().
int ExportRightPanel::sourceHeight() const {
    const StudioState* studio = states_.studio;
    if (states_.project) {
        // The same source the export will read, so the chosen chip is the size it writes.
        ExportJob job;
        job.document = states_.project->document();
        // The project's own canvas wins; the effective canvas stands in when none is set.
        job.canvas = states_.project->canvas().value_or(states_.project->effectiveCanvas());
        if (studio) {
            job.studio.displayWidth = studio->displayVideoWidth();
            job.studio.displayHeight = studio->displayVideoHeight();
        }
        // With an empty timeline and a studio present, the job is dropped and the studio's video
        // height is used below.
        if (!job.document.timeline->videoClips.empty() || !studio) return exportSourceHeight(job);
    }
    return studio ? studio->displayVideoHeight() : 1080;
}

// Keeps chips_ and shownOptions_ the same length and in the same order, which refresh() relies on
// when it compares them by index.
void ExportRightPanel::rebuildChips(const std::vector<std::pair<std::optional<int>, QString>>& options) {
    // refresh() runs on every change signal, including progress during an export. Without this
    // test the chips would be torn down and recreated each time, possibly under the user's mouse
    // press.
    if (options == shownOptions_) return;
    shownOptions_ = options;
    for (FilterChip* chip : chips_) {
        // This can run inside a chip's own clicked signal, so the chip must outlive the call and
        // is deleted later. Hiding it at once makes the layout skip it until then.
        chip->hide();
        chip->deleteLater();
    }
    chips_.clear();
    for (const auto& [height, label] : options) {
        auto* chip = new FilterChip(label, chipBox_);
        chipBox_->layout()->addWidget(chip);
        chips_.push_back(chip);
        // The height is captured by value because the options list may be replaced while the chip
        // exists. An empty optional is passed on to the studio as it is.
        connect(chip, &QPushButton::clicked, this, [this, height] {
            if (states_.studio) states_.studio->selectExportResolution(height);
            // A click toggles a checkable button by itself, so clicking the selected chip would
            // uncheck it. Refreshing here puts the selection back even if the studio's choice did
            // not change and no signal came.
            refresh();
        });
    }
}

// Can be called repeatedly, since it derives what it shows from the current states. Without a
// studio it returns before touching a widget.
void ExportRightPanel::refresh() {
    StudioState* studio = states_.studio;
    if (!studio) return;
    // The order matters: the account is tested for null, then for being disposed, and only then
    // asked for a token.
    const bool signedIn = states_.account && !states_.account->isDisposed() && states_.account->accessToken().has_value();
    gate_->setVisible(!signedIn);
    content_->setVisible(signedIn);
    // While signed out the hidden content keeps its old values; they are brought up to date by the
    // first refresh after signing in.
    if (!signedIn) return;

    const int height = sourceHeight();
    std::vector<std::pair<std::optional<int>, QString>> options;
    for (const CompositeResolutionOption& option : compositeResolutionOptions(0, height)) options.emplace_back(option.height, option.label);
    rebuildChips(options);
    // The chips mark the resolution in effect for this source height, which need not equal the
    // stored choice. The rebuild above must come first so that the indexes below match the new
    // options.
    const std::optional<int> effective = effectiveExportResolution(studio->exportResolution(), height);
    for (size_t index = 0; index < chips_.size(); ++index) chips_[index]->setSelected(shownOptions_[index].first == effective);

    const bool running = studio->exportRunning();
    const bool relinking = states_.controller && states_.controller->relinking();
    // Either a clip on the timeline or a video opened in the studio is enough to allow an export.
    const bool somethingToExport = (states_.project && !states_.project->timeline().videoClips.empty()) || studio->videoPath().has_value();
    const UpdateFeatureGate gate = states_.updates ? states_.updates->featureGate(UpdateFeature::exportComposite) : UpdateFeatureGate{};
    export_->setText(running ? QStringLiteral("Export Running\u2026") : QStringLiteral("Export Video"));
    // Four things switch the button off: a run in progress, a relink in progress, nothing to
    // export, or a blocked feature. The label above changes for a run only.
    export_->setEnabled(!running && !relinking && somethingToExport && !gate.blocked);

    // Hidden during a run even when the feature is blocked, leaving the space to the progress
    // section.
    gateNotice_->setVisible(!running && gate.blocked);
    if (!running && gate.blocked) {
        gateMessage_->setText(gate.reason.value_or(QStringLiteral("This export mode requires a newer app version.")));
        // Disabled while an install is under way, so a second click cannot start another one.
        install_->setEnabled(!(states_.updates && states_.updates->installing()));
    }

    // At most one of the three sections is visible: a run hides the other two, and an error hides
    // the finished message even if exported files are still listed.
    running_->setVisible(running);
    const std::optional<QString>& error = studio->exportError();
    failed_->setVisible(!running && error.has_value());
    finished_->setVisible(!running && !error && !studio->exportedFiles().isEmpty());
    if (running) {
        // QProgressBar ignores a value outside its range, so the fraction is limited first. A
        // progress of 0.4567 sets the bar to 457 of 1000 and the text to 46%.
        const double progress = std::clamp(studio->exportProgress(), 0.0, 1.0);
        progress_->setValue(int(std::lround(progress * 1000)));
        percent_->setText(QString::number(std::lround(studio->exportProgress() * 100)) + QLatin1Char('%'));
        status_->setText(studio->exportStatus());
    } else if (error) {
        error_->setText(*error);
        // Both pointers are tested before being dereferenced for the check, so the button stays
        // hidden when either state is missing.
        const bool offerRelink = states_.project && states_.controller &&
                                 canRelinkUnreadableSource(*states_.controller, *states_.project);
        relink_->setVisible(offerRelink);
        relink_->setEnabled(!relinking);
    } else if (!studio->exportedFiles().isEmpty()) {
        finished_->setText(QStringLiteral("Exported ") + QString::number(studio->exportedFiles().size()) + QStringLiteral(" files to ") +
                           studio->exportOutputDirectory().value_or(QString()));
    }
}

}  // namespace kestrovan
