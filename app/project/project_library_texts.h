#pragma once

// The texts of a project library entry.

#include "app/state/project_library_state.h"
#include "app/timeline/project_repository.h"

#include <QDateTime>
#include <QString>

namespace kestrovan {

// Local time as "M/D/YYYY h:mm AM|PM" (nothing padded but the minutes; 0 and 12 o'clock as 12).
QString formatProjectModifiedTime(const QDateTime& time);
// "<n> video(s) • <m> overlay clip(s) • <modified time>".
QString projectTileSubtitle(const SavedProjectInfo& entry);

// The workspace's save bar while a project's save fails: "Could not save "<name>". <reason> Your
// changes stay open here, and Kestrovan keeps trying to save them."
QString projectSaveFailureText(const ProjectSaveFailure& failure);
// The save bar after a save found the project's files removed and wrote them all again.
QString projectSaveNoticeText(const ProjectSaveNotice& notice);

}  // namespace kestrovan
