#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QWidget>
#include <optional>

#include "drive/SyncState.h"

class CountSelector;
class QLabel;
class RemoteImage;
class StatusIndicator;

// One row of the playlists screen: cover, name, estimate line, sync indicator,
// status text and the count selector. It shows what it is given and reports
// every pick of the selector, a pick of the value already shown included.
class PlaylistRow : public QWidget {
  Q_OBJECT
 public:
  // summary is a playlist summary of gatherInfo; covers load only when online.
  PlaylistRow(const QJsonObject& summary, bool online, QWidget* parent = nullptr);

  // The two lines of text the row shows beside the cover.
  QString name() const;
  QString estimate() const;
  // The status text shown beside the indicator.
  QString status() const;

  QString playlistId() const { return id_; }
  // Shows the sync state: the chosen count in the selector, the number of tracks
  // the service holds as the track note (when known and not what the selector
  // shows), the status text and the indicator.
  // statusTip, when not empty, is the tooltip of the status text.
  void display(const QJsonValue& count, std::optional<qint64> tracks, const QString& status,
               SyncIcon icon, const QString& statusTip = QString());
  // The tooltip of the status text; empty when it has none.
  QString statusToolTip() const { return statusToolTip_; }

  // The selector's choices.
  static const QStringList& choices();
  // The choice that shows count: the text itself, or for a number (a store of an
  // earlier version) the smallest choice not below it, the largest above them all.
  static QString choiceFor(const QJsonValue& count);
  // The estimate line of summary.
  static QString estimateLine(const QJsonObject& summary);

 signals:
  void picked(const QString& count);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  class TextLine;

  TextLine* name_;      // owned by the row's layout
  TextLine* estimate_;  // owned by the row's layout
  QString id_;
  RemoteImage* cover_;
  StatusIndicator* indicator_;
  TextLine* status_;  // owned by the row's layout
  QString statusToolTip_;
  QLabel* tracksNote_ = nullptr;  // made when first shown
  CountSelector* selector_;
};
