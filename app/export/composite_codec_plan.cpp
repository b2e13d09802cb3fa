/*
 * Turns an output size and frame rate into the ffmpeg arguments that encode the picture. One
 * bitrate profile is worked out per call and shared by the hardware plan and the libx264 plan, so
 * both aim at the same rates. The result is never empty, because libx264 is added on every path.
 */
#include "app/export/composite_codec_plan.h"

#include "app/export/ffmpeg_capabilities.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

QString kbps(int value) { return QString::number(value) + QLatin1Char('k'); }

QStringList rateArgs(const BitrateProfile& profile) {
    return {QStringLiteral("-b:v"), kbps(profile.targetKbps), QStringLiteral("-maxrate"), kbps(profile.maxKbps),
            QStringLiteral("-bufsize"), kbps(profile.bufferKbps)};
}

}  // namespace

BitrateProfile bitrateProfileFor(double fps, int outputHeight, int outputWidth) {
    const double load = double(outputWidth) * outputHeight * fps / 62208000.0;
    const double scale = load == 1 ? 1 : std::pow(load, 0.9);
    // A load of 0 still gives 900 here. 3840 × 2160 at 30 fps is a load of 4, so 8500 * 4^0.9
    // rounds to 29599, with a maximum of 39959 and a buffer of 59198.
    const int target = std::clamp(static_cast<int>(std::round(8500 * scale)), 900, 45000);
    const int max = std::max(static_cast<int>(std::round(target * 1.35)), target + 300);
    return {target, max, std::max(max, 2 * target)};
}

QStringList CompositeCodecPlan::pixelFormatArgs() const {
    if (pixelFormat.isEmpty()) return {};
    return {QStringLiteral("-pix_fmt"), pixelFormat};
}

std::vector<CompositeCodecPlan> compositeCodecPlans(const FfmpegCapabilities& capabilities, double fps,
                                                    int outputHeight, int outputWidth,
                                                    const std::optional<QString>& renderNode) {
    const BitrateProfile profile = bitrateProfileFor(fps, outputHeight, outputWidth);
    std::vector<CompositeCodecPlan> plans;
    if (const auto& encoder = capabilities.hardwareH264Encoder) {
        CompositeCodecPlan hardware;
        hardware.codec = *encoder;
        hardware.hardware = true;
        hardware.args = QStringList{QStringLiteral("-c:v"), *encoder} + rateArgs(profile);
        if (*encoder == QLatin1String("h264_vaapi")) {
            const auto node = renderNode ? renderNode : firstRenderNode(defaultRenderNodeDirectory());
            // Without a render node the vaapi plan is left out, and the list holds libx264 alone.
            if (node) {
                hardware.deviceArgs = {QStringLiteral("-vaapi_device"), *node};
                hardware.outputFilterTail = QStringLiteral(",format=nv12,hwupload");
                // After hwupload the frames are device surfaces, which a software -pix_fmt would
                // not fit; nv12 is set in the filter tail instead.
                hardware.pixelFormat.clear();
                plans.push_back(hardware);
            }
        } else {
            // Other encoders that are not vaapi keep the plan's default, yuv420p.
            if (*encoder == QLatin1String("h264_qsv")) hardware.pixelFormat = QStringLiteral("nv12");
            plans.push_back(hardware);
        }
    }
    CompositeCodecPlan software;
    software.codec = QStringLiteral("libx264");
    software.args = QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                QStringLiteral("faster"), QStringLiteral("-threads"), QStringLiteral("0")} +
                    rateArgs(profile);
    plans.push_back(software);
    return plans;
}

QStringList hardwareDecodeArgs() { return {QStringLiteral("-hwaccel"), QStringLiteral("auto")}; }

}  // namespace kestrovan
