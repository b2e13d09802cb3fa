#pragma once

// The host's "exportBaseVideo" and "cancelExportBaseVideo" on the native preview channel: it reads
// the request, runs each export on a worker thread of its own, sends the "exportProgress" calls and
// the final reply on the main thread, and stops an export when the UI cancels it. The native preview
// bridge routes both methods here; destroying the service stops every export and waits for its thread.

#include "engine/method_channel.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <list>
#include <memory>
#include <thread>

namespace kestrovan {

struct NativeInsta360ExportRequest;

class NativeBaseVideoExportService : public QObject {
    Q_OBJECT
public:
    // Sends a call to the UI side of the channel, without waiting for an answer; the service calls it
    // on its own thread only.
    using SendToUi = std::function<void(const QString& method, const QVariant& arguments)>;

    static const QString& exportMethod();  // "exportBaseVideo"
    static const QString& cancelMethod();  // "cancelExportBaseVideo"

    explicit NativeBaseVideoExportService(SendToUi sendToUi, QObject* parent = nullptr);
    ~NativeBaseVideoExportService() override;

    // Answers the two export methods and answers true; any other method is left to the caller (false).
    bool handle(const MethodCall& call, const MethodReply& reply);

    // The request "exportBaseVideo" describes, or none when the arguments lack the two paths.
    static std::optional<NativeInsta360ExportRequest> requestFromArguments(const QVariant& arguments);

    // Exports accepted and not yet answered.
    int runningExports() const { return int(jobs_.size()); }

signals:
    void exportFinished(const QString& outputPath);

private:
    struct Job {
        QString outputPath;
        std::shared_ptr<std::atomic<bool>> stop;
        std::thread thread;
    };

    void startExport(const QVariant& arguments, const MethodReply& reply);
    void cancelExport(const QVariant& arguments);
    void finishJob(Job* job);

    SendToUi sendToUi_;
    std::list<Job> jobs_;
};

}  // namespace kestrovan
