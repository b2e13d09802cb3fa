/*
 * Takes the place of the process-wide map cache registry: the three project operations do no cache
 * work and share record(), which logs the call and then throws if the test marked that operation
 * as failing.
 */
#include "tests/support/fake_map_cache_registry.h"

#include <stdexcept>

namespace kestrovan::testkit {

FakeMapCacheRegistry::FakeMapCacheRegistry() { MapCacheRegistry::setInstance(this); }

FakeMapCacheRegistry::~FakeMapCacheRegistry() {
    // Clears the instance only while it is still this object, so a registry installed later stays
    // in place.
    if (&MapCacheRegistry::instance() == this) MapCacheRegistry::setInstance(nullptr);
}

void FakeMapCacheRegistry::record(Operation operation, const QString& projectId, const QString& libraryFolder) {
    // Logged before the throw, so a failed operation also appears in calls.
    calls.append({operation, projectId, libraryFolder});
    if (failing.contains(operation)) throw std::runtime_error("map cache failure");
}

QCoro::Task<void> FakeMapCacheRegistry::persistProject(QString projectId, QString libraryFolder) {
    // A throw here happens inside the coroutine, so the caller sees it when it awaits the task.
    record(Operation::persist, projectId, libraryFolder);
    co_return;
}

QCoro::Task<void> FakeMapCacheRegistry::importProject(QString projectId, QString libraryFolder) {
    record(Operation::import, projectId, libraryFolder);
    co_return;
}

QCoro::Task<void> FakeMapCacheRegistry::deleteProject(QString projectId, QString libraryFolder) {
    record(Operation::remove, projectId, libraryFolder);
    co_return;
}

}  // namespace kestrovan::testkit
