/*
 * Answers the workspace's queries from public fields and turns its outgoing effects into list
 * entries or a counter. Deferred work stays under the test's control: delays go to the manual
 * timers, and afterFrame() work waits for runFrames(). A test can mark the hub unmounted or
 * disposed through flags, while the alive token turns false when the hub is destroyed.
 */
#pragma once

// A stand-in for the video workspace as its parts see it: services and held state objects set by the
// test, manual timers, and the messages, analytics events and failures recorded for checking.

#include "app/util/background_task.h"
#include "app/widgets/workspace/workspace_hub.h"
#include "tests/support/manual_delay_timers.h"

#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kestrovan::testkit {

class FakeWorkspaceHub final : public WorkspaceHub {
public:
    // Services and delayTimers() thus share the same timers. A test that replaces servicesValue as
    // a whole must set this pointer again.
    FakeWorkspaceHub() { servicesValue.timers = &timers; }
    // Holders of the token may outlive the hub: the shared bool stays valid and reads false from
    // here on.
    ~FakeWorkspaceHub() override { *alive = false; }

    const VideoWorkspaceServices& services() const override { return servicesValue; }
    const VideoWorkspaceHeld& held() const override { return heldValue; }
    DelayTimers& delayTimers() const override { return timers; }
    BackgroundWork& backgroundWork() override { return work; }
    std::shared_ptr<bool> aliveToken() const override { return alive; }
    // Disposal wins over the mounted flag, so setting disposed alone is enough to unmount.
    bool isMounted() const override { return mounted && !disposed; }
    bool isDisposed() const override { return disposed; }
    void showMessage(const QString& text) override { messages << text; }
    void track(const QString& name, const QVariantMap& properties) override { events.emplace_back(name, properties); }
    void reportCapturedFailure(std::exception_ptr error, FailureOperation operation) override {
        failures.emplace_back(std::move(error), operation);
    }
    // A given context is used as it is; otherwise view is returned, which is null until the test
    // sets it.
    QWidget* dialogContext(QWidget* context = nullptr) const override { return context ? context : view; }
    // Work after the frame runs when the test calls runFrames(), while mounted.
    void afterFrame(std::function<void()> work) override { frameWork.push_back(std::move(work)); }
    void notifyChanged() override { ++changes; }
    void openChosenProject(const SavedProjectInfo& entry) override { chosenProjectIds << entry.projectId; }

    void runFrames() {
        // Taking the list out first lets a callback call afterFrame() without disturbing this
        // loop; what it adds waits for the next runFrames().
        auto work = std::exchange(frameWork, {});
        // The mounted state is checked before each callback, so one that unmounts the hub stops
        // those after it. Skipped work is dropped, not queued again.
        for (auto& w : work)
            if (isMounted()) w();
    }

    VideoWorkspaceServices servicesValue;
    VideoWorkspaceHeld heldValue;
    // Mutable because delayTimers() is const but hands out a non-const reference.
    mutable ManualDelayTimers timers;
    BackgroundWork work{QStringLiteral("The test workspace")};
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    bool mounted = true;
    bool disposed = false;
    QWidget* view = nullptr;
    QStringList messages;
    std::vector<std::pair<QString, QVariantMap>> events;
    std::vector<std::pair<std::exception_ptr, FailureOperation>> failures;
    std::vector<std::function<void()>> frameWork;
    int changes = 0;
    QStringList chosenProjectIds;
};

}  // namespace kestrovan::testkit
