#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kestrovan {

struct FfmpegCapabilities;

struct BitrateProfile {
    int targetKbps = 0;
    int maxKbps = 0;
    int bufferKbps = 0;
    bool operator==(const BitrateProfile&) const = default;
};

// Bitrates scaled from 8500 kbps at 1920 × 1080 × 30 by the pixel rate to the power 0.9, within
// 900..45000 kbps.
BitrateProfile bitrateProfileFor(double fps, int outputHeight, int outputWidth);

// One way of encoding the picture. Hardware encoders need more than their own arguments on Linux:
// vaapi names its device before the inputs and takes its frames uploaded at the end of the graph.
struct CompositeCodecPlan {
    QString codec;
    QStringList args;
    bool hardware = false;
    QStringList deviceArgs;              // before the first input
    QString outputFilterTail;            // appended to the graph's output chain
    QString pixelFormat = QStringLiteral("yuv420p");  // empty: no -pix_fmt

    // "-pix_fmt <format>" when the plan has one.
    QStringList pixelFormatArgs() const;
    bool operator==(const CompositeCodecPlan&) const = default;
};

// The probed hardware encoder first (when there is one), always ending with libx264.
std::vector<CompositeCodecPlan> compositeCodecPlans(const FfmpegCapabilities& capabilities, double fps,
                                                    int outputHeight, int outputWidth,
                                                    const std::optional<QString>& renderNode = std::nullopt);

// Hardware decode of the inputs; frames come back to system memory, so the graph stays the same.
QStringList hardwareDecodeArgs();

}  // namespace kestrovan
