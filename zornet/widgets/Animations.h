#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <chrono>

// A looping animation drawn with QPainter. It runs while it is visible, one frame
// about every 16 ms, and draws the phase (0 to 1) of its cycle.
class Animation : public QWidget {
  Q_OBJECT
 public:
  Animation(std::chrono::milliseconds period, QColor color, QWidget* parent);

  std::chrono::milliseconds period() const { return period_; }
  QColor color() const { return color_; }
  // Where in its cycle the animation is, 0 up to (not including) 1.
  double phase() const;
  // Holds the animation at phase (tests, pictures); a negative value lets it run.
  void holdPhase(double phase) {
    held_ = phase;
    update();
  }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  virtual void draw(class QPainter& painter, double phase) = 0;

 private:
  std::chrono::milliseconds period_;
  QColor color_;
  QTimer frames_;
  QElapsedTimer clock_;
  double held_ = -1;
};

// Two dots chasing each other round a circle, growing and shrinking in turn: the
// playlists screen's loading spinner (50 px, one cycle per 2 seconds).
class ChasingDots : public Animation {
  Q_OBJECT
 public:
  explicit ChasingDots(QWidget* parent = nullptr, int size = 50);

 protected:
  void draw(QPainter& painter, double phase) override;
};

// Five bars rising and falling one after the other: a playlist that is syncing
// (30 px high, one cycle per 1200 ms, yellow).
class WaveBars : public Animation {
  Q_OBJECT
 public:
  explicit WaveBars(QWidget* parent = nullptr, int height = 30);

 protected:
  void draw(QPainter& painter, double phase) override;
};

// An arc turning round: waiting for the browser sign-in (white, 30 px, one cycle
// per 2 seconds).
class BusyIndicator : public Animation {
  Q_OBJECT
 public:
  explicit BusyIndicator(QWidget* parent = nullptr, int size = 30);

 protected:
  void draw(QPainter& painter, double phase) override;
};
