/*
 * Keeps three tabs and one title of the project in step. Reading goes from a project change
 * through refresh to the tabs; writing goes from a tab through commit to the project and ends in
 * another refresh. Typed content takes a slower way: it waits in pendingContent_ while
 * contentCommit_ holds a running timer, and hiding or destroying the editor flushes it early.
 * Until then, refresh leaves the content field alone. The studio state for reports is found by
 * walking up the parent widgets, and the last one found is remembered.
 */
#include "app/widgets/inspector/text_clip_settings_editor.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/util/design_font.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/inspector/text_editor_fields.h"
#include "app/widgets/inspector/text_editor_tabs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrovan {
namespace {

// Held by the scope that provides the studio state; it lets go when the state goes.
class ProvidedStudioState : public QObject {
public:
    static constexpr const char* name = "kestrovan-provided-studio-state";
    ProvidedStudioState(StudioState* studio, QObject* scope) : QObject(scope), studio(studio) {
        setObjectName(QLatin1String(name));
    }
    // Found by name: the holder has no meta-object of its own to be found by type.
    static ProvidedStudioState* in(const QObject* scope) {
        // Looks at direct children only, so a holder that belongs to a nested scope is not
        // mistaken for this one's. The cast gives null if some other object carries the name.
        return dynamic_cast<ProvidedStudioState*>(
            scope->findChild<QObject*>(QLatin1String(name), Qt::FindDirectChildrenOnly));
    }
    QPointer<StudioState> studio;
};

QString textEditorTabSheet() {
    // The four-argument call fills %1 to %4 in one pass, which leaves %5 as the lowest marker for
    // the radius. Only the outer corners of the first and last button are rounded, so the three
    // read as one bar.
    return QStringLiteral("QPushButton { border: 1px solid %1; padding: 5px 0; color: %2; background: transparent; }"
                          "QPushButton:checked { background: %3; border-color: %3; color: %4; }"
                          "QPushButton#text-tab-text { border-top-left-radius: %5px; border-bottom-left-radius: %5px; }"
                          "QPushButton#text-tab-motion { border-top-right-radius: %5px; border-bottom-right-radius: %5px; }")
        .arg(themeCss(kThemeBorderRgb), themeCss(kThemeMutedRgb), themeCss(kThemeAccentRgb), themeCss(kThemeOnAccentRgb))
        .arg(kThemeRadiusControl);
}

}  // namespace

void provideStudioState(QWidget* scope, StudioState* studio) {
    // The old holder goes first, since a scope with two would report to whichever is found first.
    // Deleting null does nothing, and the scope owns the new holder as its child.
    delete ProvidedStudioState::in(scope);
    new ProvidedStudioState(studio, scope);
}

StudioState* studioStateAbove(const QWidget* widget) {
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        // The nearest holder ends the walk even when its state has already gone. The answer is
        // then null, not the state of an outer scope.
        if (auto* provided = ProvidedStudioState::in(at)) return provided->studio;
    }
    return nullptr;
}

TextClipSettingsEditor::TextClipSettingsEditor(ProjectState& project, const QString& clipId, QWidget* parent,
                                               DelayTimers& timers)
    : QWidget(parent), project_(&project), clipId_(clipId), timers_(timers) {
    setObjectName(QStringLiteral("text-settings-") + clipId);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    body_ = new QWidget(this);
    auto* inner = new QVBoxLayout(body_);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(10);
    auto* tabs = new QWidget(body_);
    tabs->setStyleSheet(textEditorTabSheet());
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(0);
    // A button group is exclusive by default, so checking one tab button unchecks the others.
    auto* group = new QButtonGroup(this);
    const std::array<std::pair<TextEditorTab, const char*>, 3> names{
        {{TextEditorTab::text, "Text"}, {TextEditorTab::style, "Style"}, {TextEditorTab::motion, "Motion"}}};
    for (const auto& [tab, name] : names) {
        auto* button = new QPushButton(QString::fromLatin1(name), tabs);
        button->setObjectName(QStringLiteral("text-tab-") + QString::fromLatin1(name).toLower());
        button->setCheckable(true);
        button->setFont(designFont(kThemeFontSmall, QFont::DemiBold));
        button->setCursor(Qt::PointingHandCursor);
        group->addButton(button);
        tabRow->addWidget(button, 1);
        // The enum value is the index, so the enumerators must stay 0 to 2 and match the size of
        // the array.
        tabButtons_[size_t(tab)] = button;
        // The init-capture copies the tab out of the structured binding, so the handler does not
        // depend on the loop's variable.
        connect(button, &QPushButton::clicked, this, [this, tab = tab] { setSelectedTab(tab); });
    }
    inner->addWidget(tabs);
    textTab_ = new TextEditorTextTab(*this, body_);
    styleTab_ = new TextEditorStyleTab(*this, body_, timers_);
    motionTab_ = new TextEditorMotionTab(*this, body_);
    inner->addWidget(textTab_);
    inner->addWidget(styleTab_);
    inner->addWidget(motionTab_);
    column->addWidget(body_);

    // Connected only after the tabs exist, because refresh uses all three without checking them.
    connect(&project, &ProjectState::changed, this, &TextClipSettingsEditor::refresh);
    // An outside change waits while the user types in the editor; leaving the editor lets it in.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // Acts only when focus moves from a child of the editor to somewhere outside, or to
        // nothing. Moving between two fields inside does not count as leaving.
        if (old && isAncestorOf(old) && !(now && isAncestorOf(now))) refresh();
    });
    // Comes last since it also runs the first refresh, which fills the tabs with the clip.
    setSelectedTab(TextEditorTab::text);
}

TextClipSettingsEditor::~TextClipSettingsEditor() {
    // Words typed just before the editor goes are kept, not dropped with its timer.
    flushContentCommit();
    // The tabs are destroyed after this body, and a focused field clears its focus as it goes: that
    // focus change, or a project change meanwhile, must not refresh tabs that are half gone.
    disconnect(qApp, nullptr, this, nullptr);
    if (ProjectState* project = project_) disconnect(project, nullptr, this, nullptr);
}

std::optional<OverlayClip> TextClipSettingsEditor::editedOverlayClip() const {
    if (!project_) return std::nullopt;
    // Searched anew on each call and returned as a copy, so the result stays valid when the
    // project later changes its timeline.
    for (const OverlayClip& clip : project_->timeline().overlayClips) {
        if (clip.clipId == clipId_) return clip;
    }
    return std::nullopt;
}

TextOverlayData TextClipSettingsEditor::currentTextOverlay() const {
    const std::optional<OverlayClip> clip = editedOverlayClip();
    if (clip && clip->text) return *clip->text;
    return defaultTextOverlay();
}

bool TextClipSettingsEditor::focusInside() const {
    QWidget* focus = QApplication::focusWidget();
    // A widget is not its own ancestor, so this is about focus on a field within the editor, not
    // on the editor itself.
    return focus && isAncestorOf(focus);
}

QPlainTextEdit* TextClipSettingsEditor::contentField() const { return textTab_->content(); }

StudioState* TextClipSettingsEditor::studio() {
    // Updates the cache only when the walk finds something, so an editor taken out of its scope
    // still reports to the last state it knew. The QPointer turns null if that state is destroyed.
    if (StudioState* found = studioStateAbove(this)) studio_ = found;
    return studio_;
}

void TextClipSettingsEditor::refresh() {
    const std::optional<OverlayClip> clip = editedOverlayClip();
    // A clip that has gone hides the body but leaves the tabs alive, so they come back if the clip
    // does, for example through an undo.
    body_->setVisible(clip.has_value());
    if (!clip) return;
    const TextOverlayData data = currentTextOverlay();
    // Both conditions are needed. Focus protects text being typed; the pending timer protects text
    // typed just before focus left, which an outside change within the 400 ms would otherwise
    // overwrite.
    const bool replaceContent = !contentCommit_ && !focusInside();
    textTab_->refresh(data, replaceContent);
    styleTab_->refresh(data);
    motionTab_->refresh(data);
}

void TextClipSettingsEditor::setSelectedTab(TextEditorTab tab) {
    selectedTab_ = tab;
    // setChecked does not emit clicked, so this does not call back into setSelectedTab.
    tabButtons_[size_t(tab)]->setChecked(true);
    textTab_->setVisible(tab == TextEditorTab::text);
    styleTab_->setVisible(tab == TextEditorTab::style);
    motionTab_->setVisible(tab == TextEditorTab::motion);
    refresh();
}

void TextClipSettingsEditor::setSelectedSlot(TextAnimSlot slot) {
    selectedSlot_ = slot;
    refresh();
}

void TextClipSettingsEditor::setExpandedSection(std::optional<TextStyleSection> section) {
    expandedSection_ = section;
    refresh();
}

void TextClipSettingsEditor::commit(const TextOverlayData& data, const QString& setting, const QVariant& value) {
    // Writing can set off listeners that delete this editor, so the guard is checked before a
    // member is touched again.
    QPointer<TextClipSettingsEditor> self(this);
    if (project_) project_->updateTextOverlay(clipId_, data);
    if (!self) return;
    if (!setting.isEmpty()) {
        if (StudioState* state = studio()) state->trackTextOverlaySetting(setting, value);
    }
    // Equal data announces nothing, yet a chip the user clicked must show the title's state again.
    refresh();
}

void TextClipSettingsEditor::commitStyle(const TextOverlayStyle& style, const QString& setting, const QVariant& value) {
    // Puts the style on the title as the project holds it now, so changes to other fields are not
    // undone by a tab's older copy.
    commit(currentTextOverlay().copyWith({.style = style}), setting, value);
}

void TextClipSettingsEditor::editLive(CommitOnReleaseSlider* slider) {
    // Setting this handler also switches the slider to sending each value during the drag. A
    // gesture that is still active is kept, so a second begin does not split one drag into two
    // edits.
    slider->onGestureBegin = [this] {
        if (sliderGesture_ && sliderGesture_->active()) return;
        sliderGesture_.emplace(project_, studio());
        sliderGesture_->begin();
    };
    slider->onGestureEnd = [this] {
        if (sliderGesture_) sliderGesture_->end();
    };
}

void TextClipSettingsEditor::onContentChanged(const QString& text) {
    pendingContent_ = text;
    contentCommit_ = timers_.start(contentDebounceMs, [self = QPointer<TextClipSettingsEditor>(this)] {
        if (!self) return;
        // Cleared before the commit, so the refresh that follows no longer treats the text as
        // pending.
        self->contentCommit_.reset();
        // The title is read when the timer fires, not when the key was pressed, so a style edit
        // made during the pause is kept.
        const TextOverlayData current = self->currentTextOverlay();
        if (current.content != self->pendingContent_) {
            self->commit(current.copyWith({.content = self->pendingContent_}), QStringLiteral("text_content"));
        }
    });
}

void TextClipSettingsEditor::flushContentCommit() {
    if (!contentCommit_) return;
    // Reset before writing, so a flush that comes in again during the write finds nothing to do.
    contentCommit_.reset();
    const std::optional<OverlayClip> clip = editedOverlayClip();
    // Without this check, currentTextOverlay would supply the default title and the words would be
    // written onto that.
    if (!clip || !project_) return;
    const TextOverlayData current = currentTextOverlay();
    if (current.content == pendingContent_) return;
    // Writes directly instead of through commit, because the destructor comes here too: no refresh
    // of its own and no walk up the parents, just the cached studio state.
    project_->updateTextOverlay(clipId_, current.copyWith({.content = pendingContent_}));
    if (studio_) studio_->trackTextOverlaySetting(QStringLiteral("text_content"));
}

void TextClipSettingsEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Looks up the studio state while the editor sits in its scope, so the cache is filled before
    // a later flush needs it.
    studio();
}

void TextClipSettingsEditor::hideEvent(QHideEvent* event) {
    studio();
    // The lookup above must come first, as the flush reports through the cached pointer.
    flushContentCommit();
    QWidget::hideEvent(event);
}

}  // namespace kestrovan
