#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;
class TitleBar;

// The home screen: the sign-in screen. At start it asks for the network, builds
// the sign-in and "NO INTERNET" pages, reads the stored token and then follows the
// network. With a token the playlists screen is its content; without one the
// user signs in through the browser (a key pair the service confirms, polled once
// a second) or with login and password, and the playlists screen is pushed on top.
class MyHomePage : public QWidget {
  Q_OBJECT
 public:
  explicit MyHomePage(QWidget* parent = nullptr);

  TitleBar* titleBar() const { return titleBar_; }
  QStackedWidget* pages() const { return pages_; }
  // Whether the start-up has read the store and registered with the monitor.
  bool settled() const { return settled_; }

  // The wait between one poll's answer and the next poll: 1 second. Tests shorten it.
  static void setPollInterval(std::chrono::milliseconds interval);

 signals:
  void startUpFinished();

 private:
  void startUp();
  QString connection();
  void buildPages();
  void getAuth();
  void followNetwork();
  void showTokenHolder();
  void loginWithZornet();
  void getLoginStatus();
  void submit();
  void emailLogin();
  void openPlaylists();
  void setBusy();

  TitleBar* titleBar_;
  QStackedWidget* content_;
  QStackedWidget* pages_;
  QWidget* signInPage_ = nullptr;
  QWidget* offlinePage_ = nullptr;
  QLineEdit* login_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLabel* loginError_ = nullptr;
  QLabel* passwordError_ = nullptr;
  QList<QStackedWidget*> busySlots_;
  std::optional<QString> token_;
  bool settled_ = false;
  bool polling_ = false;
  // The playlists screen pushed after a sign-in, while it lives.
  QPointer<QWidget> openedPlaylists_;
};
