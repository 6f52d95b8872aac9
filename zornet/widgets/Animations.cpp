/*
 * Draws looping animations by repainting from a phase. Animation starts a frame timer when shown
 * and stops it when hidden. Each timeout schedules a repaint, and paintEvent hands the subclass's
 * draw a painter with a filled, pen-less brush of the animation's colour. The phase comes from a
 * clock started in the constructor, so the cycle keeps its place across hide and show.
 * ChasingDots, WaveBars and BusyIndicator each turn that phase into shapes scaled to their own
 * width or height.
 */
#include "widgets/Animations.h"

#include <QPainter>
#include <QtMath>

#include "Colors.h"

namespace {
constexpr int kFrameMilliseconds = 16;
}

Animation::Animation(std::chrono::milliseconds period, QColor color, QWidget* parent)
    : QWidget(parent), period_(period), color_(color) {
  // Only the drawn shapes cover the widget, so the parent's background shows around them.
  setAttribute(Qt::WA_TranslucentBackground);
  frames_.setInterval(kFrameMilliseconds);
  connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  clock_.start();
}

// A held phase of 0 or more wins over the clock, so a picture always shows the same frame.
double Animation::phase() const {
  if (held_ >= 0) return held_;
  const qint64 cycle = period_.count();
  // The remainder of elapsed time over the period maps onto 0 up to 1: with a 2000 ms period, 4500
  // ms elapsed gives 500 / 2000 = 0.25.
  return double(clock_.elapsed() % cycle) / double(cycle);
}

void Animation::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  frames_.start();
}

void Animation::hideEvent(QHideEvent* event) {
  frames_.stop();
  QWidget::hideEvent(event);
}

void Animation::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color_);
  draw(painter, phase());
}

ChasingDots::ChasingDots(QWidget* parent, int size)
    : Animation(std::chrono::milliseconds(2000), COLORS::colorSelection(), parent) {
  setObjectName(QStringLiteral("chasingDots"));
  setFixedSize(size, size);
}

void ChasingDots::draw(QPainter& painter, double phase) {
  const double size = width();
  // At phase 0.25 the turn is π/2; dot 0 breathes 0.5 × (1 − cos π) = 1, a radius of 15 px at size
  // 50, while dot 1 breathes 0 and vanishes.
  const double turn = phase * 2 * M_PI;
  for (int dot = 0; dot < 2; ++dot) {
    // Each dot breathes between nothing and 60 % of the size, half a cycle apart.
    const double breath = 0.5 * (1 - std::cos(2 * turn + dot * M_PI));
    const double radius = size * 0.3 * breath;
    const double angle = turn + dot * M_PI;
    const QPointF centre(size / 2 + std::sin(angle) * size * 0.2,
                         size / 2 - std::cos(angle) * size * 0.2);
    painter.drawEllipse(centre, radius, radius);
  }
}

WaveBars::WaveBars(QWidget* parent, int height)
    : Animation(std::chrono::milliseconds(1200), COLORS::colorNotice(), parent) {
  setObjectName(QStringLiteral("waveBars"));
  setFixedSize(height, height);
}

void WaveBars::draw(QPainter& painter, double phase) {
  constexpr int kBars = 5;
  const double slot = double(width()) / kBars;
  const double full = height();
  for (int bar = 0; bar < kBars; ++bar) {
    // Each bar lags the one before by a tenth of the cycle.
    const double local = phase - bar * 0.1;
    const double lift = 0.5 * (1 - std::cos(2 * M_PI * local));
    // Bars range from 30 % to 100 % of the height; at 30 px each slot is 6 px and each bar 4.2 px
    // wide, centred in its slot.
    const double barHeight = full * (0.3 + 0.7 * lift);
    painter.drawRect(
        QRectF(bar * slot + slot * 0.15, (full - barHeight) / 2, slot * 0.7, barHeight));
  }
}

BusyIndicator::BusyIndicator(QWidget* parent, int size)
    : Animation(std::chrono::milliseconds(2000), Qt::white, parent) {
  setObjectName(QStringLiteral("busyIndicator"));
  setFixedSize(size, size);
}

void BusyIndicator::draw(QPainter& painter, double phase) {
  // Unlike the other animations this strokes an arc, so it drops the brush and insets the ring by
  // the pen width (3 px at 30 px) to keep the stroke inside.
  const double pen = width() / 10.0;
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(color(), pen, Qt::SolidLine, Qt::RoundCap));
  const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
  // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock.
  const int start = int(-phase * 360 * 16) + 90 * 16;
  // The negative span draws clockwise from twelve o'clock: 90° long at phase 0, swelling to 270°
  // at phase 0.5.
  const int span = int((90 + 180 * std::sin(phase * M_PI)) * 16);
  painter.drawArc(ring, start, -span);
}
