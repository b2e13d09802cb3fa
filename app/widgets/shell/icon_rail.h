#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace kestrovan {

class StudioState;

// One button of the icon rail: icon above label, accent when selected, a soft highlight while hovered.
class RailEntry : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int entryWidth = 76;
    static constexpr int entryHeight = 60;
    static constexpr double labelFontSize = 9.5;

    RailEntry(const QString& iconName, const QString& label, QWidget* parent = nullptr);

    QString label() const { return text(); }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    QColor foreground() const;
    QColor background() const { return background_; }  // as painted now
    // The label's face: `labelFontSize` logical pixels, demi-bold, on the given base font.
    static QFont labelFont(const QFont& base = QFont());

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor targetBackground() const;
    void animateBackground();

    QString iconName_;
    bool selected_ = false;
    bool hovered_ = false;
    QColor background_ = Qt::transparent;
    QVariantAnimation* backgroundAnimation_;
};

// The column of left-panel toggles at the shell's left edge.
class IconRail : public QWidget {
    Q_OBJECT
public:
    static constexpr int railWidth = 76;

    explicit IconRail(StudioState& studio, QWidget* parent = nullptr);
    QList<RailEntry*> entries() const { return entries_; }
    RailEntry* entry(const QString& label) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();

    QPointer<StudioState> studio_;
    QList<RailEntry*> entries_;
    QStringList panelIds_;
};

}  // namespace kestrovan
