#include "Playlists.h"

#include <QApplication>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Colors.h"
#include "LogOutDialog.h"
#include "Logging.h"
#include "MyApp.h"
#include "Options.h"
#include "PlaylistRow.h"
#include "RestartWidget.h"
#include "ServiceAddresses.h"
#include "Symbols.h"
#include "TitleBar.h"
#include "api/ApiMethods.h"
#include "api/ApiParsers.h"
#include "app/DesktopSettings.h"
#include "config.h"
#include "drive/DriveControl.h"
#include "drive/DriveFolder.h"
#include "drive/DriveSession.h"
#include "drive/SyncPause.h"
#include "network/Connectivity.h"
#include "store/Database.h"
#include "widgets/Animations.h"
#include "widgets/NoticeBar.h"
#include "widgets/RemoteImage.h"

namespace {

const QString kOwn = QStringLiteral("own");
const QString kLiked = QStringLiteral("liked");

enum View { kLoading, kList, kFailed };

void paintBackground(QWidget* widget) {
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, COLORS::colorBackground());
  widget->setPalette(palette);
}

QWidget* makeLoadingView(QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName(QStringLiteral("loadingView"));
  auto* column = new QVBoxLayout(view);
  column->addStretch(1);
  auto* logoLabel = new QLabel(view);
  logoLabel->setObjectName(QStringLiteral("loadingLogo"));
  logoLabel->setPixmap(QPixmap(logo::resource).scaledToHeight(80, Qt::SmoothTransformation));
  column->addWidget(logoLabel, 0, Qt::AlignHCenter);
  column->addWidget(new ChasingDots(view), 0, Qt::AlignHCenter);
  column->addStretch(1);
  return view;
}

QWidget* makeFailedView(QWidget* parent, std::function<void()> retry) {
  auto* view = new QWidget(parent);
  view->setObjectName(QStringLiteral("loadFailedView"));
  auto* column = new QVBoxLayout(view);
  column->addStretch(1);
  auto* message = new QLabel(QStringLiteral("Your playlists could not be loaded."), view);
  message->setObjectName(QStringLiteral("loadFailedMessage"));
  QPalette palette = message->palette();
  palette.setColor(QPalette::WindowText, COLORS::colorLabel());
  message->setPalette(palette);
  column->addWidget(message, 0, Qt::AlignHCenter);
  auto* button = new QPushButton(QStringLiteral("Retry"), view);
  button->setObjectName(QStringLiteral("retryButton"));
  QObject::connect(button, &QPushButton::clicked, view, std::move(retry));
  column->addWidget(button, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return view;
}

QWidget* makeTabList(QTabWidget* tabs, const QString& name, const QString& title) {
  auto* scroll = new QScrollArea(tabs);
  scroll->setObjectName(name + QStringLiteral("Scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The scroll bars draw their frames from the window colour: they keep the
  // application's, not the screen's dark one, on which they would all but vanish.
  QPalette palette = scroll->palette();
  palette.setColor(QPalette::Window, QApplication::palette(scroll).color(QPalette::Window));
  scroll->setPalette(palette);
  auto* list = new QWidget(scroll);
  list->setObjectName(name);
  paintBackground(list);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->addStretch(1);
  scroll->setWidget(list);
  tabs->addTab(scroll, title);
  return list;
}

// The tabs in the screen's own colours: the platform's light grey tabs would stand
// out on the dark theme. The style sheet is the tab bar's, not the tab widget's: a
// sheet applies to every widget below the one it is set on, and each of them then
// keeps its own style rules, which for the hundreds of widgets of a long playlist
// list costs tens of megabytes. The pages paint their own background.
void styleTabs(QTabWidget* tabs) {
  tabs->setDocumentMode(true);
  tabs->tabBar()->setDrawBase(false);  // after the document mode, which turns the base on
  tabs->tabBar()->setStyleSheet(
      QStringLiteral(
          "QTabBar { background: %1; }"
          "QTabBar::tab { background: %1; color: rgba(255, 255, 255, 160); padding: 10px 24px; "
          "border: none; border-bottom: 2px solid %1; }"
          "QTabBar::tab:selected { color: white; border-bottom: 2px solid %2; }"
          "QTabBar::tab:hover { color: white; }")
          .arg(COLORS::colorTop().name(), COLORS::colorSelection().name()));
}

QToolButton* makeTextAction(const QString& text, const QString& name) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setText(text);
  button->setAutoRaise(true);
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, COLORS::colorLabel());
  button->setPalette(palette);
  return button;
}

// "Pause sync" / "Resume sync": the user's pause of the sync, which the rows, the
// status icon and the drive service follow.
QToolButton* makePauseAction(QObject* context) {
  SyncPauseControl& control = SyncPauseControl::instance();
  QToolButton* button = makeTextAction(control.actionText(), QStringLiteral("pauseSyncButton"));
  QObject::connect(button, &QToolButton::clicked, context, [] {
    SyncPauseControl::instance().setUserPaused(!SyncPauseControl::instance().userPaused());
  });
  QObject::connect(&control, &SyncPauseControl::changed, button,
                   [button] { button->setText(SyncPauseControl::instance().actionText()); });
  return button;
}

}  // namespace

Playlists::Playlists(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("playlists"));
  paintBackground(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  appBar_ = new TitleBar(TitleBar::Leading::SharedStatus, this);
  appBar_->setObjectName(QStringLiteral("appBar"));
  QToolButton* driveFolder =
      makeTextAction(QStringLiteral("Open drive folder"), QStringLiteral("openDriveFolderButton"));
  connect(driveFolder, &QToolButton::clicked, this, [] {
    const Status opened = drive_folder::open();
    if (!opened.ok()) qCWarning(lcUi).noquote() << opened.error().message;
  });
  appBar_->addTrailing(driveFolder);
  appBar_->addTrailing(makePauseAction(this));
  QToolButton* logOut = makeTextAction(QStringLiteral("Log out"), QStringLiteral("logOutButton"));
  connect(logOut, &QToolButton::clicked, this, &Playlists::confirmLogOut);
  appBar_->addTrailing(logOut);
  auto* settings = new QToolButton;
  settings->setObjectName(QStringLiteral("settingsButton"));
  settings->setAutoRaise(true);
  settings->setIcon(symbols::icon(symbols::settings, COLORS::colorLabel(), 24));
  connect(settings, &QToolButton::clicked, this, &Playlists::openOptions);
  appBar_->addTrailing(settings);
  avatar_ = new RemoteImage(40, symbols::cloudOff);
  avatar_->setObjectName(QStringLiteral("avatar"));
  appBar_->addTrailing(avatar_);
  appBar_->hide();  // no app bar until the list has loaded
  column->addWidget(appBar_);

  views_ = new QStackedWidget(this);
  views_->setObjectName(QStringLiteral("views"));
  views_->addWidget(makeLoadingView(views_));
  tabs_ = new QTabWidget(views_);
  tabs_->setObjectName(QStringLiteral("tabs"));
  styleTabs(tabs_);
  ownList_ = makeTabList(tabs_, QStringLiteral("ownList"), QStringLiteral("Own playlists"));
  likedList_ = makeTabList(tabs_, QStringLiteral("likedList"), QStringLiteral("Liked playlists"));
  views_->addWidget(tabs_);
  views_->addWidget(makeFailedView(views_, [this] {
    views_->setCurrentIndex(kLoading);
    getAuth();
  }));
  column->addWidget(views_, 1);

  notices_ = new NoticeBar(this);
  connect(notices_, &NoticeBar::acted, this, &Playlists::actOnNotice);
  column->addWidget(notices_);

  getAuth();
  // The screen may be pushed as a route only after it is made; the window it
  // ends up in is known once the event loop runs again.
  QMetaObject::invokeMethod(
      this, [this] { window()->setMinimumSize(900, 600); }, Qt::QueuedConnection);
  followDrive();
  connect(&SyncPauseControl::instance(), &SyncPauseControl::changed, this, [this] {
    if (playlistData_) redraw();
  });
  // Offline at start shows at once, not only after the first change.
  if (connectivity::monitor().current() == Connectivity::None) {
    config::setLeadingStatus(config::LeadingStatus::OfflineLabel);
  }
  config::setSubscription(connectivity::monitor().subscribe(this, [this](Connectivity state) {
    config::setLeadingStatus(state == Connectivity::None ? config::LeadingStatus::OfflineLabel
                                                         : config::LeadingStatus::Empty);
    if (!playlistData_) return;
    if (state != Connectivity::None) {
      // Back online: an offline row waits for the service like any other.
      for (auto it = state_.syncStatus.begin(); it != state_.syncStatus.end(); ++it) {
        if (*it == u"Offline") *it = QStringLiteral("Not synced");
      }
    }
    redraw();
  }));
}

QList<PlaylistRow*> Playlists::rows(const QString& category) const {
  return category == kLiked ? likedRows_ : ownRows_;
}

void Playlists::loadingFailed(const QString& step, const Error& error) {
  qCWarning(lcUi).noquote() << "playlists:" << step << "failed:" << error.message;
  showLoadFailure();
}

void Playlists::getAuth() {
  Database& database = DB::open();
  database.open(this, [this, &database](Status opened) {
    if (!opened.ok()) return loadingFailed(QStringLiteral("opening the store"), opened.error());
    database.get(QStringLiteral("urlname"), this, [this, &database](Result<Database::Value> name) {
      if (!name.ok()) return loadingFailed(QStringLiteral("reading urlname"), name.error());
      const QString urlname = name.value().value_or(QJsonValue()).toString();
      database.get(QStringLiteral("token"), this, [this, urlname](Result<Database::Value> token) {
        if (!token.ok()) return loadingFailed(QStringLiteral("reading token"), token.error());
        const QString tokenText = token.value().value_or(QJsonValue()).toString();
        api_methods::client().playlistsList(urlname, tokenText, this,
                                            [this](QJsonValue list) { dataStep(list); });
        // The screen that starts the session refreshes the format with it.
        if (DriveSession::instance().start(tokenText)) token_ = tokenText;
        sendNaming();
        // After the start, which begins the session afresh: the pause goes to it.
        SyncPauseControl::instance().load(connectivity::monitor());
        // Off needs no command: the service starts without a limit.
        if (const qint64 limit = desktop_settings::downloadLimit(); limit > 0)
          DriveSession::instance().setDownloadLimit(limit);
      });
    });
  });
}

namespace {

// The tooltip of a notice about the drive service's end: how it ended.
QString endDetail(const QString& how) {
  return QStringLiteral("The drive service ended: %1").arg(how);
}

}  // namespace

void Playlists::followDrive() {
  DriveSession& session = DriveSession::instance();
  connect(&session, &DriveSession::linesRead, this, &Playlists::handleLines);
  connect(&session, &DriveSession::stoppedUnexpectedly, this, &Playlists::driveStopped);
  // The format refresh goes with the session's first start, not with restarts.
  connect(&session, &DriveSession::started, this, [this, &session](bool firstStart) {
    if (firstStart && !token_.isEmpty()) drive_control::refreshFormat(token_, this);
    // The notice said a restart was under way; now it says what that means: files
    // a DJ program held open belonged to the old drive and read nothing more.
    if (!firstStart) {
      notices_->enqueue(QJsonObject{
          {QStringLiteral("message"),
           QStringLiteral("The drive restarted. Reload the tracks that were playing in your DJ "
                          "program.")},
          {QStringLiteral("detail"), endDetail(session.lastEnd())}});
    }
  });
}

void Playlists::handleLines(const QList<QJsonObject>& lines) {
  for (const QJsonObject& object : lines) {
    Status handled = object.contains(QStringLiteral("message")) ? processNotifyMessage(object)
                     : object.contains(QStringLiteral("disk"))
                         ? processDiskMessage(object)
                         : processProgressMessage(playlistData_.value_or(QJsonObject()), object);
    if (!handled.ok()) qCDebug(lcDrive).noquote() << "line dropped:" << handled.error().message;
  }
  redraw();
}

void Playlists::driveStopped(const QString& message, bool restarting) {
  // A notice of our own, with nothing to act on: it only says what happened.
  notices_->enqueue(
      QJsonObject{{QStringLiteral("message"), message},
                  {QStringLiteral("detail"), endDetail(DriveSession::instance().lastEnd())}});
  // The rows of kept playlists must not go on saying what the dead service said.
  for (auto it = state_.syncCounts.cbegin(); it != state_.syncCounts.cend(); ++it) {
    if (!SyncState::isKept(it.value())) continue;
    state_.syncStatus.insert(
        it.key(), restarting ? QStringLiteral("Starting") : QStringLiteral("Drive stopped"));
    state_.syncTips.remove(it.key());
    state_.syncIcons.insert(it.key(), restarting ? SyncIcon::Busy : SyncIcon::Idle);
  }
  redraw();
}

Status Playlists::processProgressMessage(const QJsonObject& playlistData, const QJsonObject& line) {
  if (!playlistData_) return failure(QStringLiteral("the playlist list has not loaded yet"));
  return sync_progress::processProgressMessage(playlistData, line, state_);
}

Status Playlists::processNotifyMessage(const QJsonObject& line) {
  if (!line.value(QStringLiteral("message")).isString()) {
    return failure(QStringLiteral("the notice has no message text"));
  }
  notices_->enqueue(line);
  return success();
}

Status Playlists::processDiskMessage(const QJsonObject& line) {
  if (!playlistData_) return failure(QStringLiteral("the playlist list has not loaded yet"));
  const Result<QString> text =
      sync_progress::diskNotice(*playlistData_, line.value(QStringLiteral("disk")).toObject());
  if (!text.ok()) return text.error();
  notices_->enqueue(QJsonObject{{QStringLiteral("message"), text.value()}});
  return success();
}

void Playlists::actOnNotice(const QJsonObject& notice) {
  const QString action = notice.value(QStringLiteral("action")).toString();
  if (action == u"close") {
    config::launchInBrowser(
        service_addresses::webPage(QStringLiteral("/profileedit/services/drive")), nullptr,
        [](Status opened) {
          if (!opened.ok()) qCDebug(lcUi).noquote() << opened.error().message;
        });
    restartAppRemoveData();
  } else if (action == u"relogin") {
    restartAppRemoveData();
  }
}

void Playlists::restartAppRemoveData() {
  if (loggingOut_) return;
  loggingOut_ = true;
  Database& database = DB::open();
  database.open(this, [this, &database](Status opened) {
    if (!opened.ok()) {
      loggingOut_ = false;
      qCWarning(lcUi).noquote() << "log-out: cannot open the store:" << opened.error().message;
      return;
    }
    database.deleteStore(this, [this](Status deleted) {
      if (!deleted.ok()) {
        loggingOut_ = false;
        qCWarning(lcUi).noquote() << "log-out: cannot empty the store:" << deleted.error().message;
        return;
      }
      // The store is empty now; whatever the service does, the session is over, so
      // the interface restarts even when there is no service to tell. The file goes
      // (deleted records may linger in its free pages), and the key that sealed the
      // token too: nothing of the session stays behind.
      DB::open().removeFile(QCoreApplication::instance(), [](Status removed) {
        if (!removed.ok()) {
          qCWarning(lcStore).noquote()
              << "log-out: store file not removed:" << removed.error().message;
        }
      });
      const Status told = DriveSession::instance().logOut();
      if (!told.ok()) qCWarning(lcDrive).noquote() << "log-out:" << told.error().message;
      DB::open().forgetTokenKey(QCoreApplication::instance(), [](Status forgotten) {
        if (!forgotten.ok()) {
          qCWarning(lcStore).noquote()
              << "log-out: token key not removed:" << forgotten.error().message;
        }
      });
      QObject::disconnect(config::subscription());
      RestartWidget::restartApp(this);
    });
  });
}

void Playlists::dataStep(const QJsonValue& list) {
  // The rows are made once for the screen's life; a later answer (a retry that
  // crossed a slow one) must not reset the sync state the service reported.
  if (playlistData_) return;
  Database& database = DB::open();
  database.get(
      QStringLiteral("avatar"), this, [this, list, &database](Result<Database::Value> avatar) {
        if (!avatar.ok()) return loadingFailed(QStringLiteral("reading avatar"), avatar.error());
        avatarUrl_ = avatar.value().value_or(QJsonValue()).toString();
        const Result<QJsonObject> gathered = api_parsers::gatherInfo(list);
        if (!gathered.ok())
          return loadingFailed(QStringLiteral("gathering the list"), gathered.error());
        database.get(QStringLiteral("playlistssync"), this,
                     [this, info = gathered.value()](Result<Database::Value> counts) {
                       // Stored counts only help the display; without them every row starts at "0".
                       if (!counts.ok())
                         qCDebug(lcUi).noquote() << "no stored counts:" << counts.error().message;
                       showList(info,
                                counts.ok() ? counts.value().value_or(QJsonValue()) : QJsonValue());
                     });
      });
}

void Playlists::showList(const QJsonObject& info, const QJsonValue& storedCounts) {
  if (playlistData_) return;
  playlistData_ = info;
  const QJsonObject stored = storedCounts.toObject();
  QHash<QString, QString> names;
  for (const QString& category : {kOwn, kLiked}) {
    for (const QJsonValue& summary : info.value(category).toArray()) {
      names.insert(summary.toObject().value(QStringLiteral("id")).toString(),
                   summary.toObject().value(QStringLiteral("name")).toVariant().toString());
    }
  }
  config::setPlaylistNames(names);
  const bool online = config::connectivityResult() != std::optional(Connectivity::None);
  // The service may have lost what it kept (a crash before its save, a storage folder
  // wiped): the picks stored here go to every start of it that does not show them.
  QMap<QString, int> held;
  for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
    const int count = it.value().isString() ? it.value().toString().toInt() : it.value().toInt();
    if (count > 0) held.insert(it.key(), count);
  }
  DriveSession::instance().holdPicks(held);
  for (const QString& category : {kOwn, kLiked}) {
    for (const QJsonValue& summary : info.value(category).toArray()) {
      const QString id = summary.toObject().value(QStringLiteral("id")).toString();
      state_.reset(id);
      const QJsonValue count = stored.value(id);
      if (count.isString() ? PlaylistRow::choices().contains(count.toString()) : count.isDouble()) {
        state_.syncCounts.insert(id, count);
        // Kept, but a service without network may report nothing: say so plainly
        // rather than "Not synced".
        if (!online && SyncState::isKept(count)) {
          state_.syncStatus.insert(id, QStringLiteral("Offline"));
        }
      }
    }
  }
  if (avatarUrl_.isEmpty()) {
    avatar_->setText(symbols::text(symbols::account));
    avatar_->setFont(symbols::font(32));
  } else if (online) {
    avatar_->load(avatarUrl_);
  } else {
    avatar_->showFallback();
  }
  buildRows();
  appBar_->show();
  views_->setCurrentIndex(kList);
  redraw();
  emit loaded();
}

void Playlists::showLoadFailure() {
  appBar_->show();
  if (avatar_->text().isEmpty() && !avatar_->showsPicture()) avatar_->showFallback();
  views_->setCurrentIndex(kFailed);
  emit loaded();
}

void Playlists::buildRows() {
  const bool online = config::connectivityResult() != std::optional(Connectivity::None);
  for (const QString& category : {kOwn, kLiked}) {
    QWidget* list = category == kOwn ? ownList_ : likedList_;
    QList<PlaylistRow*>& rows = category == kOwn ? ownRows_ : likedRows_;
    const QJsonArray summaries = playlistData_->value(category).toArray();
    auto* column = qobject_cast<QVBoxLayout*>(list->layout());
    for (int position = 0; position < summaries.size(); ++position) {
      auto* row = new PlaylistRow(summaries.at(position).toObject(), online, list);
      row->setObjectName(QStringLiteral("row_%1_%2").arg(category).arg(position));
      connect(row, &PlaylistRow::picked, this,
              [this, row](const QString& count) { pick(row->playlistId(), count); });
      column->insertWidget(column->count() - 1, row);
      rows << row;
    }
  }
}

void Playlists::redraw() {
  // Offline, a service that starts a playlist cannot get further: say so rather
  // than spin. The state itself is kept; the row follows the service again once
  // the network is back.
  const bool offline = connectivity::monitor().current() == Connectivity::None;
  // Paused, every kept playlist says so, whatever the service said last; the state is
  // kept, and the rows follow the service again with the resume.
  const QString paused = SyncPauseControl::instance().rowText();
  for (PlaylistRow* row : ownRows_ + likedRows_) {
    const QString id = row->playlistId();
    QString status = state_.syncStatus.value(id);
    SyncIcon icon = state_.syncIcons.value(id, SyncIcon::Idle);
    if (offline && status == u"Starting") {
      status = QStringLiteral("Offline");
      icon = SyncIcon::Idle;
    }
    if (!paused.isEmpty() && SyncState::isKept(state_.syncCounts.value(id))) {
      status = paused;
      icon = SyncIcon::Idle;
    }
    const auto total = state_.syncTotals.constFind(id);
    row->display(state_.syncCounts.value(id),
                 total == state_.syncTotals.cend() ? std::nullopt : std::optional(*total), status,
                 icon, state_.syncTips.value(id));
  }
  ++redraws_;
  emit redrawn();
}

void Playlists::pick(const QString& id, const QString& count) {
  state_.syncCounts.insert(id, count);
  if (count == u"0") {
    state_.syncTotals.remove(id);
    state_.syncTips.remove(id);
    state_.syncStatus.insert(id, QStringLiteral("Playlist removed"));
    state_.syncIcons.insert(id, SyncIcon::Idle);
  }
  const Status written = DriveSession::instance().pick(id, count.toInt());
  redraw();
  if (!written.ok()) {
    qCWarning(lcUi).noquote() << "command for" << id << "not sent:" << written.error().message;
    return;
  }
  savePlaylistsSyncInfo(state_.countsObject());
}

void Playlists::savePlaylistsSyncInfo(const QJsonObject& counts) {
  // Not waited for; the store applies it before anything issued later.
  DB::open().put(QStringLiteral("playlistssync"), counts, this, [](Status saved) {
    if (!saved.ok()) qCWarning(lcUi).noquote() << "counts not saved:" << saved.error().message;
  });
}

void Playlists::sendNaming() {
  DB::open().get(QStringLiteral("stablenames"), this, [](Result<Database::Value> stored) {
    if (!stored.ok()) {
      qCDebug(lcStore).noquote() << "naming not read:" << stored.error().message;
      return;
    }
    // Never chosen: the service keeps the numbered names it starts with.
    if (!stored.value()) return;
    DriveSession::instance().setStableNames(stored.value()->toBool());
  });
}

void Playlists::openOptions() {
  if (MyApp* app = MyApp::of(this)) app->push(new Options({avatarUrl_}));
}

void Playlists::confirmLogOut() {
  auto* dialog = new LogOutDialog(this);
  connect(dialog, &LogOutDialog::logOutConfirmed, this, &Playlists::restartAppRemoveData);
  dialog->open();
}
