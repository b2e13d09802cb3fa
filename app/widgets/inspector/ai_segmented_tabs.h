#pragma once

// The two-way tab bar of the AI panels; its AI segment wears the AI identity.

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QVariantAnimation;

namespace kestrovan {

class AiGradientText;

struct AiSegment {
    QString label;
    std::function<void()> onTap;
    bool isAi = false;
};

class AiSegmentButton;

// Segments of equal width in a dark rounded bar. The bar keeps no selection of its own: its owner sets
// the selected index in answer to a tap.
class AiSegmentedTabs : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 42;
    static constexpr int fillAnimationMs = 140;

    explicit AiSegmentedTabs(std::vector<AiSegment> segments, int selectedIndex = 0, QWidget* parent = nullptr);
    void setSelectedIndex(int index);
    int selectedIndex() const { return selected_; }
    // Changes a segment's label in place.
    void setLabel(int index, const QString& label);
    AiSegmentButton* segment(int index) const;
    int count() const { return int(buttons_.size()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<AiSegment> segments_;
    std::vector<AiSegmentButton*> buttons_;
    int selected_ = -1;
};

// One segment: a plain label, or for an AI segment the sparkle and a gradient label.
class AiSegmentButton : public QAbstractButton {
    Q_OBJECT
public:
    AiSegmentButton(const AiSegment& segment, QWidget* parent = nullptr);
    void setSelected(bool selected, bool animate);
    bool selected() const { return selected_; }
    bool isAi() const { return isAi_; }
    // The fill drawn now behind a plain segment (transparent when unselected, once settled).
    QColor currentFill() const { return fill_; }
    QString label() const { return text(); }
    void setLabel(const QString& label);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isAi_;
    bool selected_ = false;
    QColor fill_ = Qt::transparent;
    QVariantAnimation* fillAnimation_;
    AiGradientText* aiLabel_ = nullptr;
    QWidget* aiContent_ = nullptr;
};

}  // namespace kestrovan
