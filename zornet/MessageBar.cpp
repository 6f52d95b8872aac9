/*
 * A dark, word-wrapping label that starts hidden. showMessage fills it, shows it and restarts the
 * single-shot timer, whose timeout hides the bar kShowMilliseconds after the latest call.
 */
#include "MessageBar.h"

MessageBar::MessageBar(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("messageBar"));
  setAutoFillBackground(true);
  setContentsMargins(16, 14, 16, 14);
  setWordWrap(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(0xFF323232));
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  hide();
  hideTimer_.setSingleShot(true);
  hideTimer_.setInterval(kShowMilliseconds);
  connect(&hideTimer_, &QTimer::timeout, this, &QWidget::hide);
}

void MessageBar::showMessage(const QString& text) {
  setText(text);
  show();
  hideTimer_.start();
}
