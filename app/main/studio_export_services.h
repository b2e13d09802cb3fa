#pragma once

// The export as the running application starts it: one controller (made with the root), the shared
// states, the preview's painters and map tiles, and the view whose button started the run.

#include "app/export/export_services.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace kestrovan {

class ExportRightPanel;
class SharedStateRegistry;

// The services of one run; its job is taken from the shared states when the run starts: the overlay
// settings and the live 360 calibration are the studio state's own at that moment. Missing media is
// relinked in the "Link media" dialog over the window of `view`.
ExportServices studioExportServices(SharedStateRegistry& registry, ExportEnvironment& environment,
                                    QPointer<QWidget> view = nullptr);

// The "Link media" dialog in its export mode over the window of `view` (or on its own without one).
MissingMediaDialogOpener missingMediaDialogOver(QPointer<QWidget> view);

// The export button and the Relink action of `view`: one run with the view as its starting view.
QCoro::Task<void> exportFromView(QPointer<QWidget> view, SharedStateRegistry& registry);
QCoro::Task<void> relinkAndExportFromView(QPointer<QWidget> view, SharedStateRegistry& registry);

// The Export panel of the running editor: its states from the registry, its buttons start exports there.
ExportRightPanel* exportRightPanelFromRegistry(SharedStateRegistry& registry, QWidget* parent = nullptr);

}  // namespace kestrovan
