#pragma once

// The questions of a quit or a window close that would otherwise lose work, shown over the window of
// `context`. Escape, a click beside and the window going give the answer that loses nothing (the
// editor stays open).

#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace kestrovan {

// "Recording in progress": true for "Stop and Keep the Take", false for "Cancel".
QCoro::Task<bool> askStopTakeToQuit(QWidget* context);
// "Export in progress": true for "Cancel Export and Quit", false for "Keep Exporting".
QCoro::Task<bool> askCancelExportToQuit(QWidget* context);
enum class UnsavedQuitChoice { tryAgain, quitWithoutSaving, cancel };
// "Changes not saved" with `text` (what stopped the save): "Try Again", "Quit Without Saving", "Cancel".
QCoro::Task<UnsavedQuitChoice> askQuitWithUnsavedChanges(QWidget* context, QString text);

}  // namespace kestrovan
