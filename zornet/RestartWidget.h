#pragma once

#include <QWidget>
#include <functional>

// The outermost element of the interface. It shows one child, the application
// root, under a key; restartApp replaces the key, which discards the child with
// every screen, route, dialog, message bar and typed text below it, and builds a
// fresh child. The front-end-wide values of config live outside and survive.
class RestartWidget : public QWidget {
  Q_OBJECT
 public:
  using ChildFactory = std::function<QWidget*()>;

  explicit RestartWidget(ChildFactory makeChild, QWidget* parent = nullptr);

  // Walks up from element to the nearest enclosing RestartWidget and restarts it.
  // Returns false when element is not inside one.
  static bool restartApp(QWidget* element);

  // Takes a new key; the rebuild happens on the next pass of the event loop, so a
  // caller deep inside the old tree (a button of a screen) returns safely first.
  void restartApp();

  QWidget* child() const { return child_; }
  quint64 key() const { return key_; }

 signals:
  // The fresh child is in place.
  void restarted();

 private:
  void rebuild();
  void adopt(QWidget* child);

  ChildFactory makeChild_;
  QWidget* child_ = nullptr;
  quint64 key_ = 0;
  bool rebuildPending_ = false;
};
