/*
 * Puts up the list of saved projects and hands the caller the entry that was picked, with deletion
 * of a project running in place. A change in ProjectLibraryState leads to rebuild(), which picks
 * the spinner, notice or list page and passes the entries to the tile list; the list makes tiles
 * lazily as scrolling and resizing bring them into view. An Open click travels from tile to list
 * to choose(), which stores the entry and accepts, and ask() reads it from there. Delete runs as a
 * coroutine that may outlive its tile, so it holds what it needs as copies and guarded pointers.
 */
#include "app/widgets/dialogs/project_library_dialog.h"

#include "app/project/project_library_texts.h"
#include "app/state/project_library_state.h"
#include "app/util/background_task.h"
#include "app/util/design_font.h"
#include "app/widgets/common/dialog_buttons.h"
#include "app/widgets/common/dialog_presenter.h"
#include "app/widgets/common/elided_label.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/common/shell_icon.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace kestrovan {
namespace {

// The pixel ratio comes from the parent, because the icon is drawn before the new label is on
// screen; without a parent it is drawn for a ratio of 1.
QLabel* iconLabel(const QString& name, int side, QColor color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(shellIcon(name, side, color, parent ? parent->devicePixelRatioF() : 1.0));
    label->setFixedSize(side, side);
    return label;
}

}  // namespace

// ---- BusySpinner

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent) { setFixedSize(32, 32); }

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(255, 255, 255, 200), 3);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // QPainter counts angles in sixteenths of a degree, counter-clockwise, so the negated start
    // makes the arc turn clockwise: angle_ 90 starts at -1440, and the span of 4320 is three
    // quarters of a circle. The 4 px inset keeps the 3 px pen and its round ends inside the
    // widget.
    painter.drawArc(rect().adjusted(4, 4, -4, -4), -angle_ * 16, 270 * 16);
}

void BusySpinner::timerEvent(QTimerEvent*) {
    // Twelve degrees a tick makes 30 ticks a turn, about half a second with the 16 ms timer; the
    // remainder keeps the angle between 0 and 348.
    angle_ = (angle_ + 12) % 360;
    update();
}

void BusySpinner::showEvent(QShowEvent*) {
    // A zero timer_ means that no timer runs. Without the test a second show would start another
    // timer and overwrite the id of the first, which hideEvent() could then no longer stop.
    if (!timer_) timer_ = startTimer(16);
}

void BusySpinner::hideEvent(QHideEvent*) {
    // A spinner on a page that is not current gets no ticks and no repaints. Zeroing the id is
    // what lets the next showEvent() start it again.
    if (timer_) killTimer(timer_);
    timer_ = 0;
}

// ---- MessageState

MessageState::MessageState(const QString& iconName, const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 0);
    column->setSpacing(kThemeSpacing);
    // This stretch and the equal one at the end of the column share the spare height, which keeps
    // the three labels in the middle however many lines the texts wrap to.
    column->addStretch(1);
    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignCenter);
    column->addWidget(icon_);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("message-title"));
    title_->setFont(designFont(kThemeFontHeading, QFont::ExtraBold));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    setThemeTextColor(title_, Qt::white);
    column->addWidget(title_);
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName(QStringLiteral("message-subtitle"));
    subtitle_->setFont(designFont(kThemeFontBody));
    subtitle_->setAlignment(Qt::AlignCenter);
    subtitle_->setWordWrap(true);
    setThemeTextColor(subtitle_, kThemeDialogMuted);
    column->addWidget(subtitle_);
    column->addStretch(1);
    set(iconName, title, subtitle);
}

// Replaces all three parts together, so an old subtitle cannot stay under a new title. The
// constructor calls it last, because it writes into labels that must exist by then.
void MessageState::set(const QString& iconName, const QString& title, const QString& subtitle) {
    iconName_ = iconName;
    icon_->setPixmap(shellIcon(iconName, 34, QColor(255, 255, 255, 115), devicePixelRatioF()));
    title_->setText(title);
    subtitle_->setText(subtitle);
}

QString MessageState::title() const { return title_->text(); }
QString MessageState::subtitle() const { return subtitle_->text(); }

// ---- Thumbnails

ProjectThumbnailFallback::ProjectThumbnailFallback(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("project-thumbnail-fallback"));
}

void ProjectThumbnailFallback::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap icon = shellIcon(QStringLiteral("movie"), 20, kThemeDialogMuted, devicePixelRatioF());
    // Centres the 20 px icon: in a 72 x 44 box its corner lands at (26, 12).
    painter.drawPixmap(QPointF((width() - 20) / 2.0, (height() - 20) / 2.0), icon);
}

ProjectThumbnail::ProjectThumbnail(const std::optional<QString>& path, QWidget* parent) : QWidget(parent) {
    setFixedSize(72, 44);
    // A path left in path_ marks a decode that is still due. When none is kept, load() has nothing
    // to do, so the fallback has to be put up here.
    if (path && !path->isEmpty() && QFileInfo(*path).isFile()) {
        path_ = *path;
    } else {
        showFallback();
    }
}

// Loads first, so the answer does not depend on whether the box was painted yet; a failed decode
// puts up the fallback on the way.
bool ProjectThumbnail::showsImage() {
    load();
    return !image_.isNull();
}

void ProjectThumbnail::load() {
    if (path_.isEmpty()) return;
    // The path is taken out before reading, so there is one attempt per box: a file that fails to
    // decode is not opened again on every repaint.
    QImageReader reader(std::exchange(path_, QString()));
    const QSize size = reader.size();
    // A reader that cannot tell the size beforehand skips the scaling and decodes the picture as
    // it is; paintEvent() fits either kind. With a known size, 4000 x 3000 at a pixel ratio of 1
    // is decoded as 72 x 54, and at 2 as 144 x 108.
    if (size.isValid() && !size.isEmpty()) {
        // Decoded at the box's size, covering it: the tile never holds a full-size picture.
        reader.setScaledSize(size.scaled(QSize(72, 44) * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding));
    }
    image_ = reader.read();
    if (image_.isNull()) showFallback();
}

void ProjectThumbnail::showFallback() {
    if (fallback_) return;
    fallback_ = new ProjectThumbnailFallback(this);
    fallback_->setGeometry(rect());
    // A child added to a parent that is already visible stays hidden until it is shown. From the
    // constructor the box is not visible yet, and the fallback appears together with it.
    if (isVisible()) fallback_->show();
}

void ProjectThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 8, 8);
    painter.setClipPath(box);
    painter.fillRect(rect(), QColor(255, 255, 255, 15));
    // The decode happens inside the first paint. The plain fill is drawn before it, so the box has
    // its background also when there is no image to put on top.
    load();
    if (image_.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Covers the box in logical pixels and centres the overhang: a 72 x 54 picture is drawn from y
    // = -5, and the clip path cuts 5 px off both top and bottom.
    const QSizeF cover = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    const QRectF target(QPointF((width() - cover.width()) / 2, (height() - cover.height()) / 2), cover);
    painter.drawImage(target, image_);
}

// ---- ProjectTile

ProjectTile::ProjectTile(const SavedProjectInfo& entry, ProjectLibraryState* library, QWidget* parent)
    : QFrame(parent), entry_(entry), library_(library) {
    setObjectName(QStringLiteral("project-tile"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(kThemeSpacingLarge);
    row->addWidget(new ProjectThumbnail(entry.thumbnailPath, this));

    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    auto* name = new ElidedLabel(entry.name, this);
    name->setObjectName(QStringLiteral("project-name"));
    name->setFont(designFont(kThemeFontTitle, QFont::ExtraBold));
    setThemeTextColor(name, Qt::white);
    texts->addWidget(name);
    auto* subtitle = new ElidedLabel(projectTileSubtitle(entry), this);
    subtitle->setObjectName(QStringLiteral("project-subtitle"));
    subtitle->setFont(designFont(kThemeFontBody));
    setThemeTextColor(subtitle, kThemeDialogMuted);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);

    auto* remove = new IconButton(QStringLiteral("delete"), 18, QColor(255, 255, 255, 200), QColor::fromRgba(themeWithAlpha(kThemeErrorRgb, 56)), this);
    remove->setObjectName(QStringLiteral("project-delete"));
    remove->setToolTip(QStringLiteral("Delete project"));
    // The click returns at once; the question and the deletion go on as a background task after
    // it.
    connect(remove, &IconButton::clicked, this, [this] { runInBackground(confirmAndDelete(), "Deleting a project"); });
    row->addWidget(remove);

    auto* open = new FilledButton(QStringLiteral("Open"), kThemeDialogButton, kThemeDialogButtonHover, QStringLiteral("open_in_new"), this);
    open->setObjectName(QStringLiteral("project-open"));
    connect(open, &FilledButton::clicked, this, [this] { emit openRequested(entry_); });
    row->addWidget(open);
}

void ProjectTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 10));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

// Asks about the whole window, not the tile: a tile scrolled out of view still counts as shown,
// while closing the dialog ends that.
bool ProjectTile::shown() const { return window()->isVisible(); }

QCoro::Task<void> ProjectTile::confirmAndDelete() {
    // Everything needed after a wait is copied or guarded here, before the first suspension. The
    // tile may be destroyed while the question is open, and its members must not be read then
    // without testing self.
    QPointer<ProjectTile> self(this);
    const SavedProjectInfo entry = entry_;
    QPointer<ProjectLibraryState> library = library_;
    // The message goes to the window the dialog stands over, like every message of the editor.
    QWidget* dialog = window();
    QPointer<QWidget> messageHost = dialog->parentWidget() ? dialog->parentWidget()->window() : dialog;

    QCoro::Task<bool> asking = confirmProjectDeletion(this, entry.name);
    const bool confirmed = co_await std::move(asking);
    // Nothing is deleted when the tile, its window or the library went away while the question was
    // open, even if the answer was yes.
    if (!confirmed || !self || !self->shown() || !library) co_return;
    QCoro::Task<bool> deleting = library->deleteProject(entry.projectId);
    const bool deleted = co_await std::move(deleting);
    if (!self || !self->shown() || !messageHost) co_return;
    const QString text = (deleted ? QStringLiteral("Deleted \"") : QStringLiteral("Could not delete \"")) + entry.name +
                         QStringLiteral("\".");
    MessageBar::showOn(messageHost, text);
}

QCoro::Task<bool> confirmProjectDeletion(QWidget* context, QString projectName) {
    // With a tile as context the parent is the library dialog, so the question stands over the
    // list and not over the editor behind it.
    auto* dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("delete-project-dialog"));
    dialog->setWindowTitle(QStringLiteral("Delete project?"));
    QFrame* panel = makeDialogPanel(dialog, {420, 190}, kThemeDialog, kThemeRadiusDialog);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(22, 20, 22, 18);
    column->setSpacing(kThemeSpacingLarge);
    auto* title = new QLabel(QStringLiteral("Delete project?"), panel);
    title->setFont(designFont(18, QFont::Bold));
    setThemeTextColor(title, Qt::white);
    column->addWidget(title);
    auto* question = new QLabel(QStringLiteral("Delete \"") + projectName + QStringLiteral("\" from your saved projects? This cannot be undone."),
                                panel);
    question->setObjectName(QStringLiteral("delete-project-question"));
    // Project names are free text; plain text format shows a name such as "<b>Trip</b>" literally
    // instead of as markup.
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    question->setFont(designFont(kThemeFontBodyLarge));
    setThemeTextColor(question, QColor(255, 255, 255, 200));
    column->addWidget(question, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), panel);
    cancel->setObjectName(QStringLiteral("delete-project-cancel"));
    cancel->setFont(designFont(kThemeFontBodyLarge, QFont::DemiBold));
    cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 8px 14px; }"
                                         "QPushButton:hover { background: %2; border-radius: %3px; }")
                              .arg(themeCss(kThemeInfoTextRgb), themeCss(themeWithAlpha(kThemeWhiteRgb, 20))).arg(kThemeRadiusControl));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    auto* confirm = new QPushButton(QStringLiteral("Delete"), panel);
    confirm->setObjectName(QStringLiteral("delete-project-confirm"));
    confirm->setFont(designFont(kThemeFontBodyLarge, QFont::DemiBold));
    confirm->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: %3px;"
                                          " padding: 8px 16px; }")
                               .arg(themeCss(kThemeWhiteRgb), themeCss(kThemeErrorRgb))
                               .arg(kThemeRadiusControl));
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(confirm);
    column->addLayout(buttons);

    // dialogAnswer() is given the dialog before presentDialog() puts it up, so the answer is being
    // waited for by the time a button can be pressed.
    QCoro::Task<std::optional<bool>> answering =
        dialogAnswer<bool>(dialog, [](int result) -> std::optional<bool> { return result == QDialog::Accepted; });
    presentDialog(dialog, context, true);
    const std::optional<bool> answer = co_await std::move(answering);
    // No answer counts as a refusal, so a dialog that goes away without one deletes nothing.
    co_return answer.value_or(false);
}

// ---- ProjectLibraryDialog

ProjectLibraryDialog::ProjectLibraryDialog(ProjectLibraryState& library, QWidget* parent) : QDialog(parent), library_(&library) {
    setObjectName(QStringLiteral("project-library-dialog"));
    setWindowTitle(QStringLiteral("Projects"));
    QFrame* panel = makeDialogPanel(this, {560, 520}, QColor::fromRgba(kThemeSurfaceRgb), kThemeRadiusDialog);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(18, 14, 12, 14);
    header->setSpacing(10);
    header->addWidget(iconLabel(QStringLiteral("folder"), 20, Qt::white, panel));
    auto* title = new QLabel(QStringLiteral("Projects"), panel);
    title->setFont(designFont(16, QFont::Bold));
    setThemeTextColor(title, Qt::white);
    header->addWidget(title, 1);
    auto* close = new IconButton(QStringLiteral("close"), 18, QColor(255, 255, 255, 200), QColor(255, 255, 255, 25), panel);
    close->setObjectName(QStringLiteral("project-library-close"));
    close->setToolTip(QStringLiteral("Close"));
    connect(close, &IconButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    column->addLayout(header);
    auto* divider = new QFrame(panel);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(themeCss(themeWithAlpha(kThemeWhiteRgb, 22))));
    column->addWidget(divider);

    // The order in which the pages are added is their index in rebuild(): 0 is the spinner, 1 the
    // message and 2 the list. A page inserted between them would shift those numbers.
    body_ = new QStackedWidget(panel);
    auto* spinnerPage = new QWidget(body_);
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinner_ = new BusySpinner(spinnerPage);
    spinner_->setObjectName(QStringLiteral("project-library-spinner"));
    spinnerLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    body_->addWidget(spinnerPage);
    message_ = new MessageState(QStringLiteral("folder"), QString(), QString(), body_);
    message_->setObjectName(QStringLiteral("project-library-message"));
    body_->addWidget(message_);
    auto* scroll = new QScrollArea(body_);
    scroll->setObjectName(QStringLiteral("project-library-list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // No style sheet over the list: it would put every widget of every tile through a style sheet pass.
    scroll->viewport()->setAutoFillBackground(false);
    list_ = new ProjectTileList(&library, scroll);
    connect(list_, &ProjectTileList::openRequested, this, &ProjectLibraryDialog::choose);
    body_->addWidget(scroll);
    column->addWidget(body_, 1);

    connect(&library, &ProjectLibraryState::changed, this, &ProjectLibraryDialog::rebuild);
    // Fills the dialog from what the library holds already. It has to come after the pages and the
    // list are made, as it uses all of them.
    rebuild();
}

void ProjectLibraryDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The refresh is started on the first show only; hiding and showing the dialog again does not
    // repeat it.
    if (std::exchange(refreshStarted_, true)) return;
    // After the first frame, so the list is fresh even when the caller's own refresh ended earlier.
    QTimer::singleShot(0, this, [this] {
        // The dialog can be closed, or the library destroyed, between the show and this call.
        // Being the timer's context, a destroyed dialog cancels the call altogether.
        if (isVisible() && library_) runInBackground(library_->refresh(), "Refreshing the project library");
    });
}

void ProjectLibraryDialog::choose(const SavedProjectInfo& entry) {
    // Stored before accept(), because the answer function in ask() reads chosen() once the dialog
    // finishes as accepted.
    chosen_ = entry;
    accept();
}

void ProjectLibraryDialog::rebuild() {
    if (!library_) return;
    const std::vector<SavedProjectInfo>& projects = library_->projects();
    // Busy and error count only while there is nothing to list: entries that are already known
    // stay on screen during a refresh or after a failed one. Busy is tested before the error, so a
    // new attempt after a failure shows the spinner and not the old message.
    if (projects.empty()) {
        if (library_->busy()) {
            body_->setCurrentIndex(0);
        } else if (library_->loadError()) {
            // Only a failed listing: a failed save is the workspace's save bar's to tell.
            message_->set(QStringLiteral("warning"), QStringLiteral("Could not load projects"), *library_->loadError());
            body_->setCurrentIndex(1);
        } else {
            message_->set(QStringLiteral("folder"), QStringLiteral("No saved projects yet"),
                          QStringLiteral("Save this project to add it to your library."));
            body_->setCurrentIndex(1);
        }
    } else {
        body_->setCurrentIndex(2);
    }

    // Runs for an empty list too, which is how the tiles of the last projects are removed.
    list_->setEntries(projects);
}

// ---- ProjectTileList

ProjectTileList::ProjectTileList(ProjectLibraryState* library, QScrollArea* scroll) : library_(library), scroll_(scroll) {
    setObjectName(QStringLiteral("project-tile-list"));
    // The scroll area takes ownership of this widget and turns its background fill on, so the fill
    // is switched off only after this call.
    scroll->setWidget(this);
    setAutoFillBackground(false);
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &ProjectTileList::makeVisibleTiles);
}

QRect ProjectTileList::tileRect(int index) const {
    // Tiles start every 72 px after the padding: index 2 is at y = 12 + 2 * 72 = 156. The width is
    // held at zero or more for a list narrower than its padding.
    return {padding, padding + index * (tileHeight + spacing), std::max(0, width() - 2 * padding), tileHeight};
}

void ProjectTileList::setEntries(const std::vector<SavedProjectInfo>& entries) {
    entries_ = entries;
    // Tiles follow their project: kept while it is listed unchanged, so a tile whose deletion runs
    // stays the same object until its entry goes.
    QHash<QString, ProjectTile*> kept;
    // Sorts the old tiles in one pass. With tiles A, B and C and a new list of A and a changed B,
    // A moves to kept, B is put back and C is never taken, so B and C are left in tiles_ to be
    // removed. B gets a new tile once it is in view.
    for (const SavedProjectInfo& entry : entries_) {
        ProjectTile* tile = tiles_.take(entry.projectId);
        if (tile && tile->entry() == entry) kept.insert(entry.projectId, tile);
        else if (tile) tiles_.insert(entry.projectId, tile);
    }
    for (ProjectTile* gone : std::as_const(tiles_)) {
        // Hidden at once, since deleteLater() waits for the event loop and the old tile would
        // cover the new one until then. Deferring also allows this to run from within a call made
        // by the tile itself.
        gone->hide();
        gone->deleteLater();
    }
    tiles_ = std::move(kept);
    const int count = entryCount();
    // The minimum height gives the scroll area its range although most tiles may not exist: 3
    // entries need 24 + 192 + 16 = 232 px.
    setMinimumHeight(count == 0 ? 0 : 2 * padding + count * tileHeight + (count - 1) * spacing);
    // Kept tiles are moved to their new index first; tiles made afterwards place themselves.
    placeTiles();
    makeVisibleTiles();
}

ProjectTile* ProjectTileList::tileAt(int index) {
    if (index < 0 || index >= entryCount()) return nullptr;
    const SavedProjectInfo& entry = entries_[static_cast<size_t>(index)];
    ProjectTile* tile = tiles_.value(entry.projectId);
    if (!tile) {
        tile = new ProjectTile(entry, library_, this);
        connect(tile, &ProjectTile::openRequested, this, &ProjectTileList::openRequested);
        tiles_.insert(entry.projectId, tile);
        tile->setGeometry(tileRect(index));
        tile->show();
    }
    return tile;
}

void ProjectTileList::placeTiles() {
    for (int i = 0; i < entryCount(); ++i) {
        // Entries without a tile are passed over; tileAt() gives theirs its place when it is made.
        if (ProjectTile* tile = tiles_.value(entries_[static_cast<size_t>(i)].projectId)) tile->setGeometry(tileRect(i));
    }
}

void ProjectTileList::makeVisibleTiles() {
    // Before the first layout the viewport is not sized yet: the dialog's own height bounds it.
    const int top = scroll_->verticalScrollBar()->value();
    const int height = std::max(scroll_->viewport()->height(), 520);
    // Only the rows touching the visible stretch are made: at the top with a height of 520 these
    // are 0 to 520 / 72 = 7, and scrolled to 300 they are 288 / 72 = 4 to 820 / 72 = 11. An empty
    // list gives a last index of -1 and the loop does not run.
    const int first = std::max(0, (top - padding) / (tileHeight + spacing));
    const int last = std::min(entryCount() - 1, (top + height) / (tileHeight + spacing));
    for (int i = first; i <= last; ++i) tileAt(i);
}

void ProjectTileList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width changes every tile's rectangle, and a taller view can uncover rows that have no
    // tile yet.
    placeTiles();
    makeVisibleTiles();
}

QCoro::Task<std::optional<SavedProjectInfo>> ProjectLibraryDialog::ask(QWidget* context, ProjectLibraryState& library) {
    auto* dialog = new ProjectLibraryDialog(library, context ? context->window() : nullptr);
    // The function reads the entry through a plain pointer, so it relies on the dialog still
    // existing when it is called; after the wait the dialog is not touched any more.
    QCoro::Task<std::optional<SavedProjectInfo>> answering = dialogAnswer<SavedProjectInfo>(
        dialog, [dialog](int result) -> std::optional<SavedProjectInfo> {
            return result == QDialog::Accepted ? dialog->chosen() : std::nullopt;
        });
    presentDialog(dialog, context, true);
    std::optional<SavedProjectInfo> answer = co_await std::move(answering);
    co_return answer;
}

}  // namespace kestrovan
