/*
 * Shows a playlist row's sync state: the hourglass or double check is painted directly, while the
 * busy wave is a child created on the first busy state and afterwards only hidden or shown.
 */
#include "widgets/StatusIndicator.h"

#include <QPainter>

#include "Symbols.h"
#include "widgets/Animations.h"

namespace {

// Side of the square widget, and the size handed to the wave.
constexpr int kSize = 30;

}  // namespace

StatusIndicator::StatusIndicator(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("indicator"));
  setFixedSize(kSize, kSize);
}

void StatusIndicator::setIcon(SyncIcon icon) {
  if (icon == icon_) return;
  icon_ = icon;
  // Rows that are never busy never create a wave.
  if (icon == SyncIcon::Busy && !wave_) wave_ = new WaveBars(this, kSize);
  if (wave_) wave_->setVisible(icon == SyncIcon::Busy);
  update();
}

void StatusIndicator::paintEvent(QPaintEvent*) {
  if (icon_ == SyncIcon::Busy) return;  // the wave draws itself
  const bool done = icon_ == SyncIcon::Done;
  QPainter painter(this);
  painter.setFont(symbols::font(24));
  painter.setPen(done ? QColor::fromRgba(0xFF4CAF50) : QColor::fromRgba(0xFFFFF59D));
  painter.drawText(rect(), Qt::AlignCenter,
                   symbols::text(done ? symbols::doubleCheck : symbols::hourglass));
}
