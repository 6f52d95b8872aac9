#pragma once

#include <QWidget>

#include "drive/SyncState.h"

class WaveBars;

// The sync indicator of a playlist row: an empty hourglass in pale yellow (idle),
// the yellow wave (busy) or a green double check (done). It draws the two symbols
// itself and shows the wave, an animation of its own, as a child made the first
// time it is needed: a long list holds one indicator per row, and most rows never
// show the wave.
class StatusIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit StatusIndicator(QWidget* parent = nullptr);

  void setIcon(SyncIcon icon);
  SyncIcon icon() const { return icon_; }
  // The wave, once it has been shown; it is visible only while busy.
  WaveBars* wave() const { return wave_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SyncIcon icon_ = SyncIcon::Idle;
  WaveBars* wave_ = nullptr;
};
