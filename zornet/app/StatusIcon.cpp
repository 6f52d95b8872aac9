/*
 * Builds the status icon and its menu, and keeps the icon's badge and tooltip in step with the
 * drive session, the connectivity, the sync pause and the playlist names. The constructor wires
 * the menu's actions to openRequested and quitRequested. followDriveSession then fills a TrayState
 * with each source's current value and connects each source's change so that it updates that state
 * and calls refresh. refresh reads the state's texts and redraws the picture only when the first
 * word of the text changes.
 */
#include "app/StatusIcon.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "Logging.h"
#include "app/ProgramIcon.h"
#include "config.h"
#include "drive/DriveFolder.h"
#include "drive/DriveSession.h"
#include "drive/SyncPause.h"
#include "network/Connectivity.h"

namespace {

// Starting, Running and Restarting all count as running, so a service that is being started again
// keeps its running badge; Idle means there is no session and shows as signed out.
TrayState::Drive driveOf(DriveSession::State state) {
  switch (state) {
    case DriveSession::State::Idle:
      return TrayState::Drive::SignedOut;
    case DriveSession::State::Stopped:
      return TrayState::Drive::Stopped;
    case DriveSession::State::Starting:
    case DriveSession::State::Running:
    case DriveSession::State::Restarting:
      break;
  }
  // Reached by the three cases that break, and by any value outside the listed ones.
  return TrayState::Drive::Running;
}

// The badge in the icon's lower right corner: the colour of the state's first word.
QColor badgeColour(const QString& text) {
  // Synced but without some tracks is no green: the user has something to look at.
  if (text.contains(u"missing")) return QColor(0xFF, 0x98, 0x00);
  if (text.startsWith(u"Synced")) return QColor(0x4C, 0xAF, 0x50);
  if (text.startsWith(u"Syncing")) return QColor(0xFF, 0xEB, 0x3B);
  if (text.startsWith(u"Drive stopped")) return QColor(0xF4, 0x43, 0x36);
  return QColor(0x9E, 0x9E, 0x9E);  // offline, signed out
}

// One pixmap per common tray size lets the desktop pick the closest one. Each is the program icon
// with a circle whose side is 45 % of the size, in the lower right corner. For size 32 the badge
// is 14.4 and the circle spans 17.6 to 32, inset by half a pixel on each side, with an outline of
// 2 (32 / 16). For size 16 the outline is the minimum of 1.
QIcon badgedIcon(const QString& text) {
  QIcon badged;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap = program_icon::icon().pixmap(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal badge = size * 0.45;
    painter.setPen(QPen(QColor(0x17, 0x17, 0x17), qMax<qreal>(1, size / 16.0)));
    painter.setBrush(badgeColour(text));
    painter.drawEllipse(
        QRectF(size - badge, size - badge, badge, badge).adjusted(0.5, 0.5, -0.5, -0.5));
    // The painter is ended before the pixmap is added, so the drawing is finished on it.
    painter.end();
    badged.addPixmap(pixmap);
  }
  return badged;
}

// "Pause sync" / "Resume sync", as on the playlists screen.
void addPauseAction(QMenu* menu) {
  // The label comes from the shared SyncPauseControl and follows its changed signal; triggering
  // the action flips the user's pause.
  SyncPauseControl& control = SyncPauseControl::instance();
  QAction* pause = menu->addAction(control.actionText());
  pause->setObjectName(QStringLiteral("pauseSyncAction"));
  // The menu is the connection's context, so the toggle ends with the menu.
  QObject::connect(pause, &QAction::triggered, menu, [] {
    SyncPauseControl::instance().setUserPaused(!SyncPauseControl::instance().userPaused());
  });
  // Bound to the action itself, so the text update ends when the action goes.
  QObject::connect(&control, &SyncPauseControl::changed, pause,
                   [pause] { pause->setText(SyncPauseControl::instance().actionText()); });
}

}  // namespace

// The menu has no parent and is deleted in the destructor; the tray icon is parented to this
// object.
StatusIcon::StatusIcon(QObject* parent)
    : QObject(parent), menu_(new QMenu), icon_(new QSystemTrayIcon(this)) {
  menu_->setObjectName(QStringLiteral("statusMenu"));
  QAction* open = menu_->addAction(QStringLiteral("Open Zornet"));
  open->setObjectName(QStringLiteral("openZornetAction"));
  connect(open, &QAction::triggered, this, &StatusIcon::openRequested);
  QAction* folder = menu_->addAction(QStringLiteral("Open drive folder"));
  folder->setObjectName(QStringLiteral("openDriveFolderAction"));
  // A folder that cannot be opened is only logged; the user sees nothing.
  connect(folder, &QAction::triggered, this, [] {
    const Status opened = drive_folder::open();
    if (!opened.ok()) qCWarning(lcUi).noquote() << opened.error().message;
  });
  addPauseAction(menu_);
  menu_->addSeparator();
  QAction* quit = menu_->addAction(QStringLiteral("Quit"));
  quit->setObjectName(QStringLiteral("quitAction"));
  connect(quit, &QAction::triggered, this, &StatusIcon::quitRequested);
  icon_->setContextMenu(menu_);
  // A single or double click opens the window; any other activation does nothing here.
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
      emit openRequested();
  });

  // The state is filled and drawn before show, so the icon first appears with its real badge and
  // tooltip.
  followDriveSession();
  refresh();
  icon_->show();
}

StatusIcon::~StatusIcon() {
  delete menu_;  // a context menu has no parent
}

bool StatusIcon::available() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusIcon::showNotice(const QString& title, const QString& text) {
  // Notices carry the plain program icon, not the badged one.
  icon_->showMessage(title, text, program_icon::icon());
}

void StatusIcon::followDriveSession() {
  DriveSession& session = DriveSession::instance();
  state_.setDrive(driveOf(session.state()));
  state_.setOnline(connectivity::monitor().current() != Connectivity::None);
  state_.setNames(config::playlistNames());
  connect(&session, &DriveSession::stateChanged, this, [this](DriveSession::State state) {
    state_.setDrive(driveOf(state));
    refresh();
  });
  connect(&session, &DriveSession::linesRead, this, [this](const QList<QJsonObject>& lines) {
    for (const QJsonObject& line : lines) state_.apply(line);
    refresh();
  });
  connectivity::monitor().subscribe(this, [this](Connectivity state) {
    state_.setOnline(state != Connectivity::None);
    refresh();
  });
  // Seeded with the current pause text, then kept current by the connection below.
  state_.setPaused(SyncPauseControl::instance().rowText());
  connect(&SyncPauseControl::instance(), &SyncPauseControl::changed, this, [this] {
    state_.setPaused(SyncPauseControl::instance().rowText());
    refresh();
  });
  connect(&config::notifier(), &config::Notifier::playlistNamesChanged, this, [this] {
    state_.setNames(config::playlistNames());
    refresh();
  });
}

void StatusIcon::refresh() {
  const QString text = state_.text();
  // The tooltip is set only when it differs, so progress lines that change nothing leave it alone.
  if (icon_->toolTip() != state_.toolTip()) icon_->setToolTip(state_.toolTip());
  // The picture changes with the state's kind only, not with every percentage.
  const QString kind = text.section(u' ', 0, 0);
  // The kind is kept as a property on the icon and is empty at first, so the first refresh always
  // draws. "Syncing 42 %" and "Syncing 43 %" share the kind "Syncing" and are not redrawn.
  // "Synced, 2 missing" has the kind "Synced," which differs from "Synced", so it is redrawn in
  // orange.
  if (icon_->property("kind").toString() != kind) {
    icon_->setProperty("kind", kind);
    icon_->setIcon(badgedIcon(text));
  }
}
