#pragma once

#include <QDialog>

// Asks before logging out: "Cancel" closes it, "Log out" reports the confirmation
// and leaves the dialog up until the interface restarts.
class LogOutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit LogOutDialog(QWidget* parent);

 signals:
  void logOutConfirmed();
};
