#pragma once

// Stand-ins for the views other parts of the editor own (inspector panels, AI panels). Each shows its header and closes itself the
// way the real panel will; they are replaced as those parts land.

#include <QString>
#include <QWidget>

namespace kestrovan {

class PanelHeader;
class StudioState;

class PlaceholderPanel : public QWidget {
    Q_OBJECT
public:
    enum class Side { left, right };
    PlaceholderPanel(StudioState& studio, Side side, const QString& title, QWidget* parent = nullptr);
    PanelHeader* header() const { return header_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PanelHeader* header_;
};

#define KESTROVAN_PLACEHOLDER_PANEL(Name, side, title)                                        \
    class Name : public PlaceholderPanel {                                                    \
    public:                                                                                   \
        explicit Name(StudioState& studio, QWidget* parent = nullptr)                         \
            : PlaceholderPanel(studio, Side::side, QStringLiteral(title), parent) {           \
            setObjectName(QStringLiteral(#Name));                                             \
        }                                                                                     \
    };

#undef KESTROVAN_PLACEHOLDER_PANEL

}  // namespace kestrovan
