#pragma once

// The host's export service behind "kestrovan/native_preview", routed as the program's window routes
// it: the export methods to the service, everything else not implemented.

#include "host/native/native_base_video_export_service.h"
#include "engine/method_channel.h"

namespace kestrovan::testkit {

class HostExportChannel {
public:
    explicit HostExportChannel(BinaryMessenger* messenger)
        : channel_(messenger, QStringLiteral("kestrovan/native_preview"), ChannelSide::host),
          service_([this](const QString& method, const QVariant& arguments) {
              channel_.invokeMethod(method, arguments, [](const MethodResult&) {});
          }) {
        channel_.setMethodCallHandler([this](const MethodCall& call, MethodReply reply) {
            if (!service_.handle(call, reply)) reply(MethodResult::notImplemented());
        });
    }
    ~HostExportChannel() { channel_.setMethodCallHandler({}); }
    HostExportChannel(const HostExportChannel&) = delete;
    HostExportChannel& operator=(const HostExportChannel&) = delete;

    NativeBaseVideoExportService& service() { return service_; }

private:
    MethodChannel channel_;
    NativeBaseVideoExportService service_;
};

}  // namespace kestrovan::testkit
