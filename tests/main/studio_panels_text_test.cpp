// The shell's panel factory makes the left Text panel over the shared AI text state, so the panel's
// start-up hooks run in the application.
#include "app/account/billing_state.h"
#include "app/ai/ai_text_state.h"
#include "app/analytics/desktop_analytics.h"
#include "app/main/kestrovan_desktop_app.h"
#include "app/main/shared_state_registry.h"
#include "app/state/app_menu_state.h"
#include "app/state/update_state.h"
#include "app/widgets/inspector/text_panel.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// Gives the test one visible effect for each start-up hook: reported drafts should open the
// composer, and the counter shows how often the panel asked for a refresh.
class DraftingAiTextState final : public AiTextState {
public:
    DraftingAiTextState() : AiTextState(nullptr, nullptr) {}
    QCoro::Task<void> refresh() override {
        ++refreshes;
        co_return;
    }
    bool hasDrafts() const override { return true; }
    int refreshes = 0;
};

TEST(StudioPanelsText, TheLeftTextPanelRunsItsHooksOnTheSharedAiTextState) {
    testkit::ScopedSupportDir support;
    DesktopAnalytics analytics;
    UpdateState updates(&analytics);
    AppMenuState menu;
    SharedStateRegistry registry(&analytics, &updates, &menu);
    auto* drafting = new DraftingAiTextState;
    // The factory hands over the object made above, so the raw pointer can still be read at the
    // end while the registry lives.
    registry.setCreate<AiTextState>([drafting] { return drafting; });
    QWidget parent;
    QWidget* made = studioPanels(registry)(false, QStringLiteral("text"), &parent);
    auto* panel = qobject_cast<TextPanel*>(made);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->objectName(), "TextPanel");
    EXPECT_TRUE(panel->composerOpen()) << "a session with drafts opens the composer";
    parent.show();
    // The refresh is counted after a few rounds of the event loop, so a queued call gets its turn;
    // exactly one is expected, not one per round.
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(drafting->refreshes, 1);
    // An id this factory does not serve on that side yields null rather than an empty widget.
    EXPECT_EQ(studioPanels(registry)(false, QStringLiteral("transitions"), &parent), nullptr);
}

}  // namespace
}  // namespace kestrovan
