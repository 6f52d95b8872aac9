#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class MyApp;
class MyHomePage;
class PlaylistRow;
class Playlists;
class RestartWidget;

// The front end in this process, shown on the offscreen platform and used through
// its widgets as a person would: typing into fields, clicking buttons, picking in
// combo boxes. Every wait spins the event loop and is bounded; a false result means
// the front end did not get there in time.
class FrontEnd {
 public:
  // Builds and shows the window, as the program's start does.
  FrontEnd();
  ~FrontEnd();
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  RestartWidget* window() const { return root_.get(); }
  MyApp* app() const;
  MyHomePage* home() const;
  // The playlists screen, wherever it is shown (in place or as a route); null when none.
  Playlists* playlists() const;
  // The object name of the home screen's current page ("signInPage", "offlinePage").
  QString currentPage() const;

  // Waits until the home screen has decided what to show.
  bool waitSettled();
  // Waits for the sign-in page and types login and password into its form.
  bool fillSignIn(const QString& login, const QString& password);
  // Clicks "Submit" on the sign-in page.
  bool submit();
  // Clicks "Login with Zornet" on the sign-in page.
  bool loginInBrowser();
  // Waits until the playlists screen shows its rows.
  bool waitForPlaylists();

  PlaylistRow* row(const QString& playlistId) const;
  // The row's status text ("Starting", "42%", "Synced"...); empty without a row.
  QString status(const QString& playlistId) const;
  // Shows the tab that holds the playlist's row; false without a row.
  bool showRow(const QString& playlistId);
  // Opens the row's count selector and clicks the entry count in its list.
  bool pick(const QString& playlistId, const QString& count);
  // Clicks "Log out" and confirms in the dialog that asks.
  bool logOut();
  // Whether the app bar of the playlists screen shows the "Offline mode" label.
  bool showsOfflineLabel() const;

 private:
  std::unique_ptr<RestartWidget> root_;
};

// The status texts a row showed, each change once, in order, for as long as it lives.
class StatusHistory {
 public:
  StatusHistory(FrontEnd& frontEnd, const QString& playlistId);
  QStringList seen() const { return *seen_; }
  bool sawPercentage() const;

 private:
  std::shared_ptr<QStringList> seen_ = std::make_shared<QStringList>();
};
