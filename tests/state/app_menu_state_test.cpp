/*
 * Checks the one pending slot of the menu state: dispatch overwrites it and emits changed, while
 * takeAction hands the value over and empties the slot without a signal.
 */
#include "app/state/app_menu_state.h"

#include <gtest/gtest.h>

using namespace kestrovan;

TEST(AppMenuState, DispatchAnnouncesEveryTimeAndTakeActionClearsSilently) {
    AppMenuState menu;
    int announced = 0;
    QObject::connect(&menu, &AppMenuState::changed, [&] { ++announced; });
    EXPECT_EQ(menu.takeAction(), std::nullopt);

    menu.dispatch(AppMenuAction::openProject);
    menu.dispatch(AppMenuAction::openProject);  // already pending: still announced
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(menu.pendingAction(), AppMenuAction::openProject);

    menu.dispatch(AppMenuAction::renameProject);
    EXPECT_EQ(menu.takeAction(), AppMenuAction::renameProject);
    EXPECT_EQ(menu.pendingAction(), std::nullopt);
    EXPECT_EQ(menu.takeAction(), std::nullopt);
    // Three dispatches, three signals: the takes above added none.
    EXPECT_EQ(announced, 3);
}
