#pragma once

#include <QLabel>
#include <QPointer>
#include <QUrl>

class QNetworkReply;

// A picture loaded from an address (covers, the user's picture), drawn square at
// a given size. While it loads the place stays empty; when it cannot be had (an
// empty or bad address, no network, not an image) the fallback symbol shows.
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

  bool showsPicture() const { return showsPicture_; }
  bool showsFallback() const { return showsFallback_; }

 signals:
  // Loading ended: with the picture, or with the fallback.
  void settled();
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void finished(QNetworkReply* reply);
  void dropReply();

  int size_;
  char32_t fallbackSymbol_;
  QPointer<QNetworkReply> reply_;
  bool showsPicture_ = false;
  bool showsFallback_ = false;
};
