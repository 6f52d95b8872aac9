#pragma once

#include <QLabel>
#include <QTimer>

// The bar at the bottom of the window that shows a short message for a while.
// A new message replaces the one shown and starts the time again.
class MessageBar : public QLabel {
  Q_OBJECT
 public:
  explicit MessageBar(QWidget* parent = nullptr);

  void showMessage(const QString& text);

  static constexpr int kShowMilliseconds = 4000;

 private:
  QTimer hideTimer_;
};
