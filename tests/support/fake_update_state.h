#pragma once

#include "app/state/update_state.h"

namespace kestrovan::testkit {

// An update state whose check outcome is scripted: `checkNow` applies the scripted snapshot,
// error and checking flag, and `installUpdate` answers `installSucceeds` (setting `installError`).
class FakeUpdateState final : public UpdateState {
public:
    QCoro::Task<void> checkNow() override {
        ++checks;
        if (nextSnapshot) snapshot_ = nextSnapshot;
        error_ = nextError;
        co_return;
    }
    QCoro::Task<bool> installUpdate() override {
        ++installs;
        if (!installSucceeds) error_ = installError;
        co_return installSucceeds;
    }
    std::optional<UpdateStatusSnapshot> snapshot() const override { return snapshot_; }
    // Sets the status as if a check had brought it.
    void setSnapshot(std::optional<UpdateStatusSnapshot> snapshot) {
        snapshot_ = std::move(snapshot);
        emit changed();
    }
    void setSeenWhatsNewVersion(std::optional<QString> version) { seenWhatsNewVersion_ = std::move(version); }
    void markWhatsNewSeen() override {
        ++whatsNewMarks;
        UpdateState::markWhatsNewSeen();
    }
    int whatsNewMarks = 0;
    QString errorMessage() const override { return error_; }
    bool isChecking() const override { return checking; }
    bool installing() const override { return installingNow; }
    QString runningVersion() const override { return QStringLiteral("1.4.0"); }

    std::optional<UpdateStatusSnapshot> nextSnapshot;
    QString nextError;
    bool checking = false;
    bool installingNow = false;
    bool installSucceeds = false;
    QString installError;
    int checks = 0;
    int installs = 0;

private:
    std::optional<UpdateStatusSnapshot> snapshot_;
    QString error_;
};

}  // namespace kestrovan::testkit
