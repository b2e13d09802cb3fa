#pragma once

#include "app/util/enum_names.h"

#include <QObject>

#include <array>
#include <optional>
#include <string_view>

namespace kestrovan {

// Menu commands the host forwards to the editor.
enum class AppMenuAction { newProject, openProject, renameProject };

template <>
struct EnumNames<AppMenuAction> {
    static constexpr std::array<std::string_view, 3> names{"newProject", "openProject", "renameProject"};
};

// The menu command waiting for the editor to act on it.
class AppMenuState : public QObject {
    Q_OBJECT
public:
    explicit AppMenuState(QObject* parent = nullptr);

    std::optional<AppMenuAction> pendingAction() const { return pending_; }

    // Announces even when the same action is already pending: choosing a menu item twice must
    // reach the editor twice.
    void dispatch(AppMenuAction action);

    // Answers the pending action and clears it, silently (the caller is the listener).
    std::optional<AppMenuAction> takeAction();

signals:
    void changed();

private:
    std::optional<AppMenuAction> pending_;
};

}  // namespace kestrovan
