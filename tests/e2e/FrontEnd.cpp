/*
 * Drives the front end's widgets the way a person would, for the end-to-end tests. A RestartWidget
 * hosts a fresh MyApp, and each helper finds widgets by object name under the home page or the
 * playlists screen, waits for them with QTest::qWaitFor, then types or clicks through QTest
 * events. Helpers return false rather than asserting, so the caller decides how to fail. Sign-in
 * needs fillSignIn before submit, since submit clicks only while the sign-in page is current.
 * StatusHistory follows one playlist row's status text, recording it at construction and on each
 * redraw of the playlists screen.
 */
#include "FrontEnd.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include "LogOutDialog.h"
#include "MyApp.h"
#include "MyHomePage.h"
#include "PlaylistRow.h"
#include "Playlists.h"
#include "RestartWidget.h"

namespace {

// Upper bound, in milliseconds, for each wait on a page, popup or dialog.
constexpr int kScreenWait = 20000;

template <typename T>
T* named(QWidget* parent, const QString& name) {
  // A null parent yields null, so a lookup on a screen not built yet needs only one pointer check
  // by the caller.
  return parent ? parent->findChild<T*>(name) : nullptr;
}

// Types text into an empty field, key by key.
void typeInto(QLineEdit* field, const QString& text) {
  field->setFocus();
  // Clearing first stops earlier text from staying in front of the typed keys.
  field->clear();
  QTest::keyClicks(field, text);
}

}  // namespace

// The factory builds the MyApp the RestartWidget hosts; the window is shown at a fixed size so
// widgets have geometry for mouse clicks and isVisible checks.
FrontEnd::FrontEnd() : root_(std::make_unique<RestartWidget>([] { return new MyApp; })) {
  root_->resize(1000, 700);
  root_->show();
}

FrontEnd::~FrontEnd() = default;

MyApp* FrontEnd::app() const {
  return qobject_cast<MyApp*>(root_->child());
}

MyHomePage* FrontEnd::home() const {
  return app() ? qobject_cast<MyHomePage*>(app()->home()) : nullptr;
}

Playlists* FrontEnd::playlists() const {
  return app() ? app()->findChild<Playlists*>() : nullptr;
}

QString FrontEnd::currentPage() const {
  MyHomePage* page = home();
  // Empty while the home page's stack is hidden, so callers waiting for a named page keep waiting.
  if (!page || !page->pages()->isVisible()) return QString();
  return page->pages()->currentWidget()->objectName();
}

bool FrontEnd::waitSettled() {
  return QTest::qWaitFor([this] { return home() && home()->settled(); }, kScreenWait);
}

bool FrontEnd::fillSignIn(const QString& login, const QString& password) {
  if (!QTest::qWaitFor([this] { return currentPage() == u"signInPage"; }, kScreenWait)) {
    return false;
  }
  auto* loginField = named<QLineEdit>(home(), QStringLiteral("loginField"));
  auto* passwordField = named<QLineEdit>(home(), QStringLiteral("passwordField"));
  if (!loginField || !passwordField) return false;
  typeInto(loginField, login);
  typeInto(passwordField, password);
  // Reading the fields back confirms every key arrived; a field that drops or filters input gives
  // false.
  return loginField->text() == login && passwordField->text() == password;
}

bool FrontEnd::submit() {
  auto* button = named<QAbstractButton>(home(), QStringLiteral("submitButton"));
  // No click happens unless the sign-in page is current.
  if (!button || currentPage() != u"signInPage") return false;
  QTest::mouseClick(button, Qt::LeftButton);
  return true;
}

bool FrontEnd::loginInBrowser() {
  if (!QTest::qWaitFor([this] { return currentPage() == u"signInPage"; }, kScreenWait)) {
    return false;
  }
  auto* button = named<QAbstractButton>(home(), QStringLiteral("loginWithZornet"));
  if (!button) return false;
  QTest::mouseClick(button, Qt::LeftButton);
  return true;
}

bool FrontEnd::waitForPlaylists() {
  // The screen must exist, hold its data and be shown, all three.
  return QTest::qWaitFor(
      [this] { return playlists() && playlists()->playlistData() && playlists()->isVisible(); },
      kScreenWait);
}

PlaylistRow* FrontEnd::row(const QString& playlistId) const {
  Playlists* screen = playlists();
  if (!screen) return nullptr;
  // Searches the "own" rows before the "liked" ones and returns the first with the id.
  for (PlaylistRow* candidate :
       screen->rows(QStringLiteral("own")) + screen->rows(QStringLiteral("liked"))) {
    if (candidate->playlistId() == playlistId) return candidate;
  }
  return nullptr;
}

QString FrontEnd::status(const QString& playlistId) const {
  PlaylistRow* shown = row(playlistId);
  return shown ? shown->status() : QString();
}

bool FrontEnd::showRow(const QString& playlistId) {
  PlaylistRow* shown = row(playlistId);
  auto* tabs = named<QTabWidget>(playlists(), QStringLiteral("tabs"));
  if (!shown || !tabs) return false;
  for (int tab = 0; tab < tabs->count(); ++tab) {
    // Switches to the tab that contains the row; the result is whether the row is visible
    // afterwards.
    if (tabs->widget(tab)->isAncestorOf(shown)) tabs->setCurrentIndex(tab);
  }
  return shown->isVisible();
}

bool FrontEnd::pick(const QString& playlistId, const QString& count) {
  auto* selector = named<QComboBox>(row(playlistId), QStringLiteral("countSelector"));
  if (!selector) return false;
  const int index = selector->findText(count);
  if (index < 0) return false;
  if (!showRow(playlistId)) return false;
  // Choosing through the popup with a real click, not setCurrentIndex, makes the combo box emit
  // its activation signals as it does for a person.
  selector->showPopup();
  QAbstractItemView* list = selector->view();
  if (!QTest::qWaitFor([list] { return list->isVisible(); }, kScreenWait)) return false;
  const QModelIndex item = list->model()->index(index, selector->modelColumn());
  list->scrollTo(item);
  // The item's row, half-way across the visible list.
  const QPoint target(list->viewport()->width() / 2, list->visualRect(item).center().y());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, target);
  // Success needs the popup closed and the shown text equal to count.
  return QTest::qWaitFor([list] { return !list->isVisible(); }, kScreenWait) &&
         selector->currentText() == count;
}

bool FrontEnd::logOut() {
  auto* button = named<QAbstractButton>(playlists(), QStringLiteral("logOutButton"));
  if (!button) return false;
  QTest::mouseClick(button, Qt::LeftButton);
  LogOutDialog* dialog = nullptr;
  // The dialog is looked up again on each poll, since it appears only after the click is
  // processed.
  if (!QTest::qWaitFor(
          [&] {
            dialog = playlists() ? playlists()->findChild<LogOutDialog*>() : nullptr;
            return dialog && dialog->isVisible();
          },
          kScreenWait)) {
    return false;
  }
  auto* confirm = named<QAbstractButton>(dialog, QStringLiteral("logOutConfirm"));
  if (!confirm) return false;
  // Only the confirming click; waiting for the log-out to finish is left to the caller.
  QTest::mouseClick(confirm, Qt::LeftButton);
  return true;
}

bool FrontEnd::showsOfflineLabel() const {
  auto* label = named<QLabel>(playlists(), QStringLiteral("offlineModeLabel"));
  return label && label->isVisible() && label->text() == u"Offline mode";
}

StatusHistory::StatusHistory(FrontEnd& frontEnd, const QString& playlistId) {
  Playlists* screen = frontEnd.playlists();
  // Without a playlists screen nothing is recorded and the history stays empty.
  if (!screen) return;
  // Records only changes: a status equal to the last one is skipped, so "Starting", "Starting",
  // "5%" is kept as "Starting", "5%". frontEnd is captured by reference, so it must outlive the
  // screen's connection.
  auto record = [seen = seen_, &frontEnd, playlistId] {
    const QString now = frontEnd.status(playlistId);
    if (seen->isEmpty() || seen->last() != now) *seen << now;
  };
  record();
  // The connection lasts as long as the screen, not as long as this history.
  QObject::connect(screen, &Playlists::redrawn, screen, record);
}

bool StatusHistory::sawPercentage() const {
  // True once any recorded status ended in a percent sign.
  return std::any_of(seen_->begin(), seen_->end(),
                     [](const QString& text) { return text.endsWith(u'%'); });
}
