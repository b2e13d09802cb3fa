/*
 * Builds the small dialogs of the workspace from shared pieces and turns the way each one closes
 * into a value that a coroutine can wait for. A dialog stacks its title, its content and a row of
 * buttons in one panel, and the closing buttons end it with a result code. The asking functions
 * create the dialog over the context's window, make the answer task with a function that maps the
 * code to a value, present the dialog and only then wait. What they were given by pointer or
 * reference is used before that wait and not after it.
 */
#include "app/widgets/workspace_dialogs.h"
#include "app/widgets/theme_colors.h"

#include "app/state/telemetry_state.h"
#include "app/util/design_font.h"
#include "app/widgets/dialog_presenter.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrovan {
namespace {

constexpr QRgb kWorkspaceDialogColor = 0xFF1A2230;

QLabel* workspaceDialogLabel(const QString& text, double pixels, QFont::Weight weight, QColor color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Text is shown literally: a release note bullet that contains <b> appears with its brackets
    // instead of turning bold.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(designFont(pixels, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QPushButton* workspaceDialogButton(const QString& text, bool filled, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(designFont(13, QFont::DemiBold));
    // QDialog clicks an auto-default button when Enter is pressed. With that off, Enter in the
    // rename field runs only the field's own returnPressed handler and cannot also press Cancel.
    button->setAutoDefault(false);
    button->setStyleSheet(filled ? QStringLiteral("QPushButton { color: white; background: #2563EB; border: none; border-radius: 8px;"
                                                  " padding: 8px 16px; } QPushButton:hover { background: #1D4ED8; }")
                                 : QStringLiteral("QPushButton { color: #93C5FD; background: transparent; border: none; padding: 8px 14px; }"
                                                  "QPushButton:hover { background: rgba(255,255,255,20); border-radius: 8px; }"));
    return button;
}

// The panel's column: the title, then whatever the caller adds.
QVBoxLayout* titledColumn(QDialog* dialog, const QString& title, QSize size = QSize()) {
    dialog->setWindowTitle(title);
    QFrame* panel = makeDialogPanel(dialog, size, QColor::fromRgba(kWorkspaceDialogColor), 16);
    // The column is the panel's own layout, so callers get the panel back through
    // column->parentWidget() and use it as the parent of the widgets they add.
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    auto* heading = workspaceDialogLabel(title, 18, QFont::Bold, Qt::white, panel);
    heading->setObjectName(QStringLiteral("dialog-title"));
    column->addWidget(heading);
    return column;
}

// The row joins the column at once, so call this after the dialog's content has been added, or the
// buttons end up above it. The leading stretch takes the free width and pushes the buttons to the
// far end.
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
    auto* label = workspaceDialogLabel(QStringLiteral("Project name"), 12, QFont::DemiBold, kThemeMuted, panel);
    field_ = new QLineEdit(currentName, panel);
    field_->setObjectName(QStringLiteral("project-name-field"));
    field_->setFont(designFont(14));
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
    // Shared by the Rename button and Enter. The name is stored before accept(), because ask()
    // reads it once the dialog has been accepted. "  Tour  " gives "Tour"; a field of blanks gives
    // an empty string, which is still an answer and differs from none.
    auto submit = [this] {
        result_ = field_->text().trimmed();
        accept();
    };
    connect(rename_, &QPushButton::clicked, this, submit);
    connect(field_, &QLineEdit::returnPressed, this, submit);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    field_->selectAll();
    field_->setFocus();
}

QCoro::Task<std::optional<QString>> RenameProjectDialog::ask(QWidget* context, QString currentName) {
    auto* dialog = new RenameProjectDialog(currentName, context ? context->window() : nullptr);
    // The name is read from the dialog itself, so the dialog must still exist when this function
    // runs. dialog->result() is the optional name here: it hides QDialog's integer result, which
    // arrives as the argument instead.
    QCoro::Task<std::optional<QString>> answering = dialogAnswer<QString>(dialog, [dialog](int result) -> std::optional<QString> {
        if (result != QDialog::Accepted) return std::nullopt;
        return dialog->result();
    });
    presentDialog(dialog, context, true);
    // Focus is asked for again once the dialog is presented, so that typing goes into the field
    // and replaces the name the constructor selected.
    dialog->field()->setFocus();
    std::optional<QString> answer = co_await std::move(answering);
    co_return answer;
}

// ---- New project

QCoro::Task<bool> askStartNewProject(QWidget* context) {
    auto* dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("new-project-dialog"));
    QVBoxLayout* column = titledColumn(dialog, QStringLiteral("Start a new project?"), QSize(440, 0));
    QWidget* panel = column->parentWidget();
    // The wording tells the user that the current project is already saved. Nothing is saved here,
    // so that has to be true before the question is asked.
    column->addWidget(workspaceDialogLabel(QStringLiteral("Your current project has been autosaved and can be reopened from File > Open Project."),
                                13, QFont::Normal, kThemeMuted, panel));
    QHBoxLayout* row = buttonRow(column);
    QPushButton* cancel = workspaceDialogButton(QStringLiteral("Cancel"), false, panel);
    cancel->setObjectName(QStringLiteral("new-project-cancel"));
    QPushButton* confirm = workspaceDialogButton(QStringLiteral("New Project"), true, panel);
    confirm->setObjectName(QStringLiteral("new-project-confirm"));
    row->addWidget(cancel);
    row->addWidget(confirm);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    // Each result code becomes an answer: Accepted gives true, Cancel and other ways of rejecting
    // give false. The value_or(false) below covers a task that ends without an answer, so a new
    // project needs an explicit yes.
    QCoro::Task<std::optional<bool>> answering =
        dialogAnswer<bool>(dialog, [](int result) -> std::optional<bool> { return result == QDialog::Accepted; });
    presentDialog(dialog, context, true);
    const std::optional<bool> answer = co_await std::move(answering);
    co_return answer.value_or(false);
}

// ---- Telemetry export mode

QCoro::Task<std::optional<TelemetryExportMode>> askTelemetryExportMode(QWidget* context) {
    auto* dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("telemetry-export-mode-dialog"));
    QVBoxLayout* column = titledColumn(dialog, QStringLiteral("Export Telemetry"), QSize(440, 0));
    QWidget* panel = column->parentWidget();
    column->addWidget(workspaceDialogLabel(QStringLiteral("Choose which telemetry version to export."), 13, QFont::Normal, kThemeMuted, panel));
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
    // The two versions need codes of their own, since QDialog uses 1 for accepted and 0 for
    // rejected. A click on Repaired ends the dialog with 11, which the function below maps to
    // repairedJson; Cancel ends it with 0 and falls through to none. Change a code here and in
    // that function together.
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
    // The patterns are static, so they are built on the first call and reused afterwards.
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    static const QRegularExpression markup(QStringLiteral("[`*_#>-]"));
    static const QRegularExpression link(QStringLiteral("\\[([^\\]]+)\\]\\(([^)]+)\\)"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString text = markdown;
    // Tags have to go first: the markup step also removes ">", after which a tag would no longer
    // match and its name would stay in the text.
    text.replace(tag, QStringLiteral(" "));
    text.replace(markup, QStringLiteral(" "));
    // Brackets and parentheses are not among the markup characters, so a link is still whole at
    // this point. "## Fixes - <b>Export</b>, see [guide](docs)" ends up as "Fixes Export , see
    // guide (docs)".
    text.replace(link, QStringLiteral("\\1 (\\2)"));
    // Line breaks count as white space too, so headings and list items run together into one
    // paragraph that the label wraps.
    text.replace(space, QStringLiteral(" "));
    return text.trimmed();
}

WhatsNewDialog::WhatsNewDialog(const QString& runningVersion, const UpdateReleaseNotes& notes, QWidget* parent)
    : QDialog(parent), title_(QStringLiteral("What's New in v") + runningVersion) {
    // The notes are read during construction only. A title, markdown text or changelog link that
    // is absent or empty adds no widget, and changelogButton() then stays null.
    setObjectName(QStringLiteral("whats-new-dialog"));
    QVBoxLayout* column = titledColumn(this, title_, QSize(508, 0));
    QWidget* panel = column->parentWidget();
    auto* scroll = new QScrollArea(panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // 460 is the 508 px panel width less the 24 px margins that titledColumn sets on the left and
    // right.
    scroll->setFixedWidth(460);
    scroll->setMaximumHeight(360);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    content_ = new QWidget();
    content_->setObjectName(QStringLiteral("whats-new-content"));
    auto* lines = new QVBoxLayout(content_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    if (notes.title && !notes.title->isEmpty()) {
        lines->addWidget(workspaceDialogLabel(*notes.title, 15, QFont::DemiBold, Qt::white, content_));
        lines->addSpacing(2);  // 8 px with the spacing
    }
    for (const QString& bullet : notes.bullets)
        lines->addWidget(workspaceDialogLabel(QStringLiteral("• ") + bullet, 13, QFont::Normal, QColor(0xE2, 0xE8, 0xF0), content_));
    if (notes.markdown && !notes.markdown->trimmed().isEmpty()) {
        lines->addSpacing(2);
        lines->addWidget(workspaceDialogLabel(stripReleaseNotesMarkdown(*notes.markdown), 12, QFont::Normal, kThemeMuted, content_));
    }
    lines->addStretch(1);
    // The scroll area takes ownership of content_, which was created without a parent.
    scroll->setWidget(content_);
    // Measured only now, when all labels are in place. The minimum height follows the content up
    // to the 360 px cap: a hint of 120 gives 124, while a hint of 500 gives 360 and the rest is
    // reached by scrolling.
    scroll->setMinimumHeight(std::min(360, content_->sizeHint().height() + 4));
    column->addWidget(scroll, 1);
    QHBoxLayout* row = buttonRow(column);
    if (notes.changelogUrl && !notes.changelogUrl->isEmpty()) {
        changelog_ = workspaceDialogButton(QStringLiteral("View changelog"), false, panel);
        changelog_->setObjectName(QStringLiteral("whats-new-changelog"));
        const QString url = *notes.changelogUrl;
        // The link is captured as a copy because the notes may be gone by the time of the click.
        // The handler is looked up on the click, since it is assigned after construction; without
        // one the click does nothing. The dialog stays open either way.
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

// Reads the texts back from the labels in the order they were added: the notes' title, the
// bullets, then the stripped markdown. Only direct children of content_ count, which leaves out
// the dialog's heading because that belongs to the panel.
QStringList WhatsNewDialog::lines() const {
    QStringList out;
    for (QLabel* label : content_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) out << label->text();
    return out;
}

QCoro::Task<void> showWhatsNewDialog(QWidget* context, QString runningVersion, UpdateReleaseNotes notes,
                                     std::function<void(const QString& url)> onViewChangelog) {
    auto* dialog = new WhatsNewDialog(runningVersion, notes, context ? context->window() : nullptr);
    // Assigned before the dialog is presented, so the first click on the link already finds its
    // handler.
    dialog->onViewChangelog = std::move(onViewChangelog);
    // The result code is ignored: Done and Escape both complete the wait.
    QCoro::Task<std::optional<bool>> answering = dialogAnswer<bool>(dialog, [](int) -> std::optional<bool> { return true; });
    presentDialog(dialog, context, true);
    co_await std::move(answering);
}

// ---- Telemetry sensors

TelemetryAvailabilityDialog::TelemetryAvailabilityDialog(const TelemetryDataset* dataset, const TelemetryState& telemetry,
                                                         Actions actions, QWidget* parent)
    : QDialog(parent), actions_(std::move(actions)) {
    // The dataset and the telemetry state are read here and not kept, so the lines are a snapshot:
    // a repair made while the dialog is open does not change them.
    setObjectName(QStringLiteral("telemetry-availability-dialog"));
    QVBoxLayout* column = titledColumn(this, QStringLiteral("Telemetry"), QSize(460, 0));
    QWidget* panel = column->parentWidget();
    if (!dataset) {
        sensorLines_ << QStringLiteral("No telemetry is loaded for this video.");
    } else {
        for (const TelemetrySensorAvailability& row : dataset->sensorAvailability()) {
            QString state;
            // A warning shows the sensor's own message, or "has problems" when it has none. The
            // default branch reports each remaining status as missing, and would do the same for a
            // status added to the enum later.
            switch (row.status) {
            case TelemetrySensorHealthStatus::available: state = QStringLiteral("available"); break;
            case TelemetrySensorHealthStatus::warning: state = row.message.value_or(QStringLiteral("has problems")); break;
            default: state = QStringLiteral("missing"); break;
            }
            sensorLines_ << row.label + QStringLiteral(": ") + state;
        }
    }
    // Depends on the data mode alone, so this line can also follow the one saying that no
    // telemetry is loaded.
    if (telemetry.dataMode() == TelemetryDataMode::repaired) sensorLines_ << QStringLiteral("Repaired telemetry is in use.");
    for (const QString& line : sensorLines_) column->addWidget(workspaceDialogLabel(line, 13, QFont::Normal, QColor(0xE2, 0xE8, 0xF0), panel));
    QHBoxLayout* row = buttonRow(column);
    // The click handler keeps its own copy of the action, so the reference passed in need not last
    // beyond the constructor. An empty action makes the click do nothing, and unlike Done these
    // buttons do not close the dialog themselves.
    auto add = [&](const QString& text, const QString& key, const std::function<void()>& action, bool filled) {
        QPushButton* button = workspaceDialogButton(text, filled, panel);
        button->setObjectName(key);
        connect(button, &QPushButton::clicked, this, [action] {
            if (action) action();
        });
        row->addWidget(button);
    };
    add(QStringLiteral("Export telemetry"), QStringLiteral("telemetry-dialog-export"), actions_.exportTelemetry, false);
    add(QStringLiteral("Telemetry tips"), QStringLiteral("telemetry-dialog-tips"), actions_.openTips, false);
    // Repair is offered only for a loaded dataset that has no repaired series yet.
    if (dataset && !dataset->hasRepairedSeries())
        add(QStringLiteral("Repair telemetry"), QStringLiteral("telemetry-dialog-repair"), actions_.repair, false);
    QPushButton* done = workspaceDialogButton(QStringLiteral("Done"), true, panel);
    done->setObjectName(QStringLiteral("telemetry-dialog-done"));
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(done);
}

QCoro::Task<void> showTelemetryAvailabilityDialog(QWidget* context, const TelemetryState& telemetry,
                                                  TelemetryAvailabilityDialog::Actions actions) {
    // With no active dataset the dialog gets a null pointer, which it reports as no telemetry
    // loaded. The dataset is passed by address and not copied, which suffices because the
    // constructor finishes with it before the wait below.
    const std::optional<TelemetryDataset>& dataset = telemetry.activeDataset();
    auto* dialog = new TelemetryAvailabilityDialog(dataset ? &*dataset : nullptr, telemetry, std::move(actions),
                                                   context ? context->window() : nullptr);
    QCoro::Task<std::optional<bool>> answering = dialogAnswer<bool>(dialog, [](int) -> std::optional<bool> { return true; });
    presentDialog(dialog, context, true);
    co_await std::move(answering);
}

}  // namespace kestrovan
