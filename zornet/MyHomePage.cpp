/*
 * Runs the sign-in screen's start-up and both sign-in paths. The constructor only lays out an
 * empty frame and queues startUp, which checks connectivity, builds the sign-in and offline pages,
 * picks one and then asks the store for the token. Only a successful read installs the network
 * follower, marks the page settled, shows the playlists in place for a stored token and emits
 * startUpFinished. The browser path makes keys, opens the browser and polls until the service
 * answers "ok"; the form path sends login and password once. Both end in openPlaylists, which
 * pushes at most one playlists screen at a time.
 */
#include "MyHomePage.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "Colors.h"
#include "Logging.h"
#include "MyApp.h"
#include "Playlists.h"
#include "ServiceAddresses.h"
#include "SignInKeys.h"
#include "Symbols.h"
#include "TitleBar.h"
#include "api/ApiMethods.h"
#include "config.h"
#include "network/Connectivity.h"
#include "store/Database.h"
#include "widgets/Animations.h"

namespace {

// One interval serves every page. It is function-static, so its 1000 ms default exists before
// first use. getLoginStatus reads it anew before each wait, so a change applies from the next poll
// on.
std::chrono::milliseconds& pollInterval() {
  static std::chrono::milliseconds interval(1000);
  return interval;
}

QString filledButtonStyle() {
  return QStringLiteral(
             "QPushButton { background-color: %1; color: white; border: none; "
             "border-radius: 4px; padding: 0 16px; }")
      .arg(COLORS::colorSelection().name());
}

QPushButton* filledButton(const QString& text, char32_t symbol, const QString& name,
                          QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  // A zero symbol means no icon; Submit is made that way.
  if (symbol) button->setIcon(symbols::icon(symbol, Qt::white, 24));
  button->setStyleSheet(filledButtonStyle());
  return button;
}

// A text field with its symbol, a caption below and the place of its message.
QLineEdit* field(QVBoxLayout* column, char32_t symbol, const QString& caption, const QString& name,
                 QLabel** error, QWidget* parent) {
  auto* line = new QLineEdit(parent);
  line->setObjectName(name);
  line->addAction(symbols::icon(symbol, COLORS::colorText(), 20), QLineEdit::LeadingPosition);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, COLORS::colorText());
  line->setPalette(palette);
  line->setMinimumHeight(36);
  column->addWidget(line);

  auto* captionLabel = new QLabel(caption, parent);
  captionLabel->setObjectName(name + QStringLiteral("Caption"));
  QPalette captionPalette = captionLabel->palette();
  captionPalette.setColor(QPalette::WindowText, COLORS::colorLabel());
  captionLabel->setPalette(captionPalette);
  column->addWidget(captionLabel);

  *error = new QLabel(QStringLiteral("Please enter some text"), parent);
  (*error)->setObjectName(name + QStringLiteral("Error"));
  QPalette errorPalette = (*error)->palette();
  errorPalette.setColor(QPalette::WindowText, QColor::fromRgba(0xFFFF8A80));
  (*error)->setPalette(errorPalette);
  (*error)->hide();
  // The error label starts hidden and is returned through error; only submit shows it.
  column->addWidget(*error);
  return line;
}

// The place below the browser sign-in button: an empty gap 20 px wide, or the busy indicator.
QStackedWidget* makeBusySlot(QWidget* parent) {
  // Index 0 is the gap and index 1 the busy indicator; setBusy selects index 1.
  auto* slot = new QStackedWidget(parent);
  slot->setObjectName(QStringLiteral("busySlot"));
  auto* gap = new QWidget(slot);
  gap->setFixedSize(20, 20);
  slot->addWidget(gap);
  slot->addWidget(new BusyIndicator(slot));
  slot->setFixedSize(30, 30);
  return slot;
}

}  // namespace

void MyHomePage::setPollInterval(std::chrono::milliseconds interval) {
  pollInterval() = interval;
}

// Only the frame is built here: the title bar and a pages stack whose first entry is an empty
// placeholder. The sign-in pages come later, in startUp.
MyHomePage::MyHomePage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("myHomePage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  content_ = new QStackedWidget(this);
  outer->addWidget(content_);

  auto* frame = new QWidget(content_);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  titleBar_ = new TitleBar(TitleBar::Leading::SharedStatus, frame);
  column->addWidget(titleBar_);
  pages_ = new QStackedWidget(frame);
  pages_->setObjectName(QStringLiteral("pages"));
  pages_->setAutoFillBackground(true);
  QPalette palette = pages_->palette();
  palette.setColor(QPalette::Window, COLORS::colorBackground());
  pages_->setPalette(palette);
  pages_->addWidget(new QWidget(pages_));  // nothing until the network has answered
  column->addWidget(pages_, 1);
  content_->addWidget(frame);

  // The network is asked once the screen is in place, as an answer that comes later.
  QMetaObject::invokeMethod(this, &MyHomePage::startUp, Qt::QueuedConnection);
}

QString MyHomePage::connection() {
  const QString answer = connectivity::monitor().current() == Connectivity::None
                             ? QStringLiteral("offline")
                             : QStringLiteral("online");
  qCDebug(lcUi).noquote() << answer;
  return answer;
}

// buildPages must run before setCurrentWidget, since both page pointers are null until it does.
// getAuth comes last, so the store is read with a page already shown.
void MyHomePage::startUp() {
  const QString answer = connection();
  buildPages();
  qCDebug(lcUi).noquote() << answer;
  pages_->setCurrentWidget(answer == u"online" ? signInPage_ : offlinePage_);
  // Offline at start shows at once, not only after the first change. (A label
  // shown before a restart stays until the next change.)
  if (answer == u"offline") config::setLeadingStatus(config::LeadingStatus::OfflineLabel);
  getAuth();
}

// Each page gets its own busy slot, and both are kept in busySlots_, so the indicator is visible
// whichever page the network selects.
void MyHomePage::buildPages() {
  auto* scroll = new QScrollArea(pages_);
  scroll->setObjectName(QStringLiteral("signInPage"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(scroll);
  page->setAutoFillBackground(true);
  page->setPalette(pages_->palette());
  auto* centre = new QHBoxLayout(page);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 24, 0, 24);
  centre->addStretch(1);
  centre->addLayout(column, 2);  // half as wide as the window
  centre->addStretch(1);

  auto* browser = filledButton(QStringLiteral("Login with Zornet"), symbols::login,
                               QStringLiteral("loginWithZornet"), page);
  browser->setFixedHeight(50);
  connect(browser, &QPushButton::clicked, this, &MyHomePage::loginWithZornet);
  column->addWidget(browser);
  QStackedWidget* slot = makeBusySlot(page);
  busySlots_ << slot;
  column->addWidget(slot, 0, Qt::AlignHCenter);
  login_ = field(column, symbols::account, QStringLiteral("Login or email"),
                 QStringLiteral("loginField"), &loginError_, page);
  password_ = field(column, symbols::key, QStringLiteral("Password"),
                    QStringLiteral("passwordField"), &passwordError_, page);
  password_->setEchoMode(QLineEdit::Password);
  // Enter sends at once, without the checks of "Submit".
  connect(login_, &QLineEdit::returnPressed, this, &MyHomePage::emailLogin);
  connect(password_, &QLineEdit::returnPressed, this, &MyHomePage::emailLogin);
  auto* submitButton =
      filledButton(QStringLiteral("Submit"), 0, QStringLiteral("submitButton"), page);
  submitButton->setMinimumHeight(40);
  connect(submitButton, &QPushButton::clicked, this, &MyHomePage::submit);
  column->addWidget(submitButton);
  column->addStretch(1);
  scroll->setWidget(page);
  // The scroll area, not the inner page, is the entry in pages_, so it is what setCurrentWidget
  // selects.
  signInPage_ = scroll;
  pages_->addWidget(signInPage_);

  offlinePage_ = new QWidget(pages_);
  offlinePage_->setObjectName(QStringLiteral("offlinePage"));
  auto* offlineColumn = new QVBoxLayout(offlinePage_);
  offlineColumn->setContentsMargins(0, 0, 0, 0);
  auto* noInternet = filledButton(QStringLiteral("NO INTERNET"), symbols::cloudOff,
                                  QStringLiteral("noInternetButton"), offlinePage_);
  noInternet->setFixedHeight(150);
  offlineColumn->addWidget(noInternet);
  QStackedWidget* offlineSlot = makeBusySlot(offlinePage_);
  busySlots_ << offlineSlot;
  offlineColumn->addWidget(offlineSlot, 0, Qt::AlignHCenter);
  offlineColumn->addStretch(1);
  pages_->addWidget(offlinePage_);
}

// If opening the store or reading the token fails, it only logs. No network follower is
// registered, settled_ stays false and startUpFinished is never emitted.
void MyHomePage::getAuth() {
  Database& database = DB::open();
  database.open(this, [this, &database](Status opened) {
    if (!opened.ok()) {
      qCDebug(lcUi).noquote() << "cannot open the store:" << opened.error().message;
      return;
    }
    database.get(QStringLiteral("token"), this, [this](Result<Database::Value> token) {
      if (!token.ok()) {
        qCDebug(lcUi).noquote() << "cannot read the token:" << token.error().message;
        return;
      }
      // Only a present, non-empty string counts as a token; anything else leaves token_ empty and
      // the sign-in page in place.
      if (token.value() && token.value()->isString() && !token.value()->toString().isEmpty()) {
        token_ = token.value()->toString();
      }
      window()->setMinimumSize(960, 540);
      // The follower is registered before settled_ is set, so settled() being true means network
      // changes are being followed.
      followNetwork();
      settled_ = true;
      if (token_) showTokenHolder();
      emit startUpFinished();
    });
  });
}

// Every change sets both the leading status and the page. When a stored token showed the playlists
// in content_, the page switch happens behind them.
void MyHomePage::followNetwork() {
  connectivity::monitor().subscribe(this, [this](Connectivity state) {
    const bool offline = state == Connectivity::None;
    config::setLeadingStatus(offline ? config::LeadingStatus::OfflineLabel
                                     : config::LeadingStatus::Empty);
    pages_->setCurrentWidget(offline ? offlinePage_ : signInPage_);
  });
}

void MyHomePage::showTokenHolder() {
  // Signed in already: the playlists screen is this screen's content, not a route.
  auto* playlists = new Playlists(content_);
  // The sign-in frame stays at index 0 of content_, under the playlists.
  content_->addWidget(playlists);
  content_->setCurrentWidget(playlists);
}

// Each click makes fresh keys. The browser page carries the desktop key, while each poll sends the
// backend key.
void MyHomePage::loginWithZornet() {
  sign_in_keys::generateMds();
  const QString address =
      service_addresses::webPage(QStringLiteral("/auth/desktop/") + sign_in_keys::keyDesktop());
  config::launchInBrowser(address, this, [this](Status opened) {
    if (!opened.ok()) {
      // No spinner for a sign-in that cannot happen: say why instead.
      qCWarning(lcUi).noquote() << opened.error().message;
      if (MyApp* app = MyApp::of(this)) app->showMessage(opened.error().message);
      return;
    }
    setBusy();
    // One poll sequence at a time: a running one picks up the new key by itself.
    if (polling_) return;
    polling_ = true;
    getLoginStatus();
  });
}

// Both slots switch, so the indicator shows on the sign-in page and on the offline page alike.
void MyHomePage::setBusy() {
  for (QStackedWidget* slot : busySlots_) slot->setCurrentIndex(1);
}

// Each step sends one request and schedules the next only after its answer. With the 1000 ms
// default, an answer at 3.2 s leads to the next request at 4.2 s. A failed request ends the
// sequence and clears polling_, so the next browser click starts a new one; any answer but "ok"
// keeps it going.
void MyHomePage::getLoginStatus() {
  api_methods::client().zornetLogin(
      sign_in_keys::keyBackend(), this, [this](Result<std::optional<QString>> result) {
        if (!result.ok()) {
          polling_ = false;
          qCDebug(lcUi).noquote() << "sign-in poll failed:" << result.error().message;
          return;
        }
        if (result.value() == std::optional(QStringLiteral("ok"))) {
          polling_ = false;
          openPlaylists();
          return;
        }
        // The timer's context is this page, so a destroyed page stops the sequence.
        QTimer::singleShot(pollInterval(), this, &MyHomePage::getLoginStatus);
      });
}

// Example: login "x" with an empty password hides the login message, shows the password message
// and sends nothing.
void MyHomePage::submit() {
  // Whitespace is text: only an empty field is refused.
  loginError_->setVisible(login_->text().isEmpty());
  passwordError_->setVisible(password_->text().isEmpty());
  if (login_->text().isEmpty() || password_->text().isEmpty()) return;
  emailLogin();
}

// A failed request is only logged. "ok" opens the playlists, any other text appears in the message
// bar, and an empty answer does nothing.
void MyHomePage::emailLogin() {
  api_methods::client().emailLogin(
      login_->text(), password_->text(), this, [this](Result<std::optional<QString>> result) {
        if (!result.ok()) {
          qCDebug(lcUi).noquote() << "sign-in failed:" << result.error().message;
          return;
        }
        if (result.value() == std::optional(QStringLiteral("ok"))) return openPlaylists();
        if (result.value()) {
          if (MyApp* app = MyApp::of(this)) app->showMessage(*result.value());
        }
      });
}

void MyHomePage::openPlaylists() {
  // A second confirmation (browser and form both) opens no second screen; once the
  // screen is gone, a new sign-in opens a new one.
  if (openedPlaylists_) return;
  // Without a MyApp above this page nothing opens, and a later confirmation may try again.
  MyApp* app = MyApp::of(this);
  if (!app) return;
  // Made without a parent: push hands it to MyApp, and the QPointer turns null when pop deletes
  // it, which lifts the guard.
  openedPlaylists_ = new Playlists;
  app->push(openedPlaylists_);
}
