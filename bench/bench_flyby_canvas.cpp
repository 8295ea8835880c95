// Repaints of the flyby canvas and depth view, the cost of every drag step:
// a 6000 x 4000 backdrop with a 300-point path (the first paint, which makes
// the reduced copy; steady repaints from the copy; zoomed in beyond the
// copy, from the full image) and a 200-camera flight from above. Beside
// them, the references: the backdrop alone drawn the same way, and the
// depth view's background and bands without cameras.
#include "bench/qt_bench_main.h"
#include "editors/flyby_canvas.h"
#include "editors/flyby_plan_view.h"
#include "tests/editors/flyby_backdrop_fixture.h"

#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using flybyfixture::kH;
using flybyfixture::kW;

const QImage& backdrop() {
    static const QImage img = [] {
        QImage i = flybyfixture::nightGradient();
        QPainter p(&i);
        for (int k = 0; k < 2000; ++k) {
            p.setPen(QColor(200 + k % 55, 210, 255 - k % 40));
            p.drawPoint((k * 7919) % kW, (k * 104729) % kH);
        }
        return i;
    }();
    return img;
}

std::vector<FlybyPoint> pathOf(int n) {
    std::vector<FlybyPoint> pts(n);
    for (int i = 0; i < n; ++i) {
        FlybyPoint& p = pts[i];
        p.x = 300 + (i * 397) % 5400;
        p.y = 300 + (i * 211) % 3400;
        p.move = i == 0 ? FlybyPointStay : (i % 2 ? FlybyPointFlyIn : FlybyPointFlyTo);
        p.zoom = 1.5 + (i % 4) * 0.5;
        if (i % 9 == 0) p.roll = {true, 10.0 * (i % 5)};
        if (i % 5 == 0) p.amp_after = {true, 6.0};
    }
    return pts;
}

struct CanvasFixture {
    FlybyCanvas canvas;
    QImage target{900, 600, QImage::Format_ARGB32_Premultiplied};
    CanvasFixture() {
        canvas.resize(900, 600);
        canvas.setImage(backdrop(), kW, kH);
        canvas.setPointList({pathOf(300), 150});
        canvas.setShowWiggle(true);
        canvas.setWiggle(30, 8);
    }
    void paint() { canvas.render(&target); }
};

void BM_CanvasFirstPaint6000x4000(benchmark::State& state) {
    CanvasFixture f;
    for (auto _ : state) {
        f.canvas.setImage(backdrop(), kW, kH);   // drops the reduced copy
        f.paint();
    }
}
BENCHMARK(BM_CanvasFirstPaint6000x4000)->Unit(benchmark::kMillisecond);

void BM_CanvasRepaint300Points(benchmark::State& state) {
    CanvasFixture f;
    f.paint();
    for (auto _ : state) f.paint();
}
BENCHMARK(BM_CanvasRepaint300Points)->Unit(benchmark::kMillisecond);

void BM_CanvasRepaintZoomedBeyondCopy(benchmark::State& state) {
    CanvasFixture f;
    f.canvas.zoomAt(6.0, QPointF(450, 300));   // drawn 5400 px wide: from the full image
    f.paint();
    for (auto _ : state) f.paint();
}
BENCHMARK(BM_CanvasRepaintZoomedBeyondCopy)->Unit(benchmark::kMillisecond);

// Reference: the backdrop alone, from a 3000 px copy, as the canvas draws it.
void BM_CanvasRepaintReferenceBackdropOnly(benchmark::State& state) {
    const QImage copy = backdrop().scaled(3000, 3000, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage target(900, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&target);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, 900, 600), copy, QRectF(0, 0, copy.width(), copy.height()));
    }
}
BENCHMARK(BM_CanvasRepaintReferenceBackdropOnly)->Unit(benchmark::kMillisecond);

// Reference: what a repaint of this path cannot avoid, drawn with bare
// QPainter calls: the backdrop copy, 300 rotated box outlines of the same
// sizes (half of them with their dashed warp box) and 300 discs.
void BM_CanvasRepaintReferenceBoxesAndDiscs(benchmark::State& state) {
    CanvasFixture f;
    f.paint();   // makes the canvas's copy; the reference makes its own
    const QImage copy = backdrop().scaled(3000, 3000, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    std::vector<FlybyCanvas::FrameBox> boxes;
    for (int i = 0; i < 300; ++i)
        if (const auto b = f.canvas.frameBox(i)) boxes.push_back(*b);
    for (auto _ : state) {
        QPainter p(&f.target);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, 900, 600), copy, QRectF(0, 0, copy.width(), copy.height()));
        for (size_t i = 0; i < boxes.size(); ++i) {
            const FlybyCanvas::FrameBox& b = boxes[i];
            p.save();
            p.translate(b.centre);
            p.rotate(b.roll * 180.0 / 3.141592653589793);
            p.setPen(QPen(QColor(82, 208, 180, 144), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(-b.halfWidth, -b.halfHeight, 2 * b.halfWidth, 2 * b.halfHeight));
            if (i % 2) {
                p.setPen(QPen(QColor(82, 208, 180, 144), 1, Qt::DashLine));
                p.drawRect(QRectF(-b.halfWidth / 1.15, -b.halfHeight / 1.15, 2 * b.halfWidth / 1.15,
                                  2 * b.halfHeight / 1.15));
            }
            p.restore();
            p.setPen(QPen(QColor(0, 0, 0, 160), 1.2));
            p.setBrush(QColor(240, 160, 40));
            p.drawEllipse(b.centre, 10.0, 10.0);
        }
    }
}
BENCHMARK(BM_CanvasRepaintReferenceBoxesAndDiscs)->Unit(benchmark::kMillisecond);

struct PlanFixture {
    qve::FlightPath flight;
    FlybyPlanView view;
    QImage target{900, 220, QImage::Format_ARGB32_Premultiplied};
    explicit PlanFixture(int cameras) {
        for (int i = 0; i < cameras; ++i) {
            qve::FlightWaypoint w;
            w.posX = 0.6 * std::sin(i * 0.1);
            w.posZ = -0.9 + 0.004 * i;
            w.lookX = w.posX + 0.05;
            w.lookZ = w.posZ + 0.5;
            if (i == 0) flight.start = w;
            else flight.waypoints.push_back(w);
        }
        FlybyOccupancy occ;
        for (int i = 0; i < 64; ++i) {
            occ.starDepths.push_back(float(std::exp(-std::pow((i - 40) / 6.0, 2))));
            occ.depthHistogram.push_back(float(std::exp(-std::pow((i - 20) / 12.0, 2))));
        }
        occ.starCount = 2500;
        occ.structureDepth = 0.6;
        view.resize(900, 220);
        view.setFlight(&flight, 1.5);
        view.setOccupancy(occ);
    }
};

void BM_DepthViewRepaint200Cameras(benchmark::State& state) {
    PlanFixture f(200);
    for (auto _ : state) f.view.render(&f.target);
}
BENCHMARK(BM_DepthViewRepaint200Cameras)->Unit(benchmark::kMillisecond);

void BM_DepthViewRepaintReferenceOneCamera(benchmark::State& state) {
    PlanFixture f(1);
    for (auto _ : state) f.view.render(&f.target);
}
BENCHMARK(BM_DepthViewRepaintReferenceOneCamera)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
