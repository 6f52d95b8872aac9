/*
 * Decides what a close of the main window does. The event filter catches the window's Close event
 * and either hides the window or starts quit(). keepRunning looks, in order, at the drive
 * session's state, the status icon, and then the stored close choice or the replaceable Ask
 * function. quit() hides the window and asks the drive service to end within kDriveEndLimit, then
 * emits quitReady if this object still exists. Once quitting_ is set, later closes pass through
 * and repeated quits do nothing.
 */
#include "app/CloseBehaviour.h"

#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "Logging.h"
#include "app/StatusIcon.h"
#include "drive/DriveSession.h"

namespace {

// The default Ask. Any outcome but a click on "Keep running" gives Quit.
desktop_settings::CloseChoice askUser(QWidget* window) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Zornet"),
                  QStringLiteral("Keep the drive running in the background?"),
                  QMessageBox::NoButton, window);
  box.setObjectName(QStringLiteral("closeChoiceDialog"));
  box.setInformativeText(
      QStringLiteral("Your playlists stay on the drive while the window is closed. Start Zornet "
                     "again to open the window. You can change this on the Options screen."));
  QPushButton* keep = box.addButton(QStringLiteral("Keep running"), QMessageBox::AcceptRole);
  box.addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
  box.setDefaultButton(keep);
  box.exec();
  return box.clickedButton() == keep ? desktop_settings::CloseChoice::KeepRunning
                                     : desktop_settings::CloseChoice::Quit;
}

// A function-local static, so setAsk can replace the answerer for the whole process.
CloseBehaviour::Ask& ask() {
  static CloseBehaviour::Ask held = askUser;
  return held;
}

}  // namespace

CloseBehaviour::CloseBehaviour(QWidget* window, StatusIcon* icon, QObject* parent)
    : QObject(parent), window_(window), icon_(icon) {
  window->installEventFilter(this);
  if (icon) {
    connect(icon, &StatusIcon::openRequested, this, &CloseBehaviour::showWindow);
    connect(icon, &StatusIcon::quitRequested, this, &CloseBehaviour::quit);
  }
}

void CloseBehaviour::setAsk(Ask value) {
  // An empty function brings the dialog back, so ask() never holds an empty callable.
  ask() = value ? std::move(value) : Ask(askUser);
}

bool CloseBehaviour::eventFilter(QObject* watched, QEvent* event) {
  // Only the main window's Close events are handled. After quit() has started, a close passes
  // through so the window can really close.
  if (watched != window_ || event->type() != QEvent::Close || quitting_) return false;
  if (keepRunning()) {
    event->ignore();
    window_->hide();
    return true;
  }
  // The close is still refused here: the window closes only after the drive has ended, by way of
  // quit().
  event->ignore();
  quit();
  return true;
}

bool CloseBehaviour::keepRunning() {
  // An idle drive has nothing to keep, so the close quits.
  if (DriveSession::instance().state() == DriveSession::State::Idle) return false;
  if (icon_) {
    // The flag lives in the desktop settings, so the notice appears once across runs, not once per
    // run.
    if (!desktop_settings::backgroundNoticeShown()) {
      icon_->showNotice(QStringLiteral("Zornet keeps running"),
                        QStringLiteral("The drive stays mounted while the window is closed. "
                                       "Use the status icon to open Zornet again or to quit."));
      desktop_settings::setBackgroundNoticeShown();
    }
    return true;
  }
  desktop_settings::CloseChoice choice = desktop_settings::closeChoice();
  // The answer is stored, so the dialog appears only at the first close.
  if (choice == desktop_settings::CloseChoice::Ask) {
    choice = ask()(window_);
    desktop_settings::setCloseChoice(choice);
  }
  return choice == desktop_settings::CloseChoice::KeepRunning;
}

void CloseBehaviour::quit() {
  if (quitting_) return;
  quitting_ = true;
  if (window_) window_->hide();
  qCInfo(lcUi) << "quitting: the drive service ends first";
  // The QPointer guard keeps the callback from emitting on an object that was destroyed meanwhile.
  DriveSession::instance().endService(kDriveEndLimit, [guard = QPointer<CloseBehaviour>(this)] {
    if (guard) emit guard->quitReady();
  });
}

void CloseBehaviour::showWindow() {
  if (!window_) return;
  window_->show();
  // Clears the minimized flag and sets the window active, keeping its other state flags.
  window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window_->raise();
  window_->activateWindow();
}
