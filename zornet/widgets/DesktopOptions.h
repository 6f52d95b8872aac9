#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;

// The options for life on the desktop: "Start with the desktop" (the autostart entry)
// and, where the desktop has no status area, what closing the window does. Each change
// takes effect at once.
class DesktopOptions : public QWidget {
  Q_OBJECT
 public:
  // closeChoice: whether to offer the choice for closing the window.
  DesktopOptions(bool closeChoice, QWidget* parent = nullptr);

  QCheckBox* startWithDesktop() const { return startWithDesktop_; }
  // Null when the choice is not offered.
  QComboBox* whenClosed() const { return whenClosed_; }

 private:
  QCheckBox* startWithDesktop_;
  QComboBox* whenClosed_ = nullptr;
};
