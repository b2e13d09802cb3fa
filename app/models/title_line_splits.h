#pragma once

// Ways to break a one-line title into two lines, for the text panel to measure and choose from.

#include <QString>
#include <QStringList>

#include <functional>

namespace kestrovan {

// Visits the two-line proposals of `text` in order, each as "first\nsecond", until `visit` returns
// false. A break point is a white-space run (Unicode white space, U+FEFF included) or one dash
// ("-", "–", "—"); a dash stays on the first line, both lines are trimmed and must be non-empty.
// When no break point gives two lines, a text of 10 code points or more is cut in half (by code
// points, untrimmed). Proposals may repeat.
void visitTwoLineSplits(const QString& text, const std::function<bool(const QString&)>& visit);

// All proposals of `visitTwoLineSplits`, in the same order.
QStringList twoLineSplits(const QString& text);

}  // namespace kestrovan
