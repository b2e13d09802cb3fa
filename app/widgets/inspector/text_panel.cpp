/*
 * Shows the text side panel with its preset titles, its saved AI designs and a composer that takes
 * the place of both while it is open. AiTextState is the shared source: its changed signal lets
 * TextPanel::sync() choose the visible page and AiStudioCollection::refresh() bring the tiles in
 * line with the saved designs. User actions travel the other way, with the tabs writing the chosen
 * collection to the state and the tiles calling actions that the panel supplied. The AI Studio
 * page and the composer are created when first needed. Deleting a design is a coroutine with
 * several waits, so it checks that its widget still exists before it touches it again.
 */
#include "app/widgets/inspector/text_panel.h"

#include "app/ai/ai_text_state.h"
#include "app/overlays/kinds/overlay_kind_registry.h"
#include "app/state/project_library_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/timeline/text_design_usage.h"
#include "app/util/background_task.h"
#include "app/util/design_font.h"
#include "app/widgets/inspector/ai_identity.h"
#include "app/widgets/inspector/ai_segmented_tabs.h"
#include "app/widgets/inspector/ai_text_composer.h"
#include "app/widgets/common/dialog_presenter.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/common/panel_header.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/inspector/text_anim_previews.h"
#include "app/widgets/common/theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace kestrovan {
namespace {


// Shown by openSaved() when the state cannot resume the design. Dragging remains possible because
// a tile's payload is made from the saved design and needs no conversation.
const QString kOlderDesignMessage = QStringLiteral(
    "This older design cannot resume its AI conversation. Drag it into the timeline to edit its text and style.");

// The sparkle outline of the "Edit" item.
QIcon sparkleIcon(const QColor& color) {
    // A new pixmap has undefined contents, so it is cleared before painting. The 26 pixel sparkle
    // leaves 3 pixels free on each side of the 32 pixel square.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paintAiSparkle(painter, QRectF(3, 3, 26, 26), color);
    return QIcon(pixmap);
}

// The filled form marks the action that deletes, in the theme's error color, and the outlined form
// is for backing out.
QPushButton* dialogButton(const QString& text, bool filled, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(designFont(kThemeFontBody, QFont::DemiBold));
    button->setStyleSheet(filled ? QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                                  " border-radius: 7px; padding: 7px 14px; }")
                                       .arg(themeCss(kThemeErrorHoverRgb), themeCss(kThemeWhiteRgb))
                                 : QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid"
                                                  " %2; border-radius: 7px; padding: 7px 14px; }")
                                       .arg(themeCss(kThemeTextRgb), themeCss(kThemeBorderRgb)));
    return button;
}

}  // namespace

// Returns an empty string for no projects. Otherwise the sentence ends with a blank line, so the
// caller can append its own text directly in both cases.
QString aiTextUsageSentence(const QStringList& projectNames) {
    const qsizetype count = projectNames.size();
    if (count == 0) return {};
    const auto quoted = [](const QString& name) { return QStringLiteral("“") + name + QStringLiteral("”"); };
    if (count == 1) return QStringLiteral("This saved text is used in the project %1.\n\n").arg(quoted(projectNames.front()));
    QStringList shown;
    // At most three names are listed, which keeps the dialog short however many projects use the
    // design.
    for (qsizetype i = 0; i < std::min<qsizetype>(count, 3); ++i) shown << quoted(projectNames[i]);
    // Five projects A to E give: used in 5 projects: “A”, “B”, “C”, and 2 more. The number is
    // filled in before the names are appended, so a project name that contains %1 is not taken for
    // a marker.
    QString sentence = QStringLiteral("This saved text is used in %1 projects: ").arg(count) + shown.join(QStringLiteral(", "));
    if (count > 3) sentence += QStringLiteral(", and %1 more").arg(count - 3);
    return sentence + QStringLiteral(".\n\n");
}

// ---- Create tile

CreateAiTextTile::CreateAiTextTile(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("create-ai-text-tile"));
    setText(QStringLiteral("Create AI Text"));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    // The tile can be reached with Tab but does not take the focus on a click, so clicking it does
    // not leave the thicker focus outline behind.
    setFocusPolicy(Qt::TabFocus);
}

void CreateAiTextTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half of the normal 1.5 pixel outline lies outside the box, so an inset of 0.75 keeps it
    // within the widget.
    const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    painter.setPen(QPen(QBrush(aiGradient(box)), hasFocus() || underMouse() ? 2.0 : 1.5));
    painter.setBrush(kThemeInset);
    painter.drawRoundedRect(box, 10, 10);
    const QFont font = designFont(kThemeFontBody, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    constexpr double sparkleSide = 28;
    // Sparkle, gap and caption are centered as one block. In a tile 100 pixels high with a 16
    // pixel caption the block is 28 + 10 + 16 = 54, so it starts at 23, the caption runs from 61
    // to 77, and 23 pixels remain below.
    const double blockHeight = sparkleSide + 10 + metrics.height();
    const double top = (height() - blockHeight) / 2;
    const QRectF sparkle((width() - sparkleSide) / 2, top, sparkleSide, sparkleSide);
    paintAiSparkle(painter, sparkle, QBrush(aiGradient(sparkle)));
    painter.setFont(font);
    painter.setPen(kThemeText);
    // The caption keeps 4 pixels free on either side and is shortened with an ellipsis when the
    // tile is too narrow for it.
    painter.drawText(QRectF(4, sparkle.bottom() + 10, width() - 8, metrics.height()), Qt::AlignCenter,
                     metrics.elidedText(text(), Qt::ElideRight, width() - 8));
}

// ---- Saved design tile

SavedAiTextTile::SavedAiTextTile(AiStudioCollection& collection, AiTextSavedMedia design, QWidget* parent)
    : TextTitleTile(design.title, parent), collection_(collection), design_(std::move(design)) {
    // The base class is built before the members, so it could still read design.title. From here
    // on design has been moved from, and design_ is the one to use.
    setObjectName(QStringLiteral("saved-ai-text-") + design_.id);
    setAccessibleName(design_.title);
    preview_ = new AnimatedAiTextPreview(design_.toTextOverlay(), this);
    // The preview covers part of the tile, so it lets mouse events through; presses on it then
    // reach the tile's own handler.
    preview_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setPreview(preview_);
}

// refresh() calls this for each tile it keeps, whatever caused the change. An equal design returns
// at once, so the preview is not given the same data again. Otherwise the name, preview and
// caption are updated together.
void SavedAiTextTile::setDesign(AiTextSavedMedia design) {
    if (design == design_) return;
    design_ = std::move(design);
    setAccessibleName(design_.title);
    preview_->setData(design_.toTextOverlay());
    setCaption(design_.title);
}

// The overlay is made from design_ at the moment of the call, so a drag started after setDesign()
// carries the newer version.
OverlayTimelineDragPayload SavedAiTextTile::payload() const {
    return {.overlayId = textOverlayKindId(), .text = design_.toTextOverlay()};
}

// A right press opens the menu and stops here, so the base class does not also handle it as a
// press on the tile.
void SavedAiTextTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        collection_.showSavedItemMenu(*this, event->globalPosition().toPoint());
        event->accept();
        return;
    }
    TextTitleTile::mousePressEvent(event);
}

// ---- AI Studio collection

AiStudioCollection::AiStudioCollection(AiTextState& ai, ProjectState* project, ProjectLibraryState* library,
                                       Actions actions, QWidget* parent)
    : QWidget(parent), ai_(&ai), project_(project), library_(library), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("ai-studio-collection"));
    QVBoxLayout* column = textCollectionColumn(this, &scroll_);
    // The column belongs to the content widget, not to this one, so the rows below are created as
    // children of that content.
    QWidget* content = column->parentWidget();
    column->setSpacing(10);

    progress_ = new QProgressBar(content);
    progress_->setObjectName(QStringLiteral("ai-text-library-progress"));
    // An equal minimum and maximum of zero makes the bar show a running busy state instead of a
    // percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(2);
    progress_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; }"
                                            "QProgressBar::chunk { background: %2; }")
                                 .arg(themeCss(kThemeDividerRgb), themeCss(kThemeAccentRgb)));
    column->addWidget(progress_);

    errorRow_ = new QWidget(content);
    auto* errorColumn = new QVBoxLayout(errorRow_);
    errorColumn->setContentsMargins(0, 0, 0, 0);
    errorColumn->setSpacing(kThemeSpacingSmall);
    error_ = new ErrorNotice(QString(), errorRow_);
    errorColumn->addWidget(error_);
    retry_ = new QPushButton(inspectorIcon(QStringLiteral("restart"), 14, kThemeText), QStringLiteral("Retry library"), errorRow_);
    retry_->setObjectName(QStringLiteral("retry-ai-text-library"));
    retry_->setCursor(Qt::PointingHandCursor);
    retry_->setFont(designFont(kThemeFontBody, QFont::DemiBold));
    retry_->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                         " border-radius: 7px; padding: 6px 10px; } QPushButton:disabled { color: %3; }")
                              .arg(themeCss(kThemeTextRgb), themeCss(kThemeBorderRgb), themeCss(kThemeDisabledTextRgb)));
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (ai_) runInBackground(ai_->refresh(), "Reloading the AI text library");
    });
    errorColumn->addWidget(retry_, 0, Qt::AlignLeft);
    column->addWidget(errorRow_);

    grid_ = new TextTileGrid(content);
    create_ = new CreateAiTextTile(grid_);
    // The create tile is a fixed part of the grid: refresh() puts it first and does not keep it in
    // tiles_.
    connect(create_, &QAbstractButton::clicked, this, [this] {
        if (actions_.create) actions_.create();
    });
    column->addWidget(grid_);
    column->addStretch(1);

    // The signal covers later changes only, so refresh() is also called once here to show what the
    // state holds already.
    connect(&ai, &AiTextState::changed, this, &AiStudioCollection::refresh);
    refresh();
}

// Null means that no tile currently shows this design. confirmDelete() uses this to see whether
// the user's choice still stands.
SavedAiTextTile* AiStudioCollection::savedTile(const QString& id) const {
    const auto found = tiles_.find(id);
    return found == tiles_.end() ? nullptr : found->second;
}

// Brings the grid in line with the saved designs and reuses tiles by design id. With tiles A, B
// and C and saved designs C, A and D, the tiles for C and A are kept, D gets a new one and B goes;
// the grid then shows the create tile, C, A and D.
void AiStudioCollection::refresh() {
    if (!ai_) return;
    // The bar is for loading into an empty library. During a reload with designs on screen, only
    // the disabled Retry button reflects the loading, and only if an error is showing.
    progress_->setVisible(ai_->isLoading() && ai_->saved().empty());
    const std::optional<QString>& message = ai_->errorMessage();
    errorRow_->setVisible(message.has_value());
    if (message) error_->setText(*message);
    retry_->setEnabled(!ai_->isLoading());

    std::vector<QWidget*> order{create_};
    std::map<QString, SavedAiTextTile*> kept;
    for (const AiTextSavedMedia& design : ai_->saved()) {
        if (kept.count(design.id)) continue;  // one tile per design id
        SavedAiTextTile* tile = nullptr;
        if (const auto found = tiles_.find(design.id); found != tiles_.end()) {
            tile = found->second;
            // Taking a reused tile out of tiles_ means that whatever is left after the loop
            // belongs to designs that are no longer saved.
            tiles_.erase(found);
            tile->setDesign(design);
        } else {
            tile = new SavedAiTextTile(*this, design, grid_);
        }
        kept.emplace(design.id, tile);
        order.push_back(tile);
    }
    for (auto& [id, gone] : tiles_) {
        // A tile may be the one whose drag or menu is running: it goes once control is back.
        gone->hide();
        gone->deleteLater();
    }
    // Replaced only after the loop above, which still needs the old map to reach the leftover
    // tiles.
    tiles_ = std::move(kept);
    // The same tiles in the same order need no new layout. A removed tile makes the lists differ,
    // so the grid receives a list without it before the deferred deletion takes place.
    if (order != grid_->tiles()) grid_->setTiles(std::move(order));
}

// popup() returns at once and the choice arrives later through triggered. The menu is a child of
// the tile and deletes itself when it closes, so nothing has to keep or free it here.
void AiStudioCollection::showSavedItemMenu(SavedAiTextTile& tile, QPoint globalPointer) {
    auto* menu = new QMenu(&tile);
    menu->setObjectName(QStringLiteral("saved-ai-text-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* edit = menu->addAction(sparkleIcon(kThemeText), QStringLiteral("Edit"));
    QAction* remove = menu->addAction(inspectorIcon(QStringLiteral("delete_outline"), 16, kThemeText), QStringLiteral("Delete"));
    // By the time an item is chosen the library may have changed and the tile may be gone, so the
    // handlers hold a pointer that turns null with it instead of a plain reference.
    QPointer<SavedAiTextTile> guarded(&tile);
    const auto choose = [this, guarded](SavedAiTextAction action) {
        // A design whose tile left the grid meanwhile is no longer offered.
        if (!guarded || !guarded->isVisible()) return;
        runSavedAction(guarded->design(), action);
    };
    connect(edit, &QAction::triggered, this, [choose] { choose(SavedAiTextAction::edit); });
    connect(remove, &QAction::triggered, this, [choose] { choose(SavedAiTextAction::remove); });
    menu->popup(globalPointer);
}

// Editing is handed to the owner's callback if there is one. Deleting runs on in the background,
// because it has to wait for a project scan and an answer.
void AiStudioCollection::runSavedAction(const AiTextSavedMedia& design, SavedAiTextAction action) {
    if (action == SavedAiTextAction::edit) {
        if (actions_.openSaved) actions_.openSaved(design);
        return;
    }
    runInBackground(confirmDelete(design), "Deleting a saved AI text design");
}

// Finds out which projects use the design, asks the user, then deletes it. The design is taken by
// value because the coroutine goes on after its caller has returned, when the tile that supplied
// it may no longer exist.
QCoro::Task<void> AiStudioCollection::confirmDelete(AiTextSavedMedia design) {
    if (!ai_) co_return;
    // Goes null when this widget is destroyed during a wait. It has to be checked before any
    // member is used after a co_await.
    QPointer<AiStudioCollection> self(this);
    const TextOverlayData document = design.toTextOverlay();
    std::vector<SavedProjectInfo> found;
    if (library_) {
        // The scan works with document and design.id, which stay in the coroutine's frame while it
        // waits. Without a project library this step is left out and only the open project is
        // looked at.
        QCoro::Task<std::vector<SavedProjectInfo>> scanning = library_->findProjectsUsingAiText(document, design.id);
        found = co_await scanning;
        // The choice counts only while its tile is still on screen.
        if (!self || !ai_) co_return;
        if (SavedAiTextTile* tile = savedTile(design.id); !tile || !tile->isVisible()) co_return;
    }
    // Saved projects in the scan's order; the open project with its current name, also unsaved.
    std::vector<std::pair<QString, QString>> users;
    // Projects are compared by id, not by name: two different projects both called “Demo” are
    // listed twice, while a repeated id counts once and keeps the first name found.
    for (const SavedProjectInfo& info : found) {
        const auto same = std::find_if(users.begin(), users.end(), [&](const auto& user) { return user.first == info.projectId; });
        if (same == users.end()) users.emplace_back(info.projectId, info.name);
    }
    // The live timeline is searched because the scan can miss edits that have not been saved. If
    // the project is in the list already, it keeps its place and only its name is updated; if not,
    // it is added at the end.
    if (project_ && timelineUsesTextDesign(project_->timeline(), document, design.id)) {
        const auto same = std::find_if(users.begin(), users.end(), [&](const auto& user) { return user.first == project_->projectId(); });
        if (same != users.end()) same->second = project_->projectName();
        else users.emplace_back(project_->projectId(), project_->projectName());
    }
    QStringList names;
    for (const auto& user : users) names << user.second;

    auto* dialog = new QDialog(this);
    QVBoxLayout* layout =
        aiQuestionLayout(dialog, QStringLiteral("ai-text-delete-dialog"), QStringLiteral("Delete AI Studio Text?"));
    // Text and buttons belong to the panel that holds the layout, which is not necessarily the
    // dialog itself.
    QWidget* panel = layout->parentWidget();
    // arg() applies only to the second literal, so the title goes there and project names in the
    // first sentence are left untouched even if they contain a marker.
    auto* text = themeLabel(aiTextUsageSentence(names) +
                                    QStringLiteral("Deleting “%1” from your library can’t be undone. Copies already placed in "
                                                   "projects will remain unchanged, but this saved design will no longer be "
                                                   "available to add again.")
                                        .arg(design.title),
                                kThemeFontBodyLarge, QFont::Normal, kThemeText, panel);
    text->setObjectName(QStringLiteral("ai-text-delete-text"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    QPushButton* cancel = dialogButton(QStringLiteral("Cancel"), false, panel);
    cancel->setObjectName(QStringLiteral("ai-text-delete-cancel"));
    QPushButton* confirm = dialogButton(QStringLiteral("Delete"), true, panel);
    confirm->setObjectName(QStringLiteral("ai-text-delete-confirm"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(confirm);
    layout->addLayout(row);
    // The wait for the answer is set up before the dialog is shown, so the result has somewhere to
    // arrive from the start. Accepted becomes true and other results become false.
    QCoro::Task<std::optional<bool>> asking =
        dialogAnswer<bool>(dialog, [](int result) -> std::optional<bool> { return result == QDialog::Accepted; });
    presentDialog(dialog, this, true);
    const std::optional<bool> yes = co_await asking;
    // The dialog may have been open for a long time, so the widget and the state are checked
    // again. Only a clear yes goes on; no answer at all counts as no.
    if (!self || !ai_ || !yes || !*yes) co_return;
    QCoro::Task<bool> deleting = ai_->deleteSaved(design.id);
    // The tile is not removed here. It goes when refresh() no longer finds the design among the
    // saved ones.
    const bool deleted = co_await deleting;
    // A failure shows as the library's error notice.
    if (self && deleted) MessageBar::showOn(this, QStringLiteral("Deleted “%1”.").arg(design.title));
}

// ---- Panel

TextPanel::TextPanel(StudioState& studio, Dependencies dependencies, QWidget* parent)
    : QWidget(parent),
      studio_(&studio),
      aiText_(dependencies.aiText),
      project_(dependencies.project),
      library_(dependencies.library) {
    setObjectName(QStringLiteral("TextPanel"));
    setFixedWidth(panelWidth);
    auto* column = new QVBoxLayout(this);
    // The right margin of 1 pixel keeps the children off the last column, where paintEvent() draws
    // the divider.
    column->setContentsMargins(0, 0, 1, 0);
    column->setSpacing(0);
    header_ = new PanelHeader(QStringLiteral("Text"), [studio = studio_] {
        if (studio) studio->closePanel();
    }, {}, this);
    column->addWidget(header_);

    // The tab row exists only when there is an AI state. sync() uses it without a null check and
    // therefore returns early when the state is missing.
    if (aiText_) {
        tabsRow_ = new QWidget(this);
        auto* tabsLayout = new QHBoxLayout(tabsRow_);
        tabsLayout->setContentsMargins(12, 4, 12, 10);
        tabs_ = new AiSegmentedTabs({AiSegment{QStringLiteral("Presets"),
                                               [this] {
                                                   // A tab only records the choice in the state. The
                                                   // page itself changes in sync(), once the state
                                                   // reports the change.
                                                   if (aiText_) aiText_->setCollection(AiTextCollection::presets);
                                               },
                                               false},
                                     AiSegment{QStringLiteral("AI Studio"),
                                               [this] {
                                                   if (aiText_) aiText_->setCollection(AiTextCollection::aiStudio);
                                               },
                                               true}},
                                    0, tabsRow_);
        tabsLayout->addWidget(tabs_);
        column->addWidget(tabsRow_);
    }
    bodies_ = new QStackedWidget(this);
    presets_ = new TextPresetCollection(bodies_);
    // The first page added to a stacked widget becomes its current one, so the presets are showing
    // even if the constructor returns early below.
    bodies_->addWidget(presets_);
    column->addWidget(bodies_, 1);

    if (!aiText_) return;
    // Whether the composer is open is read once, from the state as the panel first finds it.
    dependenciesSeen_ = true;
    // A session that is starting, existing drafts or a brief already typed each mean unfinished
    // work, and the panel then opens on the composer so that the user returns to it.
    const bool composerFirst = aiText_->isStartingSession() || aiText_->hasDrafts() || !aiText_->brief().isEmpty();
    connect(aiText_, &AiTextState::changed, this, &TextPanel::sync);
    // openComposer() ends with its own sync(), so either branch leaves the right page showing.
    if (composerFirst) openComposer();
    else sync();
    // The saved designs load once the panel has drawn its first frame, and only if it is still shown.
    QTimer::singleShot(0, this, [this] {
        if (aiText_ && isVisible()) runInBackground(aiText_->refresh(), "Loading saved AI text designs");
    });
}

QWidget* TextPanel::body() const { return bodies_->currentWidget(); }

void TextPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kThemeSurface);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), kThemeDivider);
}

// Chooses the page from the current state alone, so it can be called at any time and as often as
// needed. An open composer wins over both tabs and hides their row.
void TextPanel::sync() {
    if (!aiText_) return;
    if (composer_) {
        tabsRow_->hide();
        bodies_->setCurrentWidget(composer_);
        return;
    }
    tabsRow_->show();
    // Only the presets collection is tested for, so any other value selects the AI Studio tab.
    const bool aiStudio = aiText_->collection() != AiTextCollection::presets;
    tabs_->setSelectedIndex(aiStudio ? 1 : 0);
    if (!aiStudio) {
        bodies_->setCurrentWidget(presets_);
        return;
    }
    // Created on the first visit and kept afterwards, so switching between the tabs does not build
    // the tiles again.
    if (!aiStudio_) {
        aiStudio_ = new AiStudioCollection(*aiText_, project_, library_,
                                           {.create = [this] { openComposer(); },
                                            .openSaved = [this](const AiTextSavedMedia& design) { openSaved(design); }},
                                           bodies_);
        bodies_->addWidget(aiStudio_);
    }
    bodies_->setCurrentWidget(aiStudio_);
}

// There is at most one composer. A call while one is open changes nothing, so its contents are
// kept.
void TextPanel::openComposer() {
    if (!aiText_ || composer_) return;
    composer_ = new AiTextComposer(*aiText_, studio_, project_, [this] { closeComposer(); }, bodies_);
    bodies_->addWidget(composer_);
    sync();
}

// The state must take up the design before the composer opens on it. If it refuses, the current
// page stays and a message says why.
void TextPanel::openSaved(const AiTextSavedMedia& design) {
    if (!aiText_) return;
    if (aiText_->resumeSaved(design)) {
        openComposer();
        return;
    }
    MessageBar::showOn(this, kOlderDesignMessage);
}

void TextPanel::closeComposer() {
    if (!composer_) return;
    // The composer's own button runs this: it goes once control is back in the event loop.
    AiTextComposer* leaving = composer_;
    // Cleared before sync(), which would otherwise still see an open composer and put the leaving
    // one back on screen.
    composer_ = nullptr;
    // removeWidget() takes the page out of the stack but does not delete it; it remains a child of
    // bodies_, so it also has to be hidden and freed here.
    bodies_->removeWidget(leaving);
    leaving->hide();
    leaving->deleteLater();
    sync();
}

}  // namespace kestrovan
