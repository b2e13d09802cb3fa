#pragma once

// The small animated pictures of the transition kinds: a hills scene (the outgoing picture) turning
// into a beach scene (the incoming one). The library tiles, the kind menus and the transition
// settings panel show them; only a preview whose owner says it plays animates.

#include "app/timeline/timeline_clips.h"

#include <QSizeF>
#include <QString>
#include <QWidget>

class QPainter;
class QVariantAnimation;

namespace kestrovan {

// The outgoing picture: sky, sun, clouds and two hills. It has no inputs, so it never needs repainting.
struct HillsScenePainter {
    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const HillsScenePainter&) const { return false; }
};

// The incoming picture: sky, sea, sand, a sailing boat and a bird.
struct BeachScenePainter {
    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const BeachScenePainter&) const { return false; }
};

// One still frame of a kind's transition at `progress` (0 = outgoing, 1 = incoming). It shows the
// kind only, not a transition's direction, curve or softness.
struct TransitionPreviewFrame {
    TimelineTransitionKind kind = TimelineTransitionKind::crossDissolve;
    double progress = 0;
    double width = 0;
    double height = 0;

    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const TransitionPreviewFrame& old) const { return !(*this == old); }
    bool operator==(const TransitionPreviewFrame&) const = default;
};

// The progress a preview shows at rest: deep into the dip for the dips, half way for the others.
double transitionStillProgress(TimelineTransitionKind kind);
// The progress at animation value v (0..1 over one 1600 ms cycle): the outgoing picture held for the
// first 18 %, the transition over the next 64 %, the incoming picture held for the rest.
double transitionCycleProgress(double animationValue);

// A live preview of one kind, clipped to rounded corners, sized by its owner.
class TransitionPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr int cycleMs = 1600;
    TransitionPreview(TimelineTransitionKind kind, bool playing, QWidget* parent = nullptr);

    void setKind(TimelineTransitionKind kind);
    TimelineTransitionKind kind() const { return kind_; }
    // Starts the repeating animation, or stops it back at its start so the next run opens on the
    // outgoing picture.
    void setPlaying(bool playing);
    bool playing() const { return playing_; }
    QVariantAnimation* animation() const { return animation_; }
    double previewProgress() const;
    TransitionPreviewFrame frame() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncPlayback();

    TimelineTransitionKind kind_;
    bool playing_;
    QVariantAnimation* animation_;
};

// A menu row: a 56 x 30 preview that plays while the row is hovered, and the label cut with an ellipsis.
// It takes no pointer input of its own, so the menu behind it still sees every hover and click.
class TransitionPreviewRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 48;
    TransitionPreviewRow(TimelineTransitionKind kind, const QString& label, QWidget* parent = nullptr);

    TimelineTransitionKind kind() const { return kind_; }
    QString label() const { return label_; }
    bool hovered() const { return hovered_; }
    TransitionPreview* preview() const { return preview_; }
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setHovered(bool hovered);

    TimelineTransitionKind kind_;
    QString label_;
    bool hovered_ = false;
    TransitionPreview* preview_;
};

// The row the kind menus show for one catalogue entry.
QWidget* makeTransitionPreviewRow(TimelineTransitionKind kind, const QString& label, QWidget* parent = nullptr);

}  // namespace kestrovan
