#pragma once

#include <QStackedWidget>

#include "drive/SyncState.h"

class WaveBars;

// The sync indicator of a playlist row: an empty hourglass in pale yellow (idle),
// the yellow wave (busy) or a green double check (done).
class StatusIndicator : public QStackedWidget {
  Q_OBJECT
 public:
  explicit StatusIndicator(QWidget* parent = nullptr);

  void setIcon(SyncIcon icon);
  SyncIcon icon() const { return icon_; }

 private:
  SyncIcon icon_ = SyncIcon::Idle;
  QWidget* pages_[3] = {};  // by SyncIcon, made on first use
};
