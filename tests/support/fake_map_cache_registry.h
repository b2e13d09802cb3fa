#pragma once

#include "app/map/map_cache_registry.h"

#include <QList>
#include <QSet>
#include <QString>

namespace kestrovan::testkit {

// Records every call; each operation can be told to fail. Installs itself as the process-wide
// instance while alive.
class FakeMapCacheRegistry final : public MapCacheRegistry {
public:
    enum class Operation { persist, import, remove };
    struct Call {
        Operation operation;
        QString projectId;
        QString libraryFolder;
    };

    FakeMapCacheRegistry();
    ~FakeMapCacheRegistry() override;

    QCoro::Task<void> persistProject(QString projectId, QString libraryFolder) override;
    QCoro::Task<void> importProject(QString projectId, QString libraryFolder) override;
    QCoro::Task<void> deleteProject(QString projectId, QString libraryFolder) override;

    QList<Call> calls;
    QSet<Operation> failing;  // operations that throw "map cache failure"

private:
    void record(Operation operation, const QString& projectId, const QString& libraryFolder);
};

}  // namespace kestrovan::testkit
