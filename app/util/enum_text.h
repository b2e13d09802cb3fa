#pragma once

#include "app/util/enum_names.h"

#include <QString>

namespace kestrovan {

// An enumeration value's file name as a QString, for analytics properties and diagnostic texts.
template <typename E>
QString enumText(E value) {
    const std::string_view name = toName(value);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

}  // namespace kestrovan
