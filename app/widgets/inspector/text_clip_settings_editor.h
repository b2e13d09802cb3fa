#pragma once

// The inspector of one text overlay clip: Text, Style and Motion tabs over the clip as the project
// holds it. Every edit is written back at once through `commit` and reported through the studio
// state found above the editor; only the content is written after a pause in typing.

#include "app/models/text_overlay_data.h"
#include "app/timeline/overlay_clip.h"
#include "app/util/delay_timers.h"
#include "app/widgets/inspector/inspector_controls.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <array>
#include <optional>

class QPlainTextEdit;
class QPushButton;

namespace kestrovan {

class CommitOnReleaseSlider;
class ProjectState;
class StudioState;
class TextEditorTextTab;
class TextEditorStyleTab;
class TextEditorMotionTab;

enum class TextEditorTab { text, style, motion };
enum class TextAnimSlot { animIn, animOut, loop };
enum class TextStyleSection { fill, background, outline, depth, emphasis };

// Makes `studio` the studio state that editors inside `scope` report to.
void provideStudioState(QWidget* scope, StudioState* studio);
// The studio state provided by the nearest enclosing widget, or none.
StudioState* studioStateAbove(const QWidget* widget);

class TextClipSettingsEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentDebounceMs = 400;

    TextClipSettingsEditor(ProjectState& project, const QString& clipId, QWidget* parent = nullptr,
                           DelayTimers& timers = DelayTimers::system());
    ~TextClipSettingsEditor() override;

    const QString& clipId() const { return clipId_; }
    std::optional<OverlayClip> editedOverlayClip() const;
    // The clip's title, or the default title when there is no such clip or it has no text.
    TextOverlayData currentTextOverlay() const;

    // Shows the clip as the project holds it; the focused field keeps what the user typed.
    void refresh();

    // The one write path of the tabs: writes the title and reports the setting when one is named.
    void commit(const TextOverlayData& data, const QString& setting = {}, const QVariant& value = {});
    void commitStyle(const TextOverlayStyle& style, const QString& setting = {}, const QVariant& value = {});
    void onContentChanged(const QString& text);
    // Makes each drag of `slider` one edit: the title follows every value, the release is one undo
    // step and one report.
    void editLive(CommitOnReleaseSlider* slider);

    TextEditorTab selectedTab() const { return selectedTab_; }
    void setSelectedTab(TextEditorTab tab);
    TextAnimSlot selectedSlot() const { return selectedSlot_; }
    void setSelectedSlot(TextAnimSlot slot);
    std::optional<TextStyleSection> expandedSection() const { return expandedSection_; }
    void setExpandedSection(std::optional<TextStyleSection> section);

    QPushButton* tabButton(TextEditorTab tab) const { return tabButtons_[size_t(tab)]; }
    QPlainTextEdit* contentField() const;
    TextEditorTextTab* textTab() const { return textTab_; }
    TextEditorStyleTab* styleTab() const { return styleTab_; }
    TextEditorMotionTab* motionTab() const { return motionTab_; }
    bool focusInside() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void flushContentCommit();
    StudioState* studio();
    QPointer<ProjectState> project_;
    QString clipId_;
    DelayTimers& timers_;
    DelayTimers::Handle contentCommit_;
    QString pendingContent_;
    QPointer<StudioState> studio_;
    std::optional<InspectorEditGesture> sliderGesture_;
    TextEditorTab selectedTab_ = TextEditorTab::text;
    TextAnimSlot selectedSlot_ = TextAnimSlot::animIn;
    std::optional<TextStyleSection> expandedSection_ = TextStyleSection::fill;
    QWidget* body_;
    std::array<QPushButton*, 3> tabButtons_{};
    TextEditorTextTab* textTab_;
    TextEditorStyleTab* styleTab_;
    TextEditorMotionTab* motionTab_;
};

}  // namespace kestrovan
