#pragma once

#include <QStringList>
#include <QWidget>

class RemoteImage;

// The options screen: the front end's version and the way to the service's
// support. Opened on top of the playlists screen; the user's picture in its title
// bar, or the back control, closes it.
class Options : public QWidget {
  Q_OBJECT
 public:
  // settings holds one element: the address of the user's picture.
  explicit Options(const QStringList& settings, QWidget* parent = nullptr);

  RemoteImage* picture() const { return picture_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void close();

  RemoteImage* picture_;
  QWidget* list_;
};
