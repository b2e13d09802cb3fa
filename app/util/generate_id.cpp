/*
 * Produces 36-character ids from Qt's random UUIDs.
 */
#include "app/util/generate_id.h"

#include <QUuid>

namespace kestrovan {

QString generateId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

}  // namespace kestrovan
