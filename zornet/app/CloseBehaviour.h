#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

#include "app/DesktopSettings.h"

class QWidget;
class StatusIcon;

// What closing the main window does. Signed out, the program ends. Signed in, the
// drive stays, since a deck may be playing from it: with a status icon the window only
// hides (the first time, the icon says so); without a status area the user is asked
// once whether to keep the drive running in the background or to quit, and the answer
// is remembered (the options screen changes it). Quit ends the drive cleanly (its state
// saved, its mount removed) without signing out, then the program.
//
// Used on the UI thread only.
class CloseBehaviour : public QObject {
  Q_OBJECT
 public:
  // Asks the user at the first close without a status area; tests answer in its place.
  using Ask = std::function<desktop_settings::CloseChoice(QWidget* window)>;

  // window is the main window; icon is the status icon, or null without a status area.
  CloseBehaviour(QWidget* window, StatusIcon* icon, QObject* parent = nullptr);

  static void setAsk(Ask ask);
  // How long Quit waits for the drive service to end before the program ends anyway.
  static constexpr std::chrono::seconds kDriveEndLimit{15};

  // Ends the drive service (see above), then emits quitReady.
  void quit();
  // Shows the window, brings it to the front and gives it the focus.
  void showWindow();

 signals:
  // The drive service has ended (or the time for it is up): the program may end now.
  void quitReady();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Handles a close of the window; true when the window is only hidden.
  bool keepRunning();

  QPointer<QWidget> window_;
  QPointer<StatusIcon> icon_;
  bool quitting_ = false;
};
