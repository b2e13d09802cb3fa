/*
 * Lists missing media in a hand-painted table and relinks them through a state object that holds
 * the working copy of the project. A row click or the primary button starts a link action on the
 * state in the background; the state's rebuildRequested signal then makes rebuild() refill the
 * table, the count and the button text. The painted rows and items_ are replaced together, so a
 * clicked row index finds its item. Once nothing is missing, the primary button stores the state's
 * project as the result and accepts, and ask() hands that result to the awaiting caller.
 */
#include "app/widgets/dialogs/missing_media_dialog.h"

#include "app/util/background_task.h"
#include "app/util/design_font.h"
#include "app/widgets/common/dialog_presenter.h"
#include "app/widgets/common/file_dialog_media_picker.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/common/theme.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

namespace kestrovan {
namespace {

// Shared by the header labels and the painted rows, which line up only while both use the same
// widths.
constexpr int kTypeWidth = 72;
constexpr int kNameWidth = 180;
constexpr int kDurationWidth = 90;

// Runs a link action in the background; a failure (a folder that cannot be listed) is told in the dialog.
void runLinkAction(QCoro::Task<void> task, QPointer<QWidget> dialog) {
    // The lambda captures nothing and takes the task and the pointer as parameters. Parameters
    // move into the coroutine's frame, whereas captures would die with this temporary lambda while
    // the coroutine is still suspended.
    runInBackground([](QCoro::Task<void> running, QPointer<QWidget> view) -> QCoro::Task<void> {
        try {
            co_await std::move(running);
        } catch (const std::exception& error) {
            // The action may outlast the dialog. The QPointer is null by then, and the failure is
            // dropped instead of being shown on a deleted widget.
            if (view) MessageBar::showOn(view, QStringLiteral("Could not link media: ") + QString::fromUtf8(error.what()));
        }
    }(std::move(task), std::move(dialog)), "Linking media");
}

}  // namespace

// ---- MissingMediaRows

MissingMediaRows::MissingMediaRows(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("missing-media-rows"));
    // Without tracking, move events arrive only while a button is held, and the hover highlight
    // would not follow the pointer.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setFont(designFont(kThemeFontBodyLarge));
}

void MissingMediaRows::setItems(const std::vector<MissingMediaItem>& items) {
    rows_.clear();
    rows_.reserve(items.size());
    for (const MissingMediaItem& item : items) {
        // The order of the four texts must match the Column enum, because cellText() and
        // paintEvent() index the array with it.
        rows_.push_back({item.typeText(), mediaFileNameOfPath(item.path()), item.path(), missingMediaDurationText(item.durationMs())});
    }
    // The old index may now belong to another item or to none, so the highlight waits for the next
    // mouse move.
    hovered_ = -1;
    // The height is what makes the surrounding scroll area scroll: 20 items give 20 * 34 = 680 px,
    // and no items give 0.
    setFixedHeight(rowCount() * rowHeight);
    update();
}

// A row outside the table gives an empty string; the column is not checked.
QString MissingMediaRows::cellText(int row, Column column) const {
    return row >= 0 && row < rowCount() ? rows_[static_cast<size_t>(row)][column] : QString();
}

QRect MissingMediaRows::rowRect(int row) const { return {0, row * rowHeight, width(), rowHeight}; }

// Integer division rounds towards zero, so y = -10 would give row 0; hence the separate check for
// negative y. For y = 70 the row is 70 / 34 = 2. Points left or right of the widget, as after a
// drag, give -1.
int MissingMediaRows::rowAt(QPoint point) const {
    const int row = point.y() / rowHeight;
    return point.y() >= 0 && row < rowCount() && rect().contains(point) ? row : -1;
}

void MissingMediaRows::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(font());
    // Only rows touching the exposed area are drawn, which keeps long lists cheap. An exposed area
    // from y = 100 to y = 239 covers rows 2 to 7. Without rows, last is -1 and the loop does not
    // run.
    const int first = std::max(0, event->rect().top() / rowHeight);
    const int last = std::min(rowCount() - 1, event->rect().bottom() / rowHeight);
    // The header's columns: 12 px margins and spacing, the last path taking what is left.
    const int pathWidth = std::max(0, width() - (12 + kTypeWidth + 12 + kNameWidth + 12 + 12 + kDurationWidth + 12));
    // At a width of 700 the path starts at 288 and is 700 - 402 = 298 wide, ending at 586, 12 px
    // before the duration at 598. The header takes its spacing from kThemeSpacingLarge, so a
    // change there must be repeated here.
    const int x[4] = {12, 12 + kTypeWidth + 12, 12 + kTypeWidth + 12 + kNameWidth + 12, width() - 12 - kDurationWidth};
    const int widths[4] = {kTypeWidth, kNameWidth, pathWidth, kDurationWidth};
    const QColor colors[4] = {QColor(255, 255, 255, 179), Qt::white, QColor(255, 255, 255, 140), QColor(255, 255, 255, 179)};
    for (int row = first; row <= last; ++row) {
        const QRect area = rowRect(row);
        if (row == hovered_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, 18));
            // One pixel less at the top and at the bottom leaves a gap to the neighbouring rows.
            painter.drawRoundedRect(QRectF(area).adjusted(0, 1, 0, -1), 8, 8);
        }
        for (int column = 0; column < 4; ++column) {
            const QRect cell(x[column], area.top(), widths[column], area.height());
            painter.setPen(colors[column]);
            const Qt::Alignment align = (column == duration ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
            // Text too long for its cell is cut and ends in an ellipsis, so it cannot run into the
            // next column.
            painter.drawText(cell, align, metrics.elidedText(rows_[static_cast<size_t>(row)][column], Qt::ElideRight, cell.width()));
        }
    }
}

void MissingMediaRows::mouseMoveEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint());
    // Moves within one row change nothing, so they cause no repaint.
    if (row == hovered_) return;
    hovered_ = row;
    update();
}

// No move event reports a position once the pointer is outside, so the highlight has to be cleared
// here.
void MissingMediaRows::leaveEvent(QEvent*) {
    hovered_ = -1;
    update();
}

// The row under the pointer at release counts; a release outside the rows gives -1 and announces
// nothing.
void MissingMediaRows::mouseReleaseEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && row >= 0) emit rowClicked(row);
}

// ---- MissingMediaDialog

MissingMediaDialog::MissingMediaDialog(Project project, QStringList unreadablePaths, std::shared_ptr<MediaLinkPicker> picker,
                                       QWidget* parent)
    : QDialog(parent) {
    // The fallback has to be in place before the state is built, as the state takes over the
    // picker.
    if (!picker) picker = std::make_shared<FileDialogMediaPicker>(this);
    state_ = new MissingMediaDialogState(std::move(project), std::move(unreadablePaths), std::move(picker), this);
    setWindowTitle(QStringLiteral("Link media"));
    setObjectName(QStringLiteral("missing-media-dialog"));

    QFrame* panel = makeDialogPanel(this, {760, 620}, QColor::fromRgba(kThemeNeutralDialogRgb), 14);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(10);
    column->addWidget(themeLabel(QStringLiteral("Link media"), 18, QFont::Bold, Qt::white, panel, ThemeLabelWrap::oneLine));
    auto* explanation = themeLabel(state_->exportMode()
                                      ? QStringLiteral("An export source could not be read. Select the correct original file, then retry export.")
                                      : QStringLiteral("Couldn't find some of the imported media files. Link the media files then edit."),
                                  kThemeFontBodyLarge, QFont::Normal, QColor(255, 255, 255, 179), panel, ThemeLabelWrap::oneLine);
    explanation->setObjectName(QStringLiteral("missing-media-explanation"));
    // The label was created as a single line; wrapping is turned on here for the longer
    // explanations.
    explanation->setWordWrap(true);
    column->addWidget(explanation);

    auto* table = new QFrame(panel);
    table->setObjectName(QStringLiteral("missing-media-table"));
    // Selecting by object name keeps the background and the rounding off the labels inside, which
    // are QFrames too.
    table->setStyleSheet(QStringLiteral("QFrame#missing-media-table { background: %1; border-radius: %2px; }")
                             .arg(themeCss(kThemeNeutralTableRgb))
                             .arg(kThemeRadiusDialog));
    auto* tableColumn = new QVBoxLayout(table);
    tableColumn->setContentsMargins(8, 10, 8, 10);
    tableColumn->setSpacing(kThemeSpacingTight);
    auto* header = new QHBoxLayout();
    header->setContentsMargins(12, 0, 12, 4);
    header->setSpacing(kThemeSpacingLarge);
    // A width of 0 means the column takes the remaining space, as the last path does; the other
    // columns are fixed and get no stretch.
    const auto headerCell = [&](const QString& text, int width, Qt::Alignment align) {
        auto* label = themeLabel(text, kThemeFontBody, QFont::DemiBold, QColor(255, 255, 255, 128), table, ThemeLabelWrap::oneLine);
        label->setAlignment(align | Qt::AlignVCenter);
        if (width > 0) label->setFixedWidth(width);
        header->addWidget(label, width > 0 ? 0 : 1);
    };
    headerCell(QStringLiteral("Type"), kTypeWidth, Qt::AlignLeft);
    headerCell(QStringLiteral("Name"), kNameWidth, Qt::AlignLeft);
    headerCell(QStringLiteral("Last path"), 0, Qt::AlignLeft);
    headerCell(QStringLiteral("Duration"), kDurationWidth, Qt::AlignRight);
    tableColumn->addLayout(header);

    auto* scroll = new QScrollArea(table);
    scroll->setFrameShape(QFrame::NoFrame);
    // The rows follow the viewport's width, and with it the path column grows or shrinks.
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* rowsHolder = new QWidget();
    auto* rowsColumn = new QVBoxLayout(rowsHolder);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rows_ = new MissingMediaRows(rowsHolder);
    rowsColumn->addWidget(rows_);
    // Takes the spare height below a short list, since the rows themselves have a fixed height.
    rowsColumn->addStretch(1);
    scroll->setWidget(rowsHolder);
    connect(rows_, &MissingMediaRows::rowClicked, this, &MissingMediaDialog::clickRow);
    tableColumn->addWidget(scroll, 1);
    countLabel_ = themeLabel(QString(), kThemeFontBody, QFont::DemiBold, Qt::white, table, ThemeLabelWrap::oneLine);
    countLabel_->setObjectName(QStringLiteral("missing-media-count"));
    countLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    countLabel_->setContentsMargins(0, 4, 12, 0);
    tableColumn->addWidget(countLabel_);
    column->addWidget(table, 1);

    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(10);
    folderOption_ = new QCheckBox(QStringLiteral("Link media when selecting a folder"), panel);
    folderOption_->setObjectName(QStringLiteral("missing-media-folder-option"));
    folderOption_->setFont(designFont(kThemeFontBodyLarge));
    setThemeTextColor(folderOption_, Qt::white);
    // Set before the signal is connected, so taking over the state's value does not write it back.
    folderOption_->setChecked(state_->linkFolderMatches());
    connect(folderOption_, &QCheckBox::toggled, state_, &MissingMediaDialogState::setLinkFolderMatches);
    bottom->addWidget(folderOption_);
    bottom->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), panel);
    cancel->setObjectName(QStringLiteral("missing-media-cancel"));
    cancel->setFont(designFont(kThemeFontBodyLarge, QFont::DemiBold));
    cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2;"
                                         " border-radius: %3px; padding: 8px 16px; }"
                                         "QPushButton:hover { background: %4; }")
                              .arg(themeCss(kThemeWhiteRgb), themeCss(themeWithAlpha(kThemeWhiteRgb, 60)))
                              .arg(kThemeRadiusControl)
                              .arg(themeCss(themeWithAlpha(kThemeWhiteRgb, 20))));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(cancel);
    primary_ = new QPushButton(panel);
    primary_->setObjectName(QStringLiteral("missing-media-primary"));
    primary_->setFont(designFont(kThemeFontBodyLarge, QFont::DemiBold));
    primary_->setDefault(true);
    primary_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: %3px;"
                                           " padding: 8px 18px; } QPushButton:hover { background: %4; }")
                                .arg(themeCss(kThemeNeutralInkRgb), themeCss(kThemeWhiteRgb))
                                .arg(kThemeRadiusControl)
                                .arg(themeCss(kThemeNeutralHoverRgb)));
    connect(primary_, &QPushButton::clicked, this, &MissingMediaDialog::pressPrimary);
    bottom->addWidget(primary_);
    column->addLayout(bottom);

    // Link actions run in the background, so the dialog learns of their effect through this signal
    // and not from the click handlers.
    connect(state_, &MissingMediaDialogState::rebuildRequested, this, &MissingMediaDialog::rebuild);
    connect(this, &QDialog::finished, state_, &MissingMediaDialogState::close);
    // The first fill comes last because rebuild() uses the rows, the count label, the checkbox and
    // the primary button.
    rebuild();
}

// Covers a dialog that is destroyed without having finished. After a normal end, close() has
// already been called through finished, so it runs twice. This body runs before the base class
// deletes the dialog's children.
MissingMediaDialog::~MissingMediaDialog() { state_->close(); }

void MissingMediaDialog::rebuild() {
    const std::vector<MissingMediaItem> items = state_->missingItems();
    rows_->setItems(items);
    // Kept in the same order as the painted rows, since clickRow() looks the item up by row index.
    items_ = items;
    const int total = state_->totalMediaCount();
    // With 12 media in total and 3 missing, the label reads "9/12 media linked".
    const int linked = total - static_cast<int>(items.size());
    countLabel_->setText(QStringLiteral("%1/%2 media linked").arg(linked).arg(total));
    setThemeTextColor(countLabel_, QColor::fromRgba(items.empty() ? kThemeSuccessRgb : kThemeYellowRgb));
    complete_ = items.empty();
    if (folderOption_->isChecked() != state_->linkFolderMatches()) {
        // Blocks toggled while the checkbox follows the state; otherwise the change would be sent
        // straight back to the state.
        const QSignalBlocker quiet(folderOption_);
        folderOption_->setChecked(state_->linkFolderMatches());
    }
    primary_->setText(!complete_ ? QStringLiteral("Link media")
                                 : state_->exportMode() ? QStringLiteral("Retry export") : QStringLiteral("Done"));
}

void MissingMediaDialog::clickRow(int row) {
    if (row < 0 || row >= static_cast<int>(items_.size())) return;
    runLinkAction(state_->linkItem(items_[static_cast<size_t>(row)]), this);
}

// Acts on complete_ as the last rebuild() left it, so the action always agrees with the button's
// text. While media are missing it starts a link action and the dialog stays open.
void MissingMediaDialog::pressPrimary() {
    if (!complete_) {
        runLinkAction(state_->linkMedia(), this);
        return;
    }
    // Stored before accept(), because the answer is read from repairedProject() when the dialog
    // ends.
    result_ = state_->project();
    accept();
}

QCoro::Task<std::optional<Project>> MissingMediaDialog::ask(QWidget* context, Project project, QStringList unreadablePaths,
                                                             std::shared_ptr<MediaLinkPicker> picker) {
    auto* dialog = new MissingMediaDialog(std::move(project), std::move(unreadablePaths), std::move(picker),
                                          context ? context->window() : nullptr);
    // Only an accepted dialog gives a project. The return type makes a copy of it, so the answer
    // no longer depends on the dialog's member.
    QCoro::Task<std::optional<Project>> answering = dialogAnswer<Project>(dialog, [dialog](int result) -> std::optional<Project> {
        return result == QDialog::Accepted ? dialog->repairedProject() : std::nullopt;
    });
    presentDialog(dialog, context, false);
    std::optional<Project> answer = co_await std::move(answering);
    co_return answer;
}

}  // namespace kestrovan
