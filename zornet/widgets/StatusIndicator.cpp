#include "widgets/StatusIndicator.h"

#include <QLabel>

#include "Symbols.h"
#include "widgets/Animations.h"

namespace {

constexpr int kSize = 30;

QLabel* symbolLabel(char32_t symbol, const QColor& color, const QString& name, QWidget* parent) {
  auto* label = new QLabel(symbols::text(symbol), parent);
  label->setObjectName(name);
  label->setFont(symbols::font(24));
  label->setAlignment(Qt::AlignCenter);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

}  // namespace

StatusIndicator::StatusIndicator(QWidget* parent) : QStackedWidget(parent) {
  setObjectName(QStringLiteral("indicator"));
  setFixedSize(kSize, kSize);
  setIcon(SyncIcon::Idle);
}

void StatusIndicator::setIcon(SyncIcon icon) {
  icon_ = icon;
  // Each symbol is made when it is first shown: most rows of a long list never
  // show the wave or the check.
  QWidget*& page = pages_[static_cast<int>(icon)];
  if (!page) {
    switch (icon) {
      case SyncIcon::Idle:
        page = symbolLabel(symbols::hourglass, QColor::fromRgba(0xFFFFF59D),
                           QStringLiteral("idleSymbol"), this);
        break;
      case SyncIcon::Busy:
        page = new WaveBars(this, kSize);
        break;
      case SyncIcon::Done:
        page = symbolLabel(symbols::doubleCheck, QColor::fromRgba(0xFF4CAF50),
                           QStringLiteral("doneSymbol"), this);
        break;
    }
    addWidget(page);
  }
  setCurrentWidget(page);
}
