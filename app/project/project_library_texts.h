#pragma once

// The texts of a project library entry.

#include "app/timeline/project_repository.h"

#include <QDateTime>
#include <QString>

namespace kestrovan {

// Local time as "M/D/YYYY h:mm AM|PM" (nothing padded but the minutes; 0 and 12 o'clock as 12).
QString formatProjectModifiedTime(const QDateTime& time);
// "<n> video(s) • <m> overlay clip(s) • <modified time>".
QString projectTileSubtitle(const SavedProjectInfo& entry);

}  // namespace kestrovan
