#pragma once

#include <QJsonObject>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <deque>

class QPushButton;

// The bar at the bottom of the playlists screen that shows the drive service's
// notices: the message in large type on yellow with one action, "PROCESS", and a
// close control that dismisses the notice without acting on it. A notice stays
// for 24 hours unless the user acts on it or closes it; notices that arrive
// meanwhile wait their turn, in order. A notice without "action" (one of the
// front end's own) has no "PROCESS" and is shown in ordinary type; a notice's
// "detail" text, where it has one, is the tooltip of its text.
class NoticeBar : public QWidget {
  Q_OBJECT
 public:
  explicit NoticeBar(QWidget* parent = nullptr);

  // Queues notice (a line with "message" text and "action"); shows it when no
  // other notice is shown. A notice without "action" replaces an earlier one
  // without "action", shown or waiting.
  void enqueue(const QJsonObject& notice);

  bool showing() const { return current_.has_value(); }
  QJsonObject current() const { return current_.value_or(QJsonObject()); }
  int waiting() const { return int(queue_.size()); }
  // How long a notice stays.
  static constexpr int kShowMilliseconds = 24 * 60 * 60 * 1000;
  QTimer& showTimer() { return showTimer_; }
  static constexpr int kActionPointSize = 26;

 signals:
  // The user tapped the text or pressed "PROCESS"; notice is the line as received.
  void acted(const QJsonObject& notice);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void showNext();
  void showText(const QJsonObject& notice);
  void dismiss();

  QLabel* text_;
  QPushButton* process_;
  class QToolButton* close_;
  QTimer showTimer_;
  std::optional<QJsonObject> current_;
  std::deque<QJsonObject> queue_;
};
