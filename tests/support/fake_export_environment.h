#pragma once

#include "app/export/export_environment.h"

#include <QStringList>

namespace kestrovan::testkit {

// An export environment that answers from its fields and records every message bar.
class FakeExportEnvironment final : public ExportEnvironment {
public:
    bool signedIn() const override { return isSignedIn; }
    ExportFeatureGate compositeExportGate() const override { return gate; }
    void installUpdate() override { ++installs; }
    QCoro::Task<std::optional<QString>> chooseExportFolder() override {
        ++chooserOpened;
        co_return std::optional<QString>(folder);  // a copy: QCoro moves from whatever co_return names
    }
    bool mounted() const override { return true; }
    void showMessage(const QString& text, const std::optional<QString>& actionLabel, std::function<void()> onAction) override {
        messages << text;
        actions << actionLabel.value_or(QString());
        lastAction = std::move(onAction);
    }

    bool isSignedIn = true;
    ExportFeatureGate gate;
    std::optional<QString> folder;
    int installs = 0, chooserOpened = 0;
    QStringList messages, actions;
    std::function<void()> lastAction;
};

}  // namespace kestrovan::testkit
