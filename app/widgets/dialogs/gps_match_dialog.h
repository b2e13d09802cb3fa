#pragma once

// The "GPS match found" question and the "GPS source" details: what a proposed or attached GPS
// binding covers, shown read-only; combining is the caller's work.

#include "app/state/gps_telemetry_match.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <vector>

namespace kestrovan {

class ProjectState;

// A label in an 86 px column and its value (wrapping) beside it.
class DetailLine : public QWidget {
    Q_OBJECT
public:
    DetailLine(const QString& label, const QString& value, QWidget* parent = nullptr);
    QString label() const;
    QString value() const;
};

// The question, the GPS sources, the match count and total, the leftover of a single source, and
// one row per match (keyed "gps-match-detail-<index>").
class GpsMatchDetails : public QWidget {
    Q_OBJECT
public:
    GpsMatchDetails(const std::vector<GpsTelemetryMatch>& matches, const QString& question, QWidget* parent = nullptr);
};

// The enabled GPS bindings of one clip (each keyed "gps-source-binding-<index>"), or a notice that
// it has none.
class GpsSourceDetails : public QWidget {
    Q_OBJECT
public:
    GpsSourceDetails(ProjectState& project, const VideoClip& clip, QWidget* parent = nullptr);
};

// Asks "GPS match found" over the window of `context`: true only for "Combine"; "Not now" or a
// click beside the dialog give false.
QCoro::Task<bool> showGpsMatchDialog(QWidget* context, std::vector<GpsTelemetryMatch> matches, QString question,
                                     ProjectState& project);

// Shows the "GPS source" details of a clip until "Done".
QCoro::Task<void> showGpsSourceDialog(VideoClip clip, QWidget* context, ProjectState& project);

}  // namespace kestrovan
