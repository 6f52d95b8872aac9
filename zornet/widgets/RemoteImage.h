#pragma once

#include <QLabel>
#include <QPointer>
#include <QUrl>

class QNetworkReply;

// A picture loaded from an address (covers, the user's picture), drawn square at
// a given size. While it loads the place stays empty; when it cannot be had (an
// empty or bad address, no network, not an image) the fallback symbol shows.
//
// At most loadsAtOnce pictures are asked for at a time, the others wait their
// turn in the order their loads began: a request waiting inside the network layer
// holds buffers of its own, and a list of hundreds of covers asked for all at once
// would hold hundreds of them.
class RemoteImage : public QLabel {
  Q_OBJECT
 public:
  // fallbackSymbol 0: the place stays empty when the picture cannot be had.
  RemoteImage(int size, char32_t fallbackSymbol, QWidget* parent = nullptr);
  ~RemoteImage() override;

  // Starts loading address; an empty address shows the fallback at once.
  void load(const QString& address);
  // Shows the fallback symbol without loading anything.
  void showFallback();

  static constexpr int loadsAtOnce = 6;

  bool showsPicture() const { return showsPicture_; }
  bool showsFallback() const { return showsFallback_; }

 signals:
  // Loading ended: with the picture, or with the fallback.
  void settled();
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void request();
  void finished(QNetworkReply* reply);
  void dropReply();
  // A request of any picture ended: the next waiting picture is asked for.
  static void requestEnded();

  int size_;
  char32_t fallbackSymbol_;
  QUrl address_;  // the picture asked for or waiting its turn
  bool waiting_ = false;
  QPointer<QNetworkReply> reply_;
  bool showsPicture_ = false;
  bool showsFallback_ = false;
};
