/*
 * Builds the workspace's dialogs (rename, new project, quit questions, telemetry export, release
 * notes, telemetry sensors) and turns the result code of each into a typed answer. The asking
 * coroutines share one path: make the dialog over the context's window, give dialogAnswer() a
 * function that translates the code, present the dialog and wait. Own result codes stay clear of
 * QDialog's 0 and 1, so a dismissed dialog is never taken for a choice. The sensors dialog also
 * follows live state: TelemetryState's change signal runs refresh(), which brings the sensor
 * lines, the repair box and the buttons in line with it.
 */
#include "app/widgets/dialogs/workspace_dialogs.h"
#include "app/widgets/dialogs/quit_questions.h"
#include "app/util/background_task.h"
#include "app/widgets/common/theme.h"

#include "app/state/telemetry_state.h"
#include "app/util/design_font.h"
#include "app/widgets/common/dialog_presenter.h"
#include "app/widgets/common/setting_switch.h"
#include "app/widgets/common/shell_icon.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace kestrovan {
namespace {

// Makes the two button looks of these dialogs: filled for the main choice, transparent for the
// others. The arguments fill the lowest free place marks in turn, so in the filled style the first
// call sets %1 and %2, the radius %3 and the last call %4 to %6; a changed style text must keep
// that order.
QPushButton* workspaceDialogButton(const QString& text, bool filled, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(designFont(kThemeFontBodyLarge, QFont::DemiBold));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would press one. In
    // the rename dialog that would come on top of the field's own returnPressed.
    button->setAutoDefault(false);
    button->setStyleSheet(filled ? QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: %3px;"
                                                  " padding: 8px 16px; } QPushButton:hover { background: %4; }"
                                                  " QPushButton:disabled { color: %5; background: %6; }")
                                       .arg(themeCss(kThemeWhiteRgb), themeCss(kThemeDialogButtonRgb))
                                       .arg(kThemeRadiusControl)
                                       .arg(themeCss(kThemeDialogButtonHoverRgb), themeCss(kThemeMutedRgb), themeCss(kThemeBorderRgb))
                                 : QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 8px 14px; }"
                                                  "QPushButton:hover { background: %2; border-radius: %3px; }")
                                       .arg(themeCss(kThemeInfoTextRgb), themeCss(themeWithAlpha(kThemeWhiteRgb, 20))).arg(kThemeRadiusControl));
    return button;
}

// The panel's column: the title, then whatever the caller adds.
QVBoxLayout* titledColumn(QDialog* dialog, const QString& title, QSize size = QSize()) {
    // The layout is set on the panel and not on the dialog, so callers get the panel back through
    // column->parentWidget() and make their widgets children of it.
    dialog->setWindowTitle(title);
    QFrame* panel = makeDialogPanel(dialog, size, QColor::fromRgba(kThemeDialogRgb), 16);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    auto* heading = themeLabel(title, 18, QFont::Bold, Qt::white, panel);
    heading->setObjectName(QStringLiteral("dialog-title"));
    column->addWidget(heading);
    return column;
}

// The leading stretch pushes the buttons to the right edge. The row is appended to the column at
// once, so it is called after the body has been added, or the body would end up below the buttons.
QHBoxLayout* buttonRow(QVBoxLayout* column) {
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    column->addLayout(row);
    return row;
}

}  // namespace

// ---- Rename

RenameProjectDialog::RenameProjectDialog(const QString& currentName, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("rename-project-dialog"));
    QVBoxLayout* column = titledColumn(this, QStringLiteral("Rename project"), QSize(420, 0));
    QWidget* panel = column->parentWidget();
    auto* label = themeLabel(QStringLiteral("Project name"), kThemeFontBody, QFont::DemiBold, kThemeMuted, panel);
    field_ = new QLineEdit(currentName, panel);
    field_->setObjectName(QStringLiteral("project-name-field"));
    field_->setFont(designFont(kThemeFontTitle));
    label->setBuddy(field_);
    column->addWidget(label);
    column->addWidget(field_);
    QHBoxLayout* row = buttonRow(column);
    cancel_ = workspaceDialogButton(QStringLiteral("Cancel"), false, panel);
    cancel_->setObjectName(QStringLiteral("rename-cancel"));
    rename_ = workspaceDialogButton(QStringLiteral("Rename"), true, panel);
    rename_->setObjectName(QStringLiteral("rename-confirm"));
    row->addWidget(cancel_);
    row->addWidget(rename_);
    // Shared by the button and by Enter in the field. The name is trimmed but not refused when
    // nothing is left, so a field of spaces answers with an empty string, which differs from the
    // missing answer of Cancel.
    auto submit = [this] {
        result_ = field_->text().trimmed();
        accept();
    };
    connect(rename_, &QPushButton::clicked, this, submit);
    connect(field_, &QLineEdit::returnPressed, this, submit);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // With the old name selected, the first key typed replaces it.
    field_->selectAll();
    field_->setFocus();
}

QCoro::Task<std::optional<QString>> RenameProjectDialog::ask(QWidget* context, QString currentName) {
    auto* dialog = new RenameProjectDialog(currentName, context ? context->window() : nullptr);
    QCoro::Task<std::optional<QString>> answering = dialogAnswer<QString>(dialog, [dialog](int result) -> std::optional<QString> {
        // Anything but an accepted dialog means no new name, whatever was typed in the field.
        if (result != QDialog::Accepted) return std::nullopt;
        return dialog->result();
    });
    presentDialog(dialog, context, true);
    // The focus is asked for once more after presenting, so that typing goes to the field even if
    // putting up the dialog moved the focus.
    dialog->field()->setFocus();
    std::optional<QString> answer = co_await std::move(answering);
    co_return answer;
}

// ---- New project

QCoro::Task<bool> askStartNewProject(QWidget* context) {
    // Only asks: neither saving the current project nor starting the new one happens here. A
    // dialog that goes without an answer counts as Cancel.
    auto* dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("new-project-dialog"));
    QVBoxLayout* column = titledColumn(dialog, QStringLiteral("Start a new project?"), QSize(440, 0));
    QWidget* panel = column->parentWidget();
    column->addWidget(themeLabel(QStringLiteral("Your current project has been autosaved and can be reopened from File > Open Project."),
                                kThemeFontBodyLarge, QFont::Normal, kThemeMuted, panel));
    QHBoxLayout* row = buttonRow(column);
    QPushButton* cancel = workspaceDialogButton(QStringLiteral("Cancel"), false, panel);
    cancel->setObjectName(QStringLiteral("new-project-cancel"));
    QPushButton* confirm = workspaceDialogButton(QStringLiteral("New Project"), true, panel);
    confirm->setObjectName(QStringLiteral("new-project-confirm"));
    row->addWidget(cancel);
    row->addWidget(confirm);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    QCoro::Task<std::optional<bool>> answering =
        dialogAnswer<bool>(dialog, [](int result) -> std::optional<bool> { return result == QDialog::Accepted; });
    presentDialog(dialog, context, true);
    const std::optional<bool> answer = co_await std::move(answering);
    co_return answer.value_or(false);
}

// ---- Quit questions

namespace {

// A question with its buttons, the last one filled; answers the index of the button pressed, none
// when the dialog went otherwise.
QCoro::Task<std::optional<int>> askQuitQuestion(QWidget* context, QString objectName, QString title, QString text,
                                                QStringList buttons) {
    auto* dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(objectName);
    QVBoxLayout* column = titledColumn(dialog, title, QSize(460, 0));
    QWidget* panel = column->parentWidget();
    auto* line = themeLabel(text, kThemeFontBodyLarge, QFont::Normal, kThemeMuted, panel);
    line->setWordWrap(true);
    line->setObjectName(QStringLiteral("quit-question-text"));
    column->addWidget(line);
    QHBoxLayout* row = buttonRow(column);
    // The position in the list decides both the look and the answer: the last button is filled,
    // and button i closes the dialog with 100 + i. The callers compare with these positions, so
    // reordering the texts changes what their numbers mean.
    for (int index = 0; index < buttons.size(); ++index) {
        QPushButton* button = workspaceDialogButton(buttons[index], index == buttons.size() - 1, panel);
        button->setObjectName(QStringLiteral("quit-choice-%1").arg(index));
        row->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, index] { dialog->done(100 + index); });
    }
    // Dismissing a QDialog gives 0 and accepting gives 1, so codes from 100 up can only come from
    // the buttons. The third button closes with 102 and answers 2; Escape gives 0 and answers
    // none.
    QCoro::Task<std::optional<int>> answering = dialogAnswer<int>(dialog, [](int result) -> std::optional<int> {
        if (result < 100) return std::nullopt;
        return result - 100;
    });
    presentDialog(dialog, context, false);
    const std::optional<int> answer = co_await std::move(answering);
    co_return answer;
}

}  // namespace

QCoro::Task<bool> askStopTakeToQuit(QWidget* context) {
    QCoro::Task<std::optional<int>> asking =
        askQuitQuestion(context, QStringLiteral("quit-during-take-dialog"), QStringLiteral("Recording in progress"),
                        QStringLiteral("A voice-over take is being recorded. Stop it and keep it on the timeline before "
                                       "Kestrovan closes?"),
                        {QStringLiteral("Cancel"), QStringLiteral("Stop and Keep the Take")});
    // An empty optional is unequal to any number, so a dismissed question gives false just as
    // "Cancel" at index 0 does; only index 1 confirms.
    const std::optional<int> answer = co_await std::move(asking);
    co_return answer == 1;
}

QCoro::Task<bool> askCancelExportToQuit(QWidget* context) {
    QCoro::Task<std::optional<int>> asking =
        askQuitQuestion(context, QStringLiteral("quit-during-export-dialog"), QStringLiteral("Export in progress"),
                        QStringLiteral("An export is running. Closing Kestrovan cancels it and the video is not saved."),
                        {QStringLiteral("Keep Exporting"), QStringLiteral("Cancel Export and Quit")});
    // Index 1 is "Cancel Export and Quit". "Keep Exporting" and a dismissed question both give
    // false, and the export goes on.
    const std::optional<int> answer = co_await std::move(asking);
    co_return answer == 1;
}

QCoro::Task<UnsavedQuitChoice> askQuitWithUnsavedChanges(QWidget* context, QString text) {
    QCoro::Task<std::optional<int>> asking =
        askQuitQuestion(context, QStringLiteral("quit-unsaved-dialog"), QStringLiteral("Changes not saved"), text,
                        {QStringLiteral("Cancel"), QStringLiteral("Quit Without Saving"), QStringLiteral("Try Again")});
    const std::optional<int> answer = co_await std::move(asking);
    // The numbers follow the button list above: 0 cancels, 1 quits without saving, 2 tries again.
    // No answer falls through to cancel, so work is given up only on an explicit press.
    if (answer == 2) co_return UnsavedQuitChoice::tryAgain;
    if (answer == 1) co_return UnsavedQuitChoice::quitWithoutSaving;
    co_return UnsavedQuitChoice::cancel;
}

// ---- Telemetry export mode

QCoro::Task<std::optional<TelemetryExportMode>> askTelemetryExportMode(QWidget* context) {
    auto* dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("telemetry-export-mode-dialog"));
    QVBoxLayout* column = titledColumn(dialog, QStringLiteral("Export Telemetry"), QSize(440, 0));
    QWidget* panel = column->parentWidget();
    column->addWidget(themeLabel(QStringLiteral("Choose which telemetry version to export."), kThemeFontBodyLarge, QFont::Normal, kThemeMuted, panel));
    QHBoxLayout* row = buttonRow(column);
    QPushButton* cancel = workspaceDialogButton(QStringLiteral("Cancel"), false, panel);
    QPushButton* original = workspaceDialogButton(QStringLiteral("Original"), false, panel);
    QPushButton* repaired = workspaceDialogButton(QStringLiteral("Repaired"), true, panel);
    cancel->setObjectName(QStringLiteral("telemetry-export-cancel"));
    original->setObjectName(QStringLiteral("telemetry-export-original"));
    repaired->setObjectName(QStringLiteral("telemetry-export-repaired"));
    row->addWidget(cancel);
    row->addWidget(original);
    row->addWidget(repaired);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The codes 10 and 11 stand for the two versions and are translated back below. Cancel goes
    // through reject(), whose 0 matches neither and leaves the answer empty.
    QObject::connect(original, &QPushButton::clicked, dialog, [dialog] { dialog->done(10); });
    QObject::connect(repaired, &QPushButton::clicked, dialog, [dialog] { dialog->done(11); });
    QCoro::Task<std::optional<TelemetryExportMode>> answering =
        dialogAnswer<TelemetryExportMode>(dialog, [](int result) -> std::optional<TelemetryExportMode> {
            if (result == 10) return TelemetryExportMode::originalRaw;
            if (result == 11) return TelemetryExportMode::repairedJson;
            return std::nullopt;
        });
    presentDialog(dialog, context, true);
    std::optional<TelemetryExportMode> answer = co_await std::move(answering);
    co_return answer;
}

// ---- What's New

QString stripReleaseNotesMarkdown(const QString& markdown) {
    // The patterns are static, so they are compiled once and not on each call.
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    static const QRegularExpression markup(QStringLiteral("[`*_#>-]"));
    static const QRegularExpression link(QStringLiteral("\\[([^\\]]+)\\]\\(([^)]+)\\)"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString text = markdown;
    // Tags go first, since the next step removes the ">" they are recognised by. Whitespace goes
    // last, to close the gaps the other steps leave; line breaks go with it, so the notes become
    // one paragraph. "## Fixes", a line break and "* <b>Map</b> [guide](page)" end as "Fixes Map
    // guide (page)".
    text.replace(tag, QStringLiteral(" "));
    text.replace(markup, QStringLiteral(" "));
    text.replace(link, QStringLiteral("\\1 (\\2)"));
    text.replace(space, QStringLiteral(" "));
    return text.trimmed();
}

WhatsNewDialog::WhatsNewDialog(const QString& runningVersion, const UpdateReleaseNotes& notes, QWidget* parent)
    : QDialog(parent), title_(QStringLiteral("What's New in v") + runningVersion) {
    setObjectName(QStringLiteral("whats-new-dialog"));
    QVBoxLayout* column = titledColumn(this, title_, QSize(508, 0));
    QWidget* panel = column->parentWidget();
    auto* scroll = new QScrollArea(panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedWidth(460);
    scroll->setMaximumHeight(360);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    content_ = new QWidget();
    content_->setObjectName(QStringLiteral("whats-new-content"));
    auto* lines = new QVBoxLayout(content_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(kThemeSpacingSmall);
    // Title, bullets and markdown are independent of each other: a part that is missing or empty
    // adds neither a label nor its spacing.
    if (notes.title && !notes.title->isEmpty()) {
        lines->addWidget(themeLabel(*notes.title, kThemeFontHeading, QFont::DemiBold, Qt::white, content_));
        lines->addSpacing(2);  // 8 px with the spacing
    }
    for (const QString& bullet : notes.bullets)
        lines->addWidget(themeLabel(QStringLiteral("• ") + bullet, kThemeFontBodyLarge, QFont::Normal, kThemeText, content_));
    if (notes.markdown && !notes.markdown->trimmed().isEmpty()) {
        lines->addSpacing(2);
        lines->addWidget(themeLabel(stripReleaseNotesMarkdown(*notes.markdown), kThemeFontBody, QFont::Normal, kThemeMuted, content_));
    }
    lines->addStretch(1);
    scroll->setWidget(content_);
    // Short notes get a box of their own height with 4 px to spare, long ones stop at 360 and
    // scroll: a hint of 120 gives 124, one of 900 gives 360. It is measured after the last label
    // is in, as the hint would be too small before.
    scroll->setMinimumHeight(std::min(360, content_->sizeHint().height() + 4));
    column->addWidget(scroll, 1);
    QHBoxLayout* row = buttonRow(column);
    if (notes.changelogUrl && !notes.changelogUrl->isEmpty()) {
        changelog_ = workspaceDialogButton(QStringLiteral("View changelog"), false, panel);
        changelog_->setObjectName(QStringLiteral("whats-new-changelog"));
        // Copied for the click handler, which runs long after the notes passed by reference may be
        // gone.
        const QString url = *notes.changelogUrl;
        // The callback is looked up at the click and not now, because showWhatsNewDialog() sets it
        // only after construction. Opening the changelog leaves the dialog open.
        connect(changelog_, &QPushButton::clicked, this, [this, url] {
            if (onViewChangelog) onViewChangelog(url);
        });
        row->addWidget(changelog_);
    }
    done_ = workspaceDialogButton(QStringLiteral("Done"), true, panel);
    done_->setObjectName(QStringLiteral("whats-new-done"));
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(done_);
}

// Reads the notes back from the labels, in the order they were added, which is the order on
// screen. Only direct children count, so a label nested in another widget would be left out.
QStringList WhatsNewDialog::lines() const {
    QStringList out;
    for (QLabel* label : content_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) out << label->text();
    return out;
}

QCoro::Task<void> showWhatsNewDialog(QWidget* context, QString runningVersion, UpdateReleaseNotes notes,
                                     std::function<void(const QString& url)> onViewChangelog) {
    auto* dialog = new WhatsNewDialog(runningVersion, notes, context ? context->window() : nullptr);
    // Set before the dialog is presented, so the changelog button has its callback by the first
    // click.
    dialog->onViewChangelog = std::move(onViewChangelog);
    // Every way of closing gives the same answer: the wait only tells that the dialog is done.
    QCoro::Task<std::optional<bool>> answering = dialogAnswer<bool>(dialog, [](int) -> std::optional<bool> { return true; });
    presentDialog(dialog, context, true);
    co_await std::move(answering);
}

// ---- Telemetry sensors

namespace {

// Used both for the fixed width of the scroll area and for asking the content its height, so that
// the wrapped texts are measured at the width they are shown in.
constexpr int kSensorContentWidth = 440;
constexpr int kSensorContentMaxHeight = 480;
constexpr int kSensorIconSide = 20;

struct SensorStatusLook {
    QString icon;
    QColor color;
    // The status in words, set as the icon's accessible name, because the icon shows it by shape
    // and colour alone.
    QString spoken;
};

// Gives each status one icon with one fixed colour; SensorLine relies on that when it compares
// only icon names. A warning speaks its own message if it has one and a general text otherwise.
// The missing status leaves the switch for the last return, as would a value that has no case.
SensorStatusLook sensorStatusLook(const TelemetrySensorAvailability& row) {
    switch (row.status) {
    case TelemetrySensorHealthStatus::available: return {QStringLiteral("check_circle"), kThemeSuccess, QStringLiteral("Usable data found")};
    case TelemetrySensorHealthStatus::warning:
        return {QStringLiteral("warning"), kThemeAmber,
                row.message && !row.message->isEmpty() ? *row.message : QStringLiteral("Warning: suspicious telemetry data")};
    case TelemetrySensorHealthStatus::missing: break;
    }
    return {QStringLiteral("cancel"), kThemeError, QStringLiteral("No data found")};
}

QLabel* sensorIconLabel(const QString& key, QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setObjectName(key);
    icon->setFixedSize(kSensorIconSide, kSensorIconSide);
    return icon;
}

// Takes the pixel ratio from the label itself, so the icon is as sharp as the screen the label is
// on.
void paintSensorIcon(QLabel* icon, const QString& name, const QColor& color) {
    icon->setPixmap(shellIcon(name, kSensorIconSide, color, icon->devicePixelRatioF()));
}

// A pill switch: the track turns green while on.
class RepairedTelemetrySwitch : public SettingSwitch {
public:
    explicit RepairedTelemetrySwitch(QWidget* parent)
        : SettingSwitch(QStringLiteral("Use repaired telemetry"), parent, kThemeSuccess) {}
};

}  // namespace

// One sensor of the list: its label, the issue text of a warning and the status icon.
class TelemetryAvailabilityDialog::SensorLine : public QWidget {
public:
    // Made without data: the texts and the icon stay empty until showRow() fills them, so the
    // dialog can keep one line per sensor and reuse it on every refresh.
    SensorLine(TelemetrySensorId id, QWidget* parent) : QWidget(parent) {
        const QString name = toName(id);
        setObjectName(QStringLiteral("telemetry-sensor-") + name);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(kThemeSpacingLarge);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        label_ = themeLabel(QString(), kThemeFontTitle, QFont::Bold, Qt::white, this);
        label_->setObjectName(QStringLiteral("telemetry-sensor-label-") + name);
        warning_ = themeLabel(QString(), kThemeFontBody, QFont::Normal, kThemeAmber, this);
        warning_->setObjectName(QStringLiteral("telemetry-sensor-warning-") + name);
        texts->addWidget(label_);
        texts->addWidget(warning_);
        row->addLayout(texts, 1);
        icon_ = sensorIconLabel(QStringLiteral("telemetry-sensor-status-") + name, this);
        row->addWidget(icon_, 0, Qt::AlignTop);
    }

    void showRow(const TelemetrySensorAvailability& row) {
        label_->setText(row.label);
        // The amber text needs both a warning status and a message. A warning without a message
        // shows its icon only, while the accessible name still carries the general text.
        const bool hasIssue = row.status == TelemetrySensorHealthStatus::warning && row.message && !row.message->isEmpty();
        warning_->setText(hasIssue ? *row.message : QString());
        warning_->setVisible(hasIssue);
        const SensorStatusLook look = sensorStatusLook(row);
        // A refresh can come with every change of the state, so the icon is drawn again only when
        // it differs. Comparing names is enough, since each name comes with a single colour.
        if (look.icon != iconName_) {
            paintSensorIcon(icon_, look.icon, look.color);
            iconName_ = look.icon;
        }
        icon_->setAccessibleName(look.spoken);
    }

private:
    QLabel* label_;
    QLabel* warning_;
    QLabel* icon_;
    // The icon painted last; empty until the first showRow(), which therefore always paints.
    QString iconName_;
};

// The dark box with the repair: its button while there is nothing repaired, then the switch between
// original and repaired telemetry with what the repair did; and the error of a failed repair.
class TelemetryAvailabilityDialog::RepairBox : public QFrame {
public:
    explicit RepairBox(QWidget* parent) : QFrame(parent) {
        setObjectName(QStringLiteral("telemetry-repair-box"));
        // The rule names the object because QLabel is itself a QFrame: a plain QFrame rule would
        // put the border and the fill on every label in the box.
        setStyleSheet(QStringLiteral("QFrame#telemetry-repair-box { background: %1; border: 1px solid %2; border-radius: %3px; }")
                          .arg(themeCss(kThemeDarkFillRgb), themeCss(kThemeBorderRgb)).arg(kThemeRadiusCard));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 12, 14, 12);
        column->setSpacing(10);
        column->addWidget(themeLabel(QStringLiteral("Repair removes GPS outliers and stabilizes derived metrics for all gauges."), kThemeFontBody,
                                    QFont::Normal, kThemeSoftText, this));

        repair_ = workspaceDialogButton(QStringLiteral("Repair Telemetry"), true, this);
        repair_->setObjectName(QStringLiteral("telemetry-repair-button"));
        column->addWidget(repair_, 0, Qt::AlignLeft);

        fixed_ = new QWidget(this);
        // This row, the switch row and the summary are widgets of their own so that showState()
        // can hide each with everything in it, and the layout closes the gap.
        fixed_->setObjectName(QStringLiteral("telemetry-repair-fixed"));
        auto* fixedRow = new QHBoxLayout(fixed_);
        fixedRow->setContentsMargins(0, 0, 0, 0);
        fixedRow->setSpacing(kThemeSpacing);
        QLabel* fixedIcon = sensorIconLabel(QStringLiteral("telemetry-repair-fixed-icon"), fixed_);
        paintSensorIcon(fixedIcon, QStringLiteral("check_circle"), kThemeSuccess);
        fixedRow->addWidget(fixedIcon);
        fixedRow->addWidget(themeLabel(QStringLiteral("Telemetry fixed"), kThemeFontBodyLarge, QFont::Bold, kThemeSuccess, fixed_), 1);
        column->addWidget(fixed_);

        useRow_ = new QWidget(this);
        useRow_->setObjectName(QStringLiteral("telemetry-use-repaired-row"));
        auto* useLayout = new QHBoxLayout(useRow_);
        useLayout->setContentsMargins(0, 0, 0, 0);
        useLayout->addWidget(themeLabel(QStringLiteral("Use repaired telemetry"), kThemeFontBodyLarge, QFont::Normal, Qt::white, useRow_), 1);
        useSwitch_ = new RepairedTelemetrySwitch(useRow_);
        useSwitch_->setObjectName(QStringLiteral("telemetry-use-repaired-switch"));
        useLayout->addWidget(useSwitch_);
        column->addWidget(useRow_);

        summary_ = new QWidget(this);
        summary_->setObjectName(QStringLiteral("telemetry-repair-summary"));
        auto* summaryColumn = new QVBoxLayout(summary_);
        summaryColumn->setContentsMargins(0, 0, 0, 0);
        summaryColumn->setSpacing(2);
        summaryHeading_ = themeLabel(QString(), kThemeFontBody, QFont::DemiBold, kThemeMuted, summary_);
        summaryHeading_->setObjectName(QStringLiteral("telemetry-repair-summary-heading"));
        summaryCounts_ = themeLabel(QString(), kThemeFontSmall, QFont::Normal, kThemeSoftText, summary_);
        summaryCounts_->setObjectName(QStringLiteral("telemetry-repair-summary-counts"));
        summaryConfidence_ = themeLabel(QString(), kThemeFontSmall, QFont::Normal, kThemeSoftText, summary_);
        summaryConfidence_->setObjectName(QStringLiteral("telemetry-repair-summary-confidence"));
        summaryColumn->addWidget(summaryHeading_);
        summaryColumn->addWidget(summaryCounts_);
        summaryColumn->addWidget(summaryConfidence_);
        column->addWidget(summary_);

        error_ = themeLabel(QString(), kThemeFontBody, QFont::Normal, kThemeErrorTextLight, this);
        error_->setObjectName(QStringLiteral("telemetry-repair-error"));
        column->addWidget(error_);
    }

    QPushButton* repairButton() const { return repair_; }
    QCheckBox* useSwitch() const { return useSwitch_; }

    // Sets the box from the state alone, so it can be called at any time and any number of times.
    // Before a repair only the button shows; while one runs it reads "Repairing..." and is
    // disabled; with repaired data the button gives way to the green note, the switch and the
    // summary. If a repair ends with an error and no repaired data, the button is back and the
    // error stands below.
    void showState(const TelemetryState& telemetry) {
        const bool repaired = telemetry.hasRepairedData();
        const bool repairedActive = telemetry.dataMode() == TelemetryDataMode::repaired;
        repair_->setVisible(!repaired);
        repair_->setText(telemetry.isRepairing() ? QStringLiteral("Repairing...") : QStringLiteral("Repair Telemetry"));
        repair_->setEnabled(!telemetry.isRepairing());
        fixed_->setVisible(repaired);
        useRow_->setVisible(repaired);
        useSwitch_->setChecked(repairedActive);  // clicks, not this, reach the state
        const std::optional<TelemetryRepairSummary>& summary = telemetry.repairSummary();
        // A summary is shown only together with repaired data, so one without the other leaves the
        // row hidden with its old texts.
        summary_->setVisible(repaired && summary);
        if (repaired && summary) showSummary(*summary, repairedActive);
        const std::optional<QString>& error = telemetry.repairError();
        error_->setVisible(error.has_value());
        error_->setText(error.value_or(QString()));
    }

private:
    void showSummary(const TelemetryRepairSummary& summary, bool repairedActive) {
        // Repaired data may exist while the original is in use, so the heading tells which is the
        // case, and its colour follows the switch.
        summaryHeading_->setText(repairedActive ? QStringLiteral("Repaired telemetry active") : QStringLiteral("Repaired telemetry available"));
        setThemeTextColor(summaryHeading_, repairedActive ? kThemeSuccess : kThemeMuted);
        summaryCounts_->setText(QStringLiteral("Outliers removed: %1 • Interpolated: %2 • Held: %3")
                                    .arg(summary.hardOutlierSamplesRemoved)
                                    .arg(summary.interpolatedSamples)
                                    .arg(summary.heldSamples));
        // The score is a fraction: 0.876 becomes 87.6 and then 88. A score that is not finite
        // shows as 0%, since converting it to an integer would be undefined.
        const double percent = std::isfinite(summary.confidenceScore) ? std::round(summary.confidenceScore * 100) : 0.0;
        summaryConfidence_->setText(QStringLiteral("Confidence: %1%").arg(static_cast<qint64>(percent)));
    }

    QPushButton* repair_;
    QWidget* fixed_;
    QWidget* useRow_;
    QCheckBox* useSwitch_;
    QWidget* summary_;
    QLabel* summaryHeading_;
    QLabel* summaryCounts_;
    QLabel* summaryConfidence_;
    QLabel* error_;
};

TelemetryAvailabilityDialog::TelemetryAvailabilityDialog(std::optional<TelemetryDataset> openedDataset, TelemetryState& telemetry,
                                                         Actions actions, QWidget* parent)
    : QDialog(parent), openedDataset_(std::move(openedDataset)), telemetry_(&telemetry), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("telemetry-availability-dialog"));
    QVBoxLayout* column = titledColumn(this, QStringLiteral("Telemetry Sensors"));
    QWidget* panel = column->parentWidget();

    scroll_ = new QScrollArea(panel);
    scroll_->setObjectName(QStringLiteral("telemetry-sensors-scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFixedWidth(kSensorContentWidth);
    content_ = new QWidget();
    content_->setObjectName(QStringLiteral("telemetry-sensors-content"));
    scroll_->viewport()->setAutoFillBackground(false);
    auto* lines = new QVBoxLayout(content_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(kThemeSpacingLarge);
    QLabel* note = themeLabel(QStringLiteral("Green check means usable data was found. Warning means data is present but appears corrupt or "
                                            "malformed. Missing sensors are hidden from this list."),
                             kThemeFontBody, QFont::Normal, kThemeMuted, content_);
    note->setObjectName(QStringLiteral("telemetry-sensors-note"));
    lines->addWidget(note);

    sensorColumn_ = new QVBoxLayout();
    sensorColumn_->setSpacing(kThemeSpacingTight);
    // All lines are made once, and refresh() finds them by the number behind the id. This order
    // therefore has to match the values of TelemetrySensorId; a sensor added there needs its line
    // at the same position here.
    for (TelemetrySensorId id : {TelemetrySensorId::gps, TelemetrySensorId::accl, TelemetrySensorId::gyro, TelemetrySensorId::grav,
                                 TelemetrySensorId::magn}) {
        auto* line = new SensorLine(id, content_);
        sensorColumn_->addWidget(line);
        sensorLines_.push_back(line);
    }
    lines->addLayout(sensorColumn_);

    emptyBox_ = new QFrame(content_);
    emptyBox_->setObjectName(QStringLiteral("telemetry-sensors-empty"));
    // As in the repair box, the rule is bound to the object name, or the label inside would get
    // the frame as well.
    emptyBox_->setStyleSheet(QStringLiteral("QFrame#telemetry-sensors-empty { background: %1;"
                                            " border: 1px solid %2; border-radius: %3px; }")
                                 .arg(themeCss(themeWithAlpha(kThemeAmberRgb, 30)), themeCss(themeWithAlpha(kThemeAmberRgb, 110)))
                                 .arg(kThemeRadiusCard));
    auto* emptyLayout = new QVBoxLayout(emptyBox_);
    emptyLayout->setContentsMargins(14, 12, 14, 12);
    emptyLayout->addWidget(themeLabel(QStringLiteral("No telemetry sensor streams were detected in this file."), kThemeFontBodyLarge, QFont::Normal,
                                     QColor(0xFC, 0xD3, 0x4D), emptyBox_));
    lines->addWidget(emptyBox_);

    repairBox_ = new RepairBox(content_);
    lines->addWidget(repairBox_);
    lines->addStretch(1);
    scroll_->setWidget(content_);
    // setWidget() turns the content's background fill on, so it has to be switched off after that
    // call and not before.
    content_->setAutoFillBackground(false);  // the panel shows through
    column->addWidget(scroll_, 1);

    QHBoxLayout* row = buttonRow(column);
    tips_ = workspaceDialogButton(QStringLiteral("Telemetry Tips"), false, panel);
    tips_->setObjectName(QStringLiteral("telemetry-dialog-tips"));
    // Replaces the style set by workspaceDialogButton() to give this one button amber text and
    // hover.
    tips_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 8px 14px; }"
                                        "QPushButton:hover { background: %2; border-radius: %3px; }")
                             .arg(themeCss(kThemeAmberRgb), themeCss(themeWithAlpha(kThemeAmberRgb, 24))).arg(kThemeRadiusControl));
    export_ = workspaceDialogButton(QStringLiteral("Export Raw Telemetry"), false, panel);
    export_->setObjectName(QStringLiteral("telemetry-dialog-export"));
    close_ = workspaceDialogButton(QStringLiteral("Close"), true, panel);
    close_->setObjectName(QStringLiteral("telemetry-dialog-close"));
    row->addWidget(tips_);
    row->addWidget(export_);
    row->addWidget(close_);

    // Tips and export do not run from here. The button only closes the dialog with its code, and
    // showTelemetryAvailabilityDialog() starts the action afterwards.
    connect(tips_, &QPushButton::clicked, this, [this] { done(tipsChosen); });
    connect(export_, &QPushButton::clicked, this, [this] { done(exportChosen); });
    connect(close_, &QPushButton::clicked, this, [this] { done(closed); });
    // Unlike the other buttons, repair leaves the dialog open: its progress and outcome come back
    // through the state's change signal and refresh().
    connect(repairBox_->repairButton(), &QPushButton::clicked, this,
            [this] { runInBackground(runRepair(), "Repairing telemetry from the sensors dialog"); });
    // Listens to clicked and not to toggled, because setChecked() emits toggled too; otherwise
    // each update of the switch from the state would come back here as a new request.
    connect(repairBox_->useSwitch(), &QCheckBox::clicked, this, [this](bool on) {
        setUseRepaired(on);
        // A switch the state refused goes back to where the state is.
        if (telemetry_) repairBox_->useSwitch()->setChecked(telemetry_->dataMode() == TelemetryDataMode::repaired);
    });
    connect(&telemetry, &TelemetryState::changed, this, &TelemetryAvailabilityDialog::refresh);
    // The first fill, after all the widgets are made and the signal is connected; until then the
    // lines are empty.
    refresh();
}

TelemetryAvailabilityDialog::~TelemetryAvailabilityDialog() = default;

// The rows worth listing: sensors reported as missing are dropped, and no dataset gives no rows.
// An empty result therefore does not tell a file without sensors from no file at all; refresh()
// tests the dataset itself for that.
std::vector<TelemetrySensorAvailability> TelemetryAvailabilityDialog::presentSensors(const TelemetryDataset* dataset) {
    std::vector<TelemetrySensorAvailability> rows;
    if (!dataset) return rows;
    for (TelemetrySensorAvailability& row : dataset->sensorAvailability())
        if (row.status != TelemetrySensorHealthStatus::missing) rows.push_back(std::move(row));
    return rows;
}

// Makes a filled line outside the dialog's own set. It is not in sensorLines_, so refresh() does
// not update it.
QWidget* TelemetryAvailabilityDialog::buildSensorRow(const TelemetrySensorAvailability& row, QWidget* parent) {
    auto* line = new SensorLine(row.id, parent);
    line->showRow(row);
    return line;
}

// The state's active dataset goes before the one the dialog was opened with, so the rows follow a
// switch between original and repaired data. The pointer leads into the state or into this dialog
// and holds only until either changes; use it at once and do not keep it across a wait.
const TelemetryDataset* TelemetryAvailabilityDialog::shownDataset() const {
    if (telemetry_ && telemetry_->activeDataset()) return &*telemetry_->activeDataset();
    return openedDataset_ ? &*openedDataset_ : nullptr;
}

void TelemetryAvailabilityDialog::setUseRepaired(bool on) {
    if (telemetry_) telemetry_->chooseDataMode(on ? TelemetryDataMode::repaired : TelemetryDataMode::original);
}

QCoro::Task<void> TelemetryAvailabilityDialog::runRepair() {
    // Without data or without an action there is nothing to repair, and the task ends at once.
    if (!shownDataset() || !actions_.repair) co_return;
    // Our own copy: the dialog may close, and take its actions with it, while the repair runs.
    const Action repair = actions_.repair;
    QCoro::Task<void> repairing = repair();
    // No member is used after this wait, since the dialog may be gone; what the repair changed is
    // shown by refresh() if the dialog is still there.
    co_await std::move(repairing);
}

void TelemetryAvailabilityDialog::refresh() {
    // With the state gone the dialog keeps what it showed last.
    if (!telemetry_) return;
    const TelemetryDataset* dataset = shownDataset();
    const std::vector<TelemetrySensorAvailability> rows = presentSensors(dataset);
    // Starts from all hidden, so a line whose sensor is not in the current dataset disappears,
    // even if it was shown before. With rows for gps and accl alone, those two lines show and the
    // other three are hidden.
    std::vector<bool> shown(sensorLines_.size(), false);
    bool anyWarning = false;
    for (const TelemetrySensorAvailability& row : rows) {
        const auto index = static_cast<size_t>(row.id);
        // A sensor that has no line here is skipped; it still counts as a row, so the empty notice
        // stays away.
        if (index >= sensorLines_.size()) continue;
        sensorLines_[index]->showRow(row);
        shown[index] = true;
        anyWarning = anyWarning || row.status == TelemetrySensorHealthStatus::warning;
    }
    for (size_t i = 0; i < sensorLines_.size(); ++i) sensorLines_[i]->setVisible(shown[i]);
    // The notice appears for a dataset without usable rows and also without a dataset; the repair
    // box needs a dataset, even one whose rows are all missing.
    emptyBox_->setVisible(rows.empty());
    repairBox_->setVisible(dataset != nullptr);
    if (dataset) repairBox_->showState(*telemetry_);

    const bool repaired = telemetry_->hasRepairedData();
    // Tips are hidden in one case only: sensors are listed, none has a warning and nothing was
    // repaired.
    tips_->setVisible(rows.empty() || anyWarning || repaired);
    export_->setText(repaired ? QStringLiteral("Export Telemetry") : QStringLiteral("Export Raw Telemetry"));
    // Comes last, because the lines and boxes shown or hidden above change the height of the
    // content.
    fitScrollHeight();
}

void TelemetryAvailabilityDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    fitScrollHeight();  // the styles are applied by now, and with them the boxes' true heights
}

void TelemetryAvailabilityDialog::fitScrollHeight() {
    // The list grows with its content up to a limit, then scrolls.
    const int contentHeight = content_->heightForWidth(kSensorContentWidth);
    scroll_->setFixedHeight(std::min(kSensorContentMaxHeight, contentHeight > 0 ? contentHeight : content_->sizeHint().height()));
}

QCoro::Task<void> showTelemetryAvailabilityDialog(QWidget* context, std::optional<TelemetryDataset> dataset, TelemetryState& telemetry,
                                                  TelemetryAvailabilityDialog::Actions actions) {
    // The dialog gets a copy of the actions and not the original, because the tips and export
    // actions are taken from the parameter below, after the dialog has gone.
    auto* dialog = new TelemetryAvailabilityDialog(std::move(dataset), telemetry, actions, context ? context->window() : nullptr);
    // Each code is passed on unchanged and sorted out after the wait; closing or dismissing
    // matches neither test and leaves chosen empty.
    QCoro::Task<std::optional<int>> answering = dialogAnswer<int>(dialog, [](int result) -> std::optional<int> { return result; });
    presentDialog(dialog, context, true);
    const std::optional<int> outcome = co_await std::move(answering);
    // Tips and export take over from the dialog, which is gone by now.
    TelemetryAvailabilityDialog::Action chosen;
    if (outcome == TelemetryAvailabilityDialog::tipsChosen) chosen = std::move(actions.openTips);
    if (outcome == TelemetryAvailabilityDialog::exportChosen) chosen = std::move(actions.exportTelemetry);
    if (!chosen) co_return;
    // The action stays in chosen until its task has ended. If it is a coroutine lambda, its
    // captures live in that function object, and dropping it early would leave the running task
    // without them.
    QCoro::Task<void> running = chosen();
    co_await std::move(running);
}

}  // namespace kestrovan
