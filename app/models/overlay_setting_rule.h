#pragma once

namespace kestrovan {

// How the editor changes one option of the overlay settings: the field it writes in its record, the
// overlay the change is reported for and the setting name reported. A number is also kept within
// `low`..`high` and counts as changed only when it moves by at least `threshold`; any other value
// changes when it differs from the stored one. The overlay kinds declare the rules of their options
// (app/overlays/kinds/), naming the overlay by its kind's id; the studio state's one settings
// operation follows them.
template <typename Record, typename T>
struct OverlaySettingRule {
    T Record::*field;
    const char* overlayId;  // null: the selected overlay (an option several overlay kinds share)
    const char* setting;
    double low = 0, high = 0, threshold = 0;
};

}  // namespace kestrovan
