#pragma once

// Where a running export reports its progress and its ending; the studio state shows them.

#include <QString>
#include <QStringList>

namespace kestrovan {

class ExportStatusSink {
public:
    virtual ~ExportStatusSink() = default;
    virtual void setExportRunning(const QString& status) = 0;
    virtual void setExportStage(const QString& status, double fraction) = 0;
    virtual void setExportComplete(const QStringList& paths, const QString& folder) = 0;
    // Canceled and failed keep the folder and files of the last finished export.
    virtual void setExportCanceled() = 0;
    virtual void setExportFailed(const QString& error) = 0;
};

}  // namespace kestrovan
