#pragma once

#include <QWidget>

class QComboBox;

// The downloads' bandwidth limit: Off, 1, 2, 5 or 10 MB/s (1 MB = 1 000 000 bytes) for all
// transfers of the drive together. Shows the kept choice; a change is kept and sent to the
// drive service at once (and at every start of it).
class DownloadLimitChoice : public QWidget {
  Q_OBJECT
 public:
  explicit DownloadLimitChoice(QWidget* parent = nullptr);

  QComboBox* choice() const { return choice_; }

 private:
  QComboBox* choice_;
};
