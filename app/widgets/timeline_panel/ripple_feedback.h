#pragma once

// Ripple feedback: before a video clip is deleted, what its deletion would take with it is marked red;
// after a ripple edit, a message bar says what went or was cut short and offers "Undo".

#include "app/widgets/timeline_panel/timeline_panel_layer.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <set>

class QWidget;

namespace kestrovan {

class MessageBar;
class PreviewService;
class ProjectState;
struct RippleCascade;
struct Timeline;

// "1 overlay", "2 audio clips" and "1 GPS clip" joined as a list ("a and b", "a, b, and c"); none
// when all three counts are 0.
std::optional<QString> joinCountPhrases(int overlays, int audioClips, int gpsClips);
// The bar's text: what the cascade removed, then what it trimmed.
QString rippleCascadeMessage(const RippleCascade& cascade);
// Ids that deleting the selected video clip would remove (trimmed ones are not marked); empty
// without a selection.
std::set<QString> rippleHighlightIdsFor(const ProjectState& project);

// Shows the bar for every non-empty cascade the project publishes, in the window of `host`. The bar's
// "Undo" belongs to the ripple edit only: it hides as soon as another undo step is recorded, the
// ripple's step is undone, or another project is loaded, and it undoes only while that step is the
// newest one.
class RippleFeedback : public QObject {
    Q_OBJECT
public:
    // The preview, when given, reloads its playlist after the offered undo.
    RippleFeedback(ProjectState& project, QWidget* host, PreviewService* preview = nullptr, QObject* parent = nullptr);
    ~RippleFeedback() override;

    MessageBar* bar() const;

private:
    struct StepIdentity {
        size_t depth = 0;
        std::shared_ptr<const Timeline> timeline;  // kept alive so its address is never reused
        bool operator==(const StepIdentity& o) const { return depth == o.depth && timeline == o.timeline; }
    };
    StepIdentity newestStep() const;
    void handleRippleCascade();
    void handleProjectChanged();
    void undoRipple(int generation);
    void hideBar();

    QPointer<ProjectState> project_;
    QPointer<QWidget> host_;
    PreviewService* preview_ = nullptr;
    QPointer<MessageBar> bar_;
    StepIdentity before_;                // the newest step when the cascade was published
    std::optional<StepIdentity> step_;   // the step the ripple edit recorded, once seen
    bool offerOpen_ = false;
    int generation_ = 0;                 // which bar an Undo press comes from
};

// The panel's part: the red marks over the doomed items and the bar.
class RippleFeedbackLayer : public TimelinePanelLayer {
public:
    explicit RippleFeedbackLayer(TimelinePanelContext& panel);
    ~RippleFeedbackLayer() override;
    void paintChrome(QPainter& painter) override;
    RippleFeedback* feedback() const { return feedback_.get(); }

private:
    std::unique_ptr<RippleFeedback> feedback_;
};

}  // namespace kestrovan
