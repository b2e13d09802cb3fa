#include "app/widgets/transition_preview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

namespace kestrovan {

QWidget* makeTransitionPreviewRow(TimelineTransitionKind /*kind*/, const QString& label, QWidget* parent) {
    // A text row until the animated preview joins it.
    auto* row = new QWidget(parent);
    row->setFixedHeight(48);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 0, 16, 0);
    auto* text = new QLabel(label, row);
    text->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.87); font-size: 13px;"));
    layout->addWidget(text);
    return row;
}

}  // namespace kestrovan
