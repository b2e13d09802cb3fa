/*
 * Supplies overlay painters whose drawing is a function given by the test. The function from
 * maker() looks up an overlay id and yields a maker, whose painters log each request and size with
 * the owner before they draw. The mutex guards only that log, so ids and the repaint rule must be
 * set before painting threads start.
 */
#include "tests/support/fake_overlay_painters.h"

#include <QPainter>

namespace kestrovan::testkit {

class FakePainter final : public CanvasPainter {
public:
    FakePainter(const FakeOverlayPainters& painters, FakeOverlayPainters::Draw draw, OverlayPainterRequest request)
        : painters_(painters), draw_(std::move(draw)), request_(std::move(request)) {}
    void paint(QPainter& canvas, QSizeF size) const override {
        painters_.record(request_, size);
        draw_(canvas, size, request_);
    }
    bool shouldRepaint(const CanvasPainter& old) const override {
        const auto* before = dynamic_cast<const FakePainter*>(&old);
        // The rule decides only between two fake painters of the same overlay; a new overlay id
        // repaints without asking it.
        return !before || !painters_.repaintRule_ || before->request_.overlayId != request_.overlayId ||
               painters_.repaintRule_(request_, before->request_);
    }

private:
    const FakeOverlayPainters& painters_;
    FakeOverlayPainters::Draw draw_;
    OverlayPainterRequest request_;
};

OverlayPainterMakers FakeOverlayPainters::maker() const {
    return [this](const QString& overlayId) -> OverlayPainterMaker {
        const auto found = draws_.find(overlayId);
        if (found == draws_.end()) return {};
        // The drawing function is copied, so a later define() does not change makers already
        // handed out.
        return [this, draw = found->second](const OverlayPainterRequest& request) -> std::unique_ptr<CanvasPainter> {
            return std::make_unique<FakePainter>(*this, draw, request);
        };
    };
}

QList<FakeOverlayPainters::Call> FakeOverlayPainters::calls() const {
    // Returns a copy made under the lock, so a test can walk it while painting goes on.
    QMutexLocker lock(&mutex_);
    return calls_;
}

void FakeOverlayPainters::record(const OverlayPainterRequest& request, QSizeF size) const {
    QMutexLocker lock(&mutex_);
    calls_.append({request, size});
}

}  // namespace kestrovan::testkit
