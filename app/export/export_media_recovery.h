#pragma once

// Before a timeline export: every media file the timeline uses must exist; missing ones (or a file
// an earlier export could not read) are relinked through the missing-media dialog. Every step checks
// that the project is still the one the recovery started with.

#include "app/models/aviation_overlay_settings.h"
#include "app/timeline/timeline_model.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrovan {

class ExportEnvironment;
class OverlayExportController;
class ProjectState;

enum class ExportMediaRecovery { ready, cancelled, projectChanged };

// Shows the missing-media dialog for the working project; the relinked project, or none when the
// dialog was closed without one.
using MissingMediaDialogOpener = std::function<QCoro::Task<std::optional<Project>>(Project working, QStringList unreadablePaths)>;

// True as soon as one video asset's file, then one audio asset's file, does not exist.
bool projectHasMissingMedia(const Project& project);

QCoro::Task<ExportMediaRecovery> runExportMediaRecovery(AviationOverlaySettings settings, std::function<bool()> mounted,
                                                        ProjectState& project, MissingMediaDialogOpener openDialog,
                                                        QStringList unreadablePaths);

// The recovery of one export press: exclusive through the controller's flag; a changed project is
// told to the user. True when the export may start.
QCoro::Task<bool> recoverExportMedia(OverlayExportController& controller, ExportEnvironment& environment,
                                     ProjectState& project, AviationOverlaySettings settings,
                                     MissingMediaDialogOpener openDialog, QStringList unreadablePaths = {});

// Whether the export panel offers Relink: a failed export could not read a source of this very
// project state (same id, no persistent edit since).
bool canRelinkUnreadableSource(const OverlayExportController& controller, const ProjectState& project);

}  // namespace kestrovan
