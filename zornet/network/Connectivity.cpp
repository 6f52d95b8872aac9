/*
 * Supplies the process-wide connectivity monitor. createSystemMonitor tries each named
 * QNetworkInformation backend in turn and wraps the first that loads and supports reachability in
 * a monitor that relays Qt's reachability and metered signals as changed and meteredChanged. When
 * no backend qualifies, it falls back to a steady-online monitor. monitor() builds that monitor
 * lazily into a function-local holder, and useSettableMonitor replaces whatever the holder has
 * with a hand-driven monitor whose setters emit only on a real change.
 */
#include "network/Connectivity.h"

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QPointer>

#include "Logging.h"

// Because context is the receiver, Qt drops the connection when context is destroyed and runs
// handler in context's thread.
QMetaObject::Connection ConnectivityMonitor::subscribe(QObject* context,
                                                       std::function<void(Connectivity)> handler) {
  return connect(this, &ConnectivityMonitor::changed, context, std::move(handler));
}

SettableConnectivityMonitor::SettableConnectivityMonitor(Connectivity initial, QObject* parent)
    : ConnectivityMonitor(parent), state_(initial) {}

void SettableConnectivityMonitor::setState(Connectivity state) {
  // Equal values return early so subscribers see only real transitions: setting None twice emits
  // once.
  if (state == state_) return;
  state_ = state;
  emit changed(state_);
}

void SettableConnectivityMonitor::setMetered(bool metered) {
  if (metered == metered_) return;
  metered_ = metered;
  emit meteredChanged(metered_);
}

namespace {

Connectivity fromReachability(QNetworkInformation::Reachability reachability) {
  // Only a positive "disconnected" means no network; an unknown state must not
  // send the user into offline mode.
  return reachability == QNetworkInformation::Reachability::Disconnected ? Connectivity::None
                                                                         : Connectivity::Some;
}

// Follows Qt's QNetworkInformation, which exists once per process.
class NetworkInformationMonitor : public ConnectivityMonitor {
 public:
  explicit NetworkInformationMonitor(QNetworkInformation* information) : information_(information) {
    connect(information, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
              // Each Qt reachability change is forwarded, so Unknown, Local or Site all arrive as
              // Some.
              emit changed(fromReachability(reachability));
            });
    // Not every backend knows the cost of the connection; one that does not reports
    // nothing here, and the sync runs.
    if (information->supports(QNetworkInformation::Feature::Metered)) {
      connect(information, &QNetworkInformation::isMeteredChanged, this,
              &ConnectivityMonitor::meteredChanged);
    }
  }
  Connectivity current() const override {
    // The QPointer turns null once Qt's instance is destroyed; the monitor then reports a network,
    // like the steady fallback.
    if (!information_) return Connectivity::Some;
    return fromReachability(information_->reachability());
  }
  bool metered() const override {
    return information_ && information_->supports(QNetworkInformation::Feature::Metered) &&
           information_->isMetered();
  }
  QString backendName() const override {
    return information_ ? information_->backendName() : QString();
  }

 private:
  QPointer<QNetworkInformation> information_;
};

bool loadBackend(const QString& name) {
  // An empty name selects the platform default; the default list {"", "glib"} tries that first,
  // then glib.
  if (name.isEmpty()) return QNetworkInformation::loadDefaultBackend();
  return QNetworkInformation::loadBackendByName(name);
}

std::unique_ptr<ConnectivityMonitor>& processMonitor() {
  // One holder for the process: monitor() fills it on first use and useSettableMonitor overwrites
  // it.
  static std::unique_ptr<ConnectivityMonitor> monitor;
  return monitor;
}

}  // namespace

namespace connectivity {

std::unique_ptr<ConnectivityMonitor> createSystemMonitor(const QStringList& backends) {
  for (const QString& name : backends) {
    // A backend that loads but cannot report reachability is passed over and the next name is
    // tried.
    if (loadBackend(name) && QNetworkInformation::instance() &&
        QNetworkInformation::instance()->supports(QNetworkInformation::Feature::Reachability)) {
      qCDebug(lcNetwork) << "connectivity from" << QNetworkInformation::instance()->backendName();
      return std::make_unique<NetworkInformationMonitor>(QNetworkInformation::instance());
    }
  }
  qCDebug(lcNetwork) << "no connectivity source available, the network is taken as present";
  return std::make_unique<SteadyOnlineMonitor>();
}

ConnectivityMonitor& monitor() {
  auto& held = processMonitor();
  if (!held) held = createSystemMonitor();
  return *held;
}

SettableConnectivityMonitor& useSettableMonitor(Connectivity initial) {
  // Assigning to the holder destroys the previous monitor, so references to it from monitor(), and
  // subscriptions made on it, end here.
  auto settable = std::make_unique<SettableConnectivityMonitor>(initial);
  // The reference is taken before the move empties settable; the holder keeps ownership.
  SettableConnectivityMonitor& reference = *settable;
  processMonitor() = std::move(settable);
  return reference;
}

}  // namespace connectivity
