#pragma once

#include <QWidget>

class MessageBar;
class QStackedWidget;

// The application root: the title "Zornet", the one locale English (United
// States), the home screen MyHomePage and the routes pushed on top of it. Screens
// find the root above them with MyApp::of to push, pop and show messages.
class MyApp : public QWidget {
  Q_OBJECT
 public:
  explicit MyApp(QWidget* parent = nullptr);

  // The nearest MyApp above element, or null.
  static MyApp* of(const QWidget* element);

  // Shows route on top of the current screen; MyApp owns it from now on.
  void push(QWidget* route);
  // Removes the topmost route and shows the one below. The home screen is never
  // popped: returns false when only it is left.
  bool pop();
  // The Back key and Alt+Left: pops the options screen, and nothing else.
  bool back();

  QWidget* home() const;
  QWidget* currentRoute() const;
  // The number of screens, the home screen included.
  int routeCount() const;

  // Shows text in the message bar at the bottom of the window.
  void showMessage(const QString& text);
  MessageBar* messageBar() const { return messageBar_; }

 private:
  QStackedWidget* navigator_;
  MessageBar* messageBar_;
};
