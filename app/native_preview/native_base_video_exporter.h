#pragma once

// The host's renderer of reframed base videos as the export roads use it ("exportBaseVideo" on the
// native preview channel, with its progress calls and its cancel).

#include "app/native_preview/native_spherical_export_request.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace kestrovan {

class NativeBaseVideoExporter {
public:
    virtual ~NativeBaseVideoExporter() = default;
    // Completes when the host has written the file; progress is the fraction of its render. An
    // error reply is thrown as NativeCallError.
    virtual QCoro::Task<void> exportBaseVideo(NativeSphericalExportRequest request, std::function<void(double)> progress) = 0;
    // Asks the host to stop the export writing `outputPath`; returns at once. Its exportBaseVideo
    // then fails with the host's "canceled" error.
    virtual void cancelExportBaseVideo(const QString& outputPath) { (void)outputPath; }
};

}  // namespace kestrovan
