#pragma once

// The card at the top of the video workspace: the project name (click to rename), the telemetry
// status chip, "Update available", "Export", the account avatar, and the telemetry line with its
// actions. Everything it shows comes from the workspace's rebuild; its buttons call the actions.

#include "app/widgets/workspace/workspace_account_link.h"
#include "app/widgets/workspace/workspace_telemetry_status.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace kestrovan {

struct WorkspaceHeaderInputs {
    QString projectName;
    WorkspaceTelemetryStatus telemetry;
    bool telemetryReady = false;
    bool hasVideo = false;
    std::optional<QString> rightPanel;
    bool updateAvailable = false;
    bool repairing = false;
    bool activeHasRepaired = false;
    bool operator==(const WorkspaceHeaderInputs&) const = default;
};

struct WorkspaceHeaderActions {
    std::function<void()> rename;
    std::function<void()> openTelemetryDetails;
    std::function<void(const QString& panelId)> toggleRightPanel;
    std::function<void()> openTips;
    std::function<void()> repair;
};

// The folder icon, the name (bold, two lines at most) and an edit icon; at most 280 px wide.
class ProjectNameChip : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int maxWidth = 280;
    explicit ProjectNameChip(QWidget* parent = nullptr);
    void setName(const QString& name);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A 36 px circle: outlined while signed out, filled while signed in, accent while its panel is open.
class UserAvatarButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit UserAvatarButton(QWidget* parent = nullptr);
    void setAccount(WorkspaceAccountLink account);
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    bool hover() const { return hover_; }
    bool signedIn() const;
    // "Log in", the account's e-mail, or "Account".
    QString tooltipText() const;
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private slots:
    void refresh();

private:
    WorkspaceAccountLink account_;
    QMetaObject::Connection accountConnection_;
    bool selected_ = false;
    bool hover_ = false;
};

class WorkspaceHeaderBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int stackBelowWidth = 700;
    explicit WorkspaceHeaderBar(QWidget* parent = nullptr);

    void setInputs(const WorkspaceHeaderInputs& inputs);
    const WorkspaceHeaderInputs& inputs() const { return inputs_; }
    void setAccount(WorkspaceAccountLink account) { avatar_->setAccount(std::move(account)); }
    WorkspaceHeaderActions actions;

    // The groups stand one below the other below 700 px.
    bool stacked() const { return stacked_; }
    ProjectNameChip* nameChip() const { return nameChip_; }
    QPushButton* updateButton() const { return update_; }
    QPushButton* exportButton() const { return export_; }
    QWidget* exportGap() const { return exportGap_; }
    UserAvatarButton* avatar() const { return avatar_; }
    QPushButton* tipsButton() const { return tips_; }
    QPushButton* repairButton() const { return repair_; }
    QWidget* leftGroup() const { return left_; }
    QWidget* rightGroup() const { return right_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();

    WorkspaceHeaderInputs inputs_;
    bool first_ = true;
    bool stacked_ = false;
    QWidget* left_;
    QWidget* right_;
    ProjectNameChip* nameChip_;
    QPushButton* chip_;
    QPushButton* update_;
    QWidget* updateGap_;
    QPushButton* export_;
    QWidget* exportGap_;
    UserAvatarButton* avatar_;
    QWidget* line_;
    QLabel* message_;
    QPushButton* viewTelemetry_;
    QPushButton* tips_;
    QPushButton* repair_;
};

}  // namespace kestrovan
