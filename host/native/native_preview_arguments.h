#pragma once

// The readers of the native preview channel's arguments. The UI sends a text-keyed map; a missing or
// ill-typed entry takes the reader's default, and none of them fails.

#include "host/native/spherical_view_values.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

namespace kestrovan {

// An integer as it is; another number with its fraction dropped towards zero; otherwise none.
std::optional<int64_t> intArg(const QVariant& arguments, const QString& key);
// Any number as a double; otherwise none.
std::optional<double> doubleArg(const QVariant& arguments, const QString& key);
// The "lrvPath" when "sourceKind" is "lrvProxy" and that file exists; else the "sourcePath" text.
std::optional<QString> videoPath(const QVariant& arguments);
// The kind named by "sourceKind"; two fisheye lenses when it names none.
NativeSphericalSourceKind sphericalSourceKind(const QVariant& arguments);
// The playable path of the "pairedLensPath" file when that file exists.
std::optional<QString> pairedVideoUrl(const QVariant& arguments);

}  // namespace kestrovan
