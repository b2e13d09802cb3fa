#include "tests/support/fake_overlay_painters.h"

#include <QPainter>

namespace kestrovan::testkit {

class FakePainter final : public OverlayPainter {
public:
    FakePainter(const FakeOverlayPainterFactory& factory, FakeOverlayPainterFactory::Draw draw, OverlayPainterInputs inputs)
        : factory_(factory), draw_(std::move(draw)), inputs_(std::move(inputs)) {}
    void paint(QPainter& canvas, QSizeF size) const override {
        factory_.record(inputs_, size);
        draw_(canvas, size, inputs_);
    }

private:
    const FakeOverlayPainterFactory& factory_;
    FakeOverlayPainterFactory::Draw draw_;
    OverlayPainterInputs inputs_;
};

std::unique_ptr<OverlayPainter> FakeOverlayPainterFactory::createOverlayPainter(const OverlayPainterInputs& inputs) const {
    const auto found = draws_.find(inputs.overlayId);
    if (found == draws_.end()) return nullptr;
    return std::make_unique<FakePainter>(*this, found->second, inputs);
}

QList<FakeOverlayPainterFactory::Call> FakeOverlayPainterFactory::calls() const {
    QMutexLocker lock(&mutex_);
    return calls_;
}

void FakeOverlayPainterFactory::record(const OverlayPainterInputs& inputs, QSizeF size) const {
    QMutexLocker lock(&mutex_);
    calls_.append({inputs, size});
}

}  // namespace kestrovan::testkit
