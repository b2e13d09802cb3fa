#pragma once

// The readers of the native preview channel's arguments beyond plain numbers (which the shared
// channel readers of `channel_values.h` give). The UI sends a text-keyed map; a missing or ill-typed
// entry takes the reader's default, and none of them fails.

#include "app/util/channel_values.h"
#include "host/native/spherical_view_values.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace kestrovan {

// The "lrvPath" when "sourceKind" is "lrvProxy" and that file exists; else the "sourcePath" text.
std::optional<QString> videoPath(const QVariant& arguments);
// The kind named by "sourceKind"; two fisheye lenses when it names none.
NativeSphericalSourceKind sphericalSourceKind(const QVariant& arguments);
// The playable path of the "pairedLensPath" file when that file exists.
std::optional<QString> pairedVideoUrl(const QVariant& arguments);

}  // namespace kestrovan
