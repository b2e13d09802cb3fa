#pragma once

// Looks over a shown screen the way a person would: every visible label and button shows its whole
// text (a text cut on purpose carries the whole of it as tooltip), no widget pokes out of the part
// of its parent that can be seen, and widgets laid out side by side do not overlap.

#include <QString>
#include <QStringList>

class QWidget;

namespace kestrovan::testkit {

// One line per problem found under `root` (shown), each naming the widget by its path.
QStringList screenFitProblems(const QWidget* root);

// "QPushButton#login-submit 'Log in'" and its parents up to `root`.
QString widgetPath(const QWidget* widget, const QWidget* root);

}  // namespace kestrovan::testkit
