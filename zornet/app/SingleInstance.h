#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

// One front end per user, so that two drive services never serve one mount. The
// first start holds a lock file and listens on a local socket, both in the user's
// runtime folder ($XDG_RUNTIME_DIR); a later start finds the lock taken, sends its
// request to the first over the socket and ends.
//
// Used on the UI thread only.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // What a later start asks of the first.
  enum class Request { Show, Nothing };

  // folder holds the lock and the socket; the user's runtime folder by default.
  explicit SingleInstance(QString folder = runtimeFolder(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // Takes the lock and listens: true when this process is the first. False when
  // another process holds the lock (or the folder is unusable: the error is logged).
  bool claim();
  // Tells the first process what this one was asked to do, waiting at most wait for
  // it to listen (it may itself be starting). False when it never answered.
  bool tellFirst(Request request, std::chrono::milliseconds wait);

  QString socketPath() const;
  // The user's own runtime folder: $XDG_RUNTIME_DIR, or the private folder Qt makes
  // when it is not set.
  static QString runtimeFolder();

 signals:
  // A later start asked to show the window.
  void showRequested();

 private:
  void onConnection();

  QString folder_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
};
