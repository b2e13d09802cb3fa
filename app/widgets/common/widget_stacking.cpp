#include "app/widgets/common/widget_stacking.h"

#include <algorithm>

namespace kestrovan {

void stackOnTop(const std::vector<QWidget*>& widgets) {
    std::vector<QWidget*> wanted;
    for (QWidget* w : widgets)
        if (w) wanted.push_back(w);
    if (wanted.empty()) return;
    const auto listed = [&](QWidget* w) { return std::find(wanted.begin(), wanted.end(), w) != wanted.end(); };
    bool stacked = wanted.front()->parentWidget() != nullptr;
    if (stacked) {
        // From the top down the siblings must be the wanted ones, last first; a hidden sibling that is
        // not listed covers nothing.
        auto want = wanted.rbegin();
        const QObjectList& siblings = wanted.front()->parentWidget()->children();
        for (auto it = siblings.rbegin(); it != siblings.rend() && want != wanted.rend(); ++it) {
            auto* sibling = qobject_cast<QWidget*>(*it);
            if (!sibling || (sibling->isHidden() && !listed(sibling))) continue;
            if (sibling != *want) break;
            ++want;
        }
        stacked = want == wanted.rend();
    }
    if (stacked) return;
    for (QWidget* w : wanted) w->raise();
}

}  // namespace kestrovan
