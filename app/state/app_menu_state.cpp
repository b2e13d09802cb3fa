/*
 * Holds one waiting menu command: a new dispatch replaces an untaken one, and taking it empties
 * the slot.
 */
#include "app/state/app_menu_state.h"

namespace kestrovan {

AppMenuState::AppMenuState(QObject* parent) : QObject(parent) {}

void AppMenuState::dispatch(AppMenuAction action) {
    pending_ = action;
    emit changed();
}

std::optional<AppMenuAction> AppMenuState::takeAction() {
    return std::exchange(pending_, std::nullopt);
}

}  // namespace kestrovan
