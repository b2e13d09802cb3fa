/*
 * Lists the media files a project can't find, lets the user link them, and hands back the repaired
 * project or nothing. The data and the linking live in MissingMediaDialogState; the dialog shows
 * that state and passes clicks on to it. The state's rebuildRequested signal leads to rebuild,
 * which remakes the rows and brings the count, the folder option and the primary button into line.
 * Link actions are coroutines nobody waits for, so they refer to the dialog through guarded
 * pointers, as it may close before they finish. Callers can use ask, which creates the dialog,
 * shows it and waits for the answer.
 */
#include "app/widgets/missing_media_dialog.h"

#include "app/util/design_font.h"
#include "app/widgets/dialog_presenter.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/file_dialog_media_picker.h"
#include "app/widgets/message_bar.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

namespace kestrovan {
namespace {

// These colours are written as ARGB and are read with QColor::fromRgba, which keeps the alpha
// byte; the plain QColor constructor would ignore it.
constexpr QRgb kPanelColor = 0xFF242424;
constexpr QRgb kTableColor = 0xFF191919;
constexpr QRgb kRemainingColor = 0xFFFACC15;
constexpr QRgb kCompleteColor = 0xFF22C55E;
// The header and the rows share these widths, so the columns line up. The path column has no width
// of its own and takes what is left.
constexpr int kTypeWidth = 72;
constexpr int kNameWidth = 180;
constexpr int kDurationWidth = 90;

// Sets both roles because widgets differ in which one they draw their text with. Working on a copy
// of the widget's palette leaves its other colours as they were.
void setTextColor(QWidget* widget, QColor color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel* textLabel(const QString& text, double pixels, QFont::Weight weight, QColor color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(designFont(pixels, weight));
    setTextColor(label, color);
    return label;
}

// One table row: clicking it links that row's item.
class MissingMediaRow : public QFrame {
public:
    MissingMediaRow(const MissingMediaItem& item, std::function<void()> onClick, QWidget* parent)
        : QFrame(parent), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the row when the pointer enters or leaves, so that the :hover rule
        // shows at once.
        setAttribute(Qt::WA_Hover);
        setStyleSheet(QStringLiteral("QFrame { border-radius: 8px; } QFrame:hover { background: rgba(255,255,255,18); }"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 8, 12, 8);
        layout->setSpacing(12);
        const auto cell = [this, layout](const char* name, const QString& text, int width, QColor color, Qt::Alignment align) {
            auto* label = new ElidedLabel(text, this);
            // Each row uses the same four cell names, so a lookup has to start from the row and
            // not from the dialog.
            label->setObjectName(QLatin1String(name));
            label->setFont(designFont(13));
            label->setAlignment(align | Qt::AlignVCenter);
            setTextColor(label, color);
            // A width of 0 marks the stretching column. In a row 700 wide, the margins take 24,
            // three gaps 36 and the fixed columns 342, which leaves 298 for the path.
            if (width > 0) {
                label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
                label->setFixedWidth(width);
            }
            layout->addWidget(label, width > 0 ? 0 : 1);
            return label;
        };
        cell("type", item.typeText(), kTypeWidth, QColor(255, 255, 255, 179), Qt::AlignLeft);
        cell("name", mediaFileNameOfPath(item.path()), kNameWidth, Qt::white, Qt::AlignLeft);
        cell("path", item.path(), 0, QColor(255, 255, 255, 140), Qt::AlignLeft);
        cell("duration", missingMediaDurationText(item.durationMs()), kDurationWidth, QColor(255, 255, 255, 179), Qt::AlignRight);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A click counts on release and only inside the row, so the user can still back out by
        // moving off it before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) onClick_();
    }

private:
    std::function<void()> onClick_;
};

// Runs a link action nobody awaits; a failure (a folder that cannot be listed) is told in the dialog.
void runLinkAction(QCoro::Task<void> task, QPointer<QWidget> dialog) {
    // The task and the pointer are parameters, not captures, so they live in the coroutine's frame
    // after the lambda object is gone. QCoro lets a coroutine run on to its end when its Task is
    // dropped, which is why the result can be ignored here.
    [](QCoro::Task<void> running, QPointer<QWidget> view) -> QCoro::Task<void> {
        try {
            co_await std::move(running);
        } catch (const std::exception& error) {
            // If the dialog has closed in the meantime, there is nowhere to show the message and
            // it is dropped.
            if (view) MessageBar::showOn(view, QStringLiteral("Could not link media: ") + QString::fromUtf8(error.what()));
        }
    }(std::move(task), std::move(dialog));
}

}  // namespace

MissingMediaDialog::MissingMediaDialog(Project project, QStringList unreadablePaths, std::shared_ptr<MediaLinkPicker> picker,
                                       QWidget* parent)
    : QDialog(parent) {
    // The fallback picker is tied to this dialog, so it can only be made here, and it must exist
    // before the state takes the picker over.
    if (!picker) picker = std::make_shared<FileDialogMediaPicker>(this);
    state_ = new MissingMediaDialogState(std::move(project), std::move(unreadablePaths), std::move(picker), this);
    setWindowTitle(QStringLiteral("Link media"));
    setObjectName(QStringLiteral("missing-media-dialog"));

    QFrame* panel = makeDialogPanel(this, {760, 620}, QColor::fromRgba(kPanelColor), 14);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(10);
    column->addWidget(textLabel(QStringLiteral("Link media"), 18, QFont::Bold, Qt::white, panel));
    auto* explanation = textLabel(state_->exportMode()
                                      ? QStringLiteral("An export source could not be read. Select the correct original file, then retry export.")
                                      : QStringLiteral("Couldn't find some of the imported media files. Link the media files then edit."),
                                  13, QFont::Normal, QColor(255, 255, 255, 179), panel);
    explanation->setObjectName(QStringLiteral("missing-media-explanation"));
    explanation->setWordWrap(true);
    column->addWidget(explanation);

    auto* table = new QFrame(panel);
    table->setObjectName(QStringLiteral("missing-media-table"));
    table->setStyleSheet(QStringLiteral("QFrame#missing-media-table { background: %1; border-radius: 12px; }")
                             .arg(QColor::fromRgba(kTableColor).name(QColor::HexArgb)));
    auto* tableColumn = new QVBoxLayout(table);
    tableColumn->setContentsMargins(8, 10, 8, 10);
    tableColumn->setSpacing(4);
    auto* header = new QHBoxLayout();
    // The side margins and the spacing repeat those of MissingMediaRow; change them together or
    // the headings no longer stand over their columns.
    header->setContentsMargins(12, 0, 12, 4);
    header->setSpacing(12);
    const auto headerCell = [&](const QString& text, int width, Qt::Alignment align) {
        auto* label = textLabel(text, 12, QFont::DemiBold, QColor(255, 255, 255, 128), table);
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
    // Lets the rows follow the width of the visible area, so the path column can stretch.
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Created without a parent because setWidget makes the scroll area its owner.
    auto* rows = new QWidget();
    rowsLayout_ = new QVBoxLayout(rows);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(2);
    // This stretch stays the last item and pushes the rows to the top. rebuild relies on it: it
    // removes items until only one is left and inserts rows ahead of it.
    rowsLayout_->addStretch(1);
    scroll->setWidget(rows);
    tableColumn->addWidget(scroll, 1);
    countLabel_ = textLabel(QString(), 12, QFont::DemiBold, Qt::white, table);
    countLabel_->setObjectName(QStringLiteral("missing-media-count"));
    countLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    countLabel_->setContentsMargins(0, 4, 12, 0);
    tableColumn->addWidget(countLabel_);
    column->addWidget(table, 1);

    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(10);
    folderOption_ = new QCheckBox(QStringLiteral("Link media when selecting a folder"), panel);
    folderOption_->setObjectName(QStringLiteral("missing-media-folder-option"));
    folderOption_->setFont(designFont(13));
    setTextColor(folderOption_, Qt::white);
    folderOption_->setChecked(state_->linkFolderMatches());
    // The user's choice goes straight to the state; rebuild carries the state's value back to the
    // box.
    connect(folderOption_, &QCheckBox::toggled, state_, &MissingMediaDialogState::setLinkFolderMatches);
    bottom->addWidget(folderOption_);
    bottom->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), panel);
    cancel->setObjectName(QStringLiteral("missing-media-cancel"));
    cancel->setFont(designFont(13, QFont::DemiBold));
    cancel->setStyleSheet(QStringLiteral("QPushButton { color: white; background: transparent; border: 1px solid rgba(255,255,255,60);"
                                         " border-radius: 8px; padding: 8px 16px; }"
                                         "QPushButton:hover { background: rgba(255,255,255,20); }"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(cancel);
    primary_ = new QPushButton(panel);
    primary_->setObjectName(QStringLiteral("missing-media-primary"));
    primary_->setFont(designFont(13, QFont::DemiBold));
    primary_->setDefault(true);
    primary_->setStyleSheet(QStringLiteral("QPushButton { color: #111111; background: white; border: none; border-radius: 8px;"
                                           " padding: 8px 18px; } QPushButton:hover { background: #E5E5E5; }"));
    connect(primary_, &QPushButton::clicked, this, &MissingMediaDialog::pressPrimary);
    bottom->addWidget(primary_);
    column->addLayout(bottom);

    // Connected once the widgets exist, because rebuild writes to the row layout, the count label,
    // the option and the primary button. The direct call below fills them for the first time.
    connect(state_, &MissingMediaDialogState::rebuildRequested, this, &MissingMediaDialog::rebuild);
    // finished follows both accept and reject, so the state is closed whichever way the dialog
    // ends.
    connect(this, &QDialog::finished, state_, &MissingMediaDialogState::close);
    rebuild();
}

// Covers a dialog destroyed without having finished. After a normal end this is a second call, so
// close has to bear being called twice. The state is a child object and still exists here, since
// children are deleted later, in the base class's destructor.
MissingMediaDialog::~MissingMediaDialog() { state_->close(); }

// Draws the whole list anew from the state instead of patching single rows, so the rows, the count
// and the button text describe the same set of items.
void MissingMediaDialog::rebuild() {
    ++rebuilds_;
    const std::vector<MissingMediaItem> items = state_->missingItems();
    while (rowsLayout_->count() > 1) {
        // A row may be the one whose click runs this rebuild: it goes once that click is over.
        QLayoutItem* row = rowsLayout_->takeAt(0);
        // Until it is deleted the old row is still a child of the rows widget. Without its name
        // and hidden, it can't be mistaken for the new row of the same number or show beside it.
        row->widget()->setObjectName(QString());
        row->widget()->hide();
        row->widget()->deleteLater();
        // The layout item was handed over by takeAt and doesn't own the widget, so it can be
        // deleted at once while the widget waits.
        delete row;
    }
    QPointer<MissingMediaDialog> self(this);
    for (size_t i = 0; i < items.size(); ++i) {
        // The handler keeps its own copy of the item, because the items vector ends with this call
        // and the click comes later.
        auto* row = new MissingMediaRow(items[i], [self, item = items[i]] {
            if (self) runLinkAction(self->state_->linkItem(item), self.data());
        }, rowsLayout_->parentWidget());
        row->setObjectName(QStringLiteral("missing-media-row-%1").arg(i));
        // Index i puts the row after the ones already added and before the stretch.
        rowsLayout_->insertWidget(static_cast<int>(i), row);
    }
    const int total = state_->totalMediaCount();
    // With ten media and three still missing, the label reads "7/10 media linked" in the remaining
    // colour; the other colour appears once nothing is missing.
    const int linked = total - static_cast<int>(items.size());
    countLabel_->setText(QStringLiteral("%1/%2 media linked").arg(linked).arg(total));
    setTextColor(countLabel_, QColor::fromRgba(items.empty() ? kCompleteColor : kRemainingColor));
    complete_ = items.empty();
    if (folderOption_->isChecked() != state_->linkFolderMatches()) {
        // Without the blocker, setChecked would emit toggled and send the value back to the state
        // it has just come from.
        const QSignalBlocker quiet(folderOption_);
        folderOption_->setChecked(state_->linkFolderMatches());
    }
    primary_->setText(!complete_ ? QStringLiteral("Link media")
                                 : state_->exportMode() ? QStringLiteral("Retry export") : QStringLiteral("Done"));
}

// One button does two jobs, chosen by what the last rebuild found. While items are missing it
// starts a link action and the dialog stays open; after that it ends the dialog with the project.
void MissingMediaDialog::pressPrimary() {
    if (!complete_) {
        runLinkAction(state_->linkMedia(), this);
        return;
    }
    // Stored before accept, because accept finishes the dialog and the answer in ask is taken from
    // the finished dialog.
    result_ = state_->project();
    accept();
}

QCoro::Task<std::optional<Project>> MissingMediaDialog::ask(QWidget* context, Project project, QStringList unreadablePaths,
                                                             std::shared_ptr<MediaLinkPicker> picker) {
    // A null context gives a dialog without a parent window.
    auto* dialog = new MissingMediaDialog(std::move(project), std::move(unreadablePaths), std::move(picker),
                                          context ? context->window() : nullptr);
    QCoro::Task<std::optional<Project>> answering = dialogAnswer<Project>(dialog, [dialog](int result) -> std::optional<Project> {
        // The project is read only after accept; cancelling or closing the dialog gives nullopt.
        return result == QDialog::Accepted ? dialog->repairedProject() : std::nullopt;
    });
    // The answer is set up before the dialog is presented, so a result can't come before something
    // is there to receive it.
    presentDialog(dialog, context, false);
    std::optional<Project> answer = co_await std::move(answering);
    co_return answer;
}

}  // namespace kestrovan
