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
  // The order follows SyncIcon.
  addWidget(symbolLabel(symbols::hourglass, QColor::fromRgba(0xFFFFF59D),
                        QStringLiteral("idleSymbol"), this));
  addWidget(new WaveBars(this, kSize));
  addWidget(symbolLabel(symbols::doubleCheck, QColor::fromRgba(0xFF4CAF50),
                        QStringLiteral("doneSymbol"), this));
  setCurrentIndex(0);
}

void StatusIndicator::setIcon(SyncIcon icon) {
  icon_ = icon;
  setCurrentIndex(static_cast<int>(icon));
}
