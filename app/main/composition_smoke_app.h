#pragma once

// The composition test ("--composition-smoke="): builds a composition plan straight from the given
// files, opens a host composition session, plays it, optionally hammers the first clip boundary with
// seeks and dumps frames to PNG files, and shows the host's timing statistics with a pass mark for
// the frame interval at clip boundaries. It has no exit of its own: it runs until it is closed.

#include "app/composition/composition_plan.h"
#include "app/composition/method_channel_preview_composition_backend.h"
#include "app/main/launch_arguments.h"
#include "app/main/test_mode_app.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QProgressBar;
class QSlider;
class QTimer;
class QToolButton;

namespace kestrovan {

class TextureView;

// The boundary marks under the slider: one 2-pixel mark at the start of every segment but the first,
// red at a cut (one layer), orange where a transition begins (two layers).
class CompositionBoundaryStrip : public QWidget {
    Q_OBJECT
public:
    explicit CompositionBoundaryStrip(QWidget* parent = nullptr);
    void setPlan(const std::optional<CompositionPlan>& plan);

    struct Mark {
        int x = 0;
        QColor colour;
    };
    // Where the marks of `plan` lie on a strip `width` pixels wide.
    static QList<Mark> marks(const CompositionPlan& plan, int width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<CompositionPlan> plan_;
};

class CompositionSmokeApp : public TestModeApp {
    Q_OBJECT
public:
    CompositionSmokeApp(CompositionSmokeOptions options, TestModeServices services, QWidget* parent = nullptr);
    ~CompositionSmokeApp() override;

    const CompositionSmokeOptions options;

    // "Composition harness — N source(s) + dissolve" or "... hard cuts".
    static QString title(const CompositionSmokeOptions& options);

    const std::optional<CompositionPlan>& plan() const { return plan_; }
    const std::optional<CompositionPreviewSession>& session() const { return session_; }
    bool playing() const { return playing_; }
    int64_t positionUs() const { return positionUs_; }
    const QVariantMap& stats() const { return stats_; }
    bool stressDone() const { return stressDone_; }
    // The plan's length (end minus start), at least 1 µs.
    int64_t durationUs() const;

    TextureView* textureView() const { return texture_; }
    QToolButton* playPauseButton() const { return playPause_; }
    QToolButton* restartButton() const { return restart_; }
    QSlider* slider() const { return slider_; }
    QString timeText() const;
    QString statsText() const;
    CompositionBoundaryStrip* boundaryStrip() const { return strip_; }

    // Cancels the timers, removes the position handler and tells the host to dispose of the session;
    // once, on close or when the screen goes.
    void shutDown();

signals:
    void screenChanged();

protected:
    void startRun() override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> run();
    QCoro::Task<void> seekStress();
    QCoro::Task<void> togglePlayback();
    QCoro::Task<void> restartFromStart();
    QCoro::Task<void> pollStats();
    QCoro::Task<void> dumpFrame();
    void rebuild();
    void sendSeek(int64_t timelineUs);

    MethodChannelPreviewCompositionBackend backend_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<CompositionPlan> plan_;
    std::optional<CompositionPreviewSession> session_;
    QString failure_;
    bool playing_ = false;
    int64_t positionUs_ = 0;
    QVariantMap stats_;
    int polls_ = 0;
    bool stressDone_ = false;
    bool runBegun_ = false;
    bool shutDown_ = false;
    QTimer* statsTimer_ = nullptr;
    QTimer* dumpTimer_ = nullptr;

    QProgressBar* progress_ = nullptr;
    QWidget* player_ = nullptr;
    TextureView* texture_ = nullptr;
    QToolButton* playPause_ = nullptr;
    QToolButton* restart_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* time_ = nullptr;
    CompositionBoundaryStrip* strip_ = nullptr;
    QLabel* statsLabel_ = nullptr;
};

}  // namespace kestrovan
