#pragma once

#include "app/util/enum_names.h"

#include <qcoro/qcorotask.h>
#include <QString>

#include <array>
#include <string_view>

namespace kestrovan {

// How the flat preview may decode: auto tries the GPU unless the last GPU attempt never got as far
// as decoding; on always uses it; off never does.
enum class PreviewDecodeMode { automatic, on, off };

template <>
struct EnumNames<PreviewDecodeMode> {
    static constexpr std::array<std::string_view, 3> names{"auto", "on", "off"};
};

struct PreviewDecodeDecision {
    bool useGpu = true;
    bool operator==(const PreviewDecodeDecision&) const = default;
};

// The stored preview decode mode and the marker that guards the GPU path against a crash on
// start-up. Reading the mode and handling the marker never fail; only saving the mode reports errors.
class PreviewDecodePreferences {
public:
    // "<support>/preferences"
    static QString baseDirectory();
    static QString modeFilePath();
    static QString markerFilePath();

    static PreviewDecodeMode loadMode();
    static QCoro::Task<void> saveMode(PreviewDecodeMode mode);
    static void saveModeSync(PreviewDecodeMode mode);

    // The decision for this run; an auto run that finds the marker of a failed GPU attempt
    // deletes it and decodes on the CPU, so the run after that tries the GPU again.
    static PreviewDecodeDecision decide();

    static void markGpuAttempt();
    static void clearGpuAttemptSync();
    static QCoro::Task<void> clearGpuAttempt();

    // The settings switch offers two positions: on stores auto, off stores off.
    static PreviewDecodeMode modeForSwitch(bool hardwareAccelerationOn) {
        return hardwareAccelerationOn ? PreviewDecodeMode::automatic : PreviewDecodeMode::off;
    }
};

}  // namespace kestrovan
