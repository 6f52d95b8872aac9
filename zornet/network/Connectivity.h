#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// What the front end needs to know about the network: is there any, or none.
enum class Connectivity { None, Some };

// The one connectivity interface every screen uses. Lives on the UI thread; the
// current state is answered at once and changes arrive as events.
class ConnectivityMonitor : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  virtual Connectivity current() const = 0;
  // Whether the connection is metered (a phone's tethering, a mobile network): the
  // sync pauses on it unless the user allows it. False where the source cannot tell.
  virtual bool metered() const { return false; }
  // Which source answers, for the debug output and the tests.
  virtual QString backendName() const = 0;

  // Calls handler on every change until context is destroyed; a registration
  // therefore ends with the screen that made it. The connection may also be
  // cancelled early with QObject::disconnect.
  QMetaObject::Connection subscribe(QObject* context, std::function<void(Connectivity)> handler);

 signals:
  void changed(Connectivity state);
  void meteredChanged(bool metered);
};

// Reports the machine online and never changes: the last resort when no system
// source can be loaded, so that a missing plugin never locks the user out.
class SteadyOnlineMonitor : public ConnectivityMonitor {
  Q_OBJECT
 public:
  using ConnectivityMonitor::ConnectivityMonitor;
  Connectivity current() const override { return Connectivity::Some; }
  QString backendName() const override { return QStringLiteral("steady-online"); }
};

// A monitor whose state is set by hand: the tests and the demo use it to take the
// network away and bring it back.
class SettableConnectivityMonitor : public ConnectivityMonitor {
  Q_OBJECT
 public:
  explicit SettableConnectivityMonitor(Connectivity initial = Connectivity::Some,
                                       QObject* parent = nullptr);
  Connectivity current() const override { return state_; }
  bool metered() const override { return metered_; }
  QString backendName() const override { return QStringLiteral("settable"); }
  // Emits changed when the state differs from the current one.
  void setState(Connectivity state);
  // Emits meteredChanged when the value differs from the current one.
  void setMetered(bool metered);

 private:
  Connectivity state_;
  bool metered_ = false;
};

namespace connectivity {

// Loads the first of the given QNetworkInformation backends that works (an empty
// name means Qt's default backend for the platform) and falls back to a monitor
// that reports the machine online.
std::unique_ptr<ConnectivityMonitor> createSystemMonitor(const QStringList& backends = {
                                                             QString(), QStringLiteral("glib")});

// The process-wide monitor, made by createSystemMonitor on first use. It is not
// reset by a restart of the interface.
ConnectivityMonitor& monitor();

// Replaces the process-wide monitor with a settable one (tests, demo) and returns it.
SettableConnectivityMonitor& useSettableMonitor(Connectivity initial = Connectivity::Some);

}  // namespace connectivity
