/*
 * Builds the options screen from top to bottom. First comes a title bar with a back control, a
 * gear and the user's picture. Below it is a list area with the version row, the naming and
 * metered switches, the desktop options and the download limit, and the support button sits at the
 * bottom right. Both switches load their state without firing their own handlers and write every
 * user change through at once. resizeEvent fixes the list's height on every resize, and close pops
 * the screen from the nearest MyApp.
 */
#include "Options.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Colors.h"
#include "Logging.h"
#include "MyApp.h"
#include "ServiceAddresses.h"
#include "Symbols.h"
#include "TitleBar.h"
#include "app/StatusIcon.h"
#include "config.h"
#include "drive/DriveSession.h"
#include "drive/SyncPause.h"
#include "store/Database.h"
#include "widgets/DesktopOptions.h"
#include "widgets/DownloadLimitChoice.h"
#include "widgets/RemoteImage.h"

namespace {

// Labels here sit on the dark background, so each gets white text through its own palette.
QLabel* whiteLabel(const QString& text, const QString& name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  return label;
}

// The naming switch: its state is the stored choice, and a change is stored and sent
// to the drive service at once (and at every start of it, Playlists::sendNaming).
QCheckBox* keepNamesSwitch(QWidget* parent) {
  auto* keep = new QCheckBox(QStringLiteral("Keep file names when playlists change"), parent);
  keep->setObjectName(QStringLiteral("keepNames"));
  QPalette palette = keep->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  keep->setPalette(palette);
  // The stored value arrives later. Until then, and when the read fails, the switch stays
  // unchecked; a missing key also reads as false.
  DB::open().get(QStringLiteral("stablenames"), keep, [keep](Result<Database::Value> stored) {
    if (!stored.ok()) return;
    // Without the blocker, setting the stored value would fire toggled, which would write it
    // straight back and resend it to the drive service.
    const QSignalBlocker quiet(keep);
    keep->setChecked(stored.value().value_or(QJsonValue(false)).toBool());
  });
  QObject::connect(keep, &QCheckBox::toggled, keep, [keep](bool stable) {
    // A failed save is only logged. The switch keeps its new state and the drive service still
    // gets it, so a later start may read the old choice.
    DB::open().put(QStringLiteral("stablenames"), stable, keep, [](Status saved) {
      if (!saved.ok()) qCWarning(lcUi).noquote() << "naming not saved:" << saved.error().message;
    });
    DriveSession::instance().setStableNames(stable);
  });
  return keep;
}

// "Sync on metered connections": off, the sync pauses while the connection is metered.
// Its state is the stored choice; a change is stored and applied at once.
QCheckBox* meteredSwitch(QWidget* parent) {
  auto* allow = new QCheckBox(QStringLiteral("Sync on metered connections"), parent);
  allow->setObjectName(QStringLiteral("syncOnMetered"));
  QPalette palette = allow->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  allow->setPalette(palette);
  // Read at once from SyncPauseControl, unlike the naming switch's later store read.
  allow->setChecked(SyncPauseControl::instance().syncOnMetered());
  QObject::connect(&SyncPauseControl::instance(), &SyncPauseControl::changed, allow, [allow] {
    // Changes made elsewhere update the switch; the blocker keeps that update from calling
    // setSyncOnMetered again.
    const QSignalBlocker quiet(allow);
    allow->setChecked(SyncPauseControl::instance().syncOnMetered());
  });
  QObject::connect(allow, &QCheckBox::toggled, allow,
                   [](bool allowed) { SyncPauseControl::instance().setSyncOnMetered(allowed); });
  return allow;
}

}  // namespace

// Only the first element of settings is read. Extra ones are ignored, and an empty list leaves the
// picture unloaded.
Options::Options(const QStringList& settings, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("options"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, COLORS::colorBackground());
  setPalette(palette);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new TitleBar(TitleBar::Leading::Back, this);
  connect(bar, &TitleBar::backRequested, this, &Options::close);
  auto* gear = new QLabel(symbols::text(symbols::settings));
  gear->setObjectName(QStringLiteral("gear"));
  gear->setFont(symbols::font(24));
  QPalette gearPalette = gear->palette();
  gearPalette.setColor(QPalette::WindowText, COLORS::colorSelection());
  gear->setPalette(gearPalette);
  bar->addTrailing(gear);
  // Nothing shows in the picture's place when it cannot be loaded.
  picture_ = new RemoteImage(40, 0);
  picture_->setObjectName(QStringLiteral("picture"));
  picture_->setCursor(Qt::PointingHandCursor);
  // Clicking the picture pops this screen, as the back control does.
  connect(picture_, &RemoteImage::clicked, this, &Options::close);
  bar->addTrailing(picture_);
  // QStringList::value returns an empty string past the end, so an empty settings list skips the
  // load just as an empty address does.
  const QString address = settings.value(0);
  if (!address.isEmpty()) picture_->load(address);
  column->addWidget(bar);

  list_ = new QWidget(this);
  auto* list = list_;
  list->setObjectName(QStringLiteral("versionList"));
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  rows->addLayout(row);
  row->setContentsMargins(16, 12, 16, 12);
  auto* code = whiteLabel(symbols::text(symbols::codeTags), QStringLiteral("codeSymbol"), list);
  code->setFont(symbols::font(24));
  row->addWidget(code, 0, Qt::AlignTop);
  row->addWidget(whiteLabel(QStringLiteral("App Version: 0.4"), QStringLiteral("version"), list), 1,
                 Qt::AlignTop);
  // Lined up with the desktop options below it.
  auto* naming = new QHBoxLayout;
  naming->setContentsMargins(16, 0, 16, 0);
  naming->addWidget(keepNamesSwitch(list));
  rows->addLayout(naming);
  auto* metered = new QHBoxLayout;
  metered->setContentsMargins(16, 0, 16, 0);
  metered->addWidget(meteredSwitch(list));
  rows->addLayout(metered);
  // DesktopOptions receives true when StatusIcon reports that no status icon is available.
  rows->addWidget(new DesktopOptions(!StatusIcon::available(), list));
  rows->addWidget(new DownloadLimitChoice(list));
  rows->addStretch(1);
  column->addWidget(list);

  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(0, 0, 17, 20);
  bottom->addStretch(1);
  auto* support = new QPushButton(symbols::icon(symbols::supportAgent, Qt::white, 24),
                                  QStringLiteral("Contact Support"), this);
  support->setObjectName(QStringLiteral("contactSupport"));
  support->setFixedSize(250, 40);
  support->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; "
                                        "border: none; border-radius: 4px; }")
                             .arg(COLORS::colorTop().name()));
  // The handler captures nothing and passes no context object. A failed browser launch is only
  // logged at debug level, so the user sees nothing.
  connect(support, &QPushButton::clicked, this, [] {
    config::launchInBrowser(service_addresses::webPage(QStringLiteral("/support/add")), nullptr,
                            [](Status opened) {
                              if (!opened.ok()) qCDebug(lcUi).noquote() << opened.error().message;
                            });
  });
  bottom->addWidget(support, 0, Qt::AlignBottom);
  // The stretch between the list and the button row keeps the button at the bottom when the window
  // is taller than the content.
  column->addStretch(1);
  column->addLayout(bottom);
}

// Example: a resize to 601 px high gives 601 * 7 / 10 = 420 px, since integer arithmetic drops the
// remainder.
void Options::resizeEvent(QResizeEvent* event) {
  // The list area is 70 % of the screen's height, whatever the window's size.
  list_->setFixedHeight(event->size().height() * 7 / 10);
  QWidget::resizeEvent(event);
}

// This hides QWidget::close, which is not virtual. The connections above name Options::close, so
// they pop the top route instead of closing a window. Without a MyApp above, nothing happens.
void Options::close() {
  if (MyApp* app = MyApp::of(this)) app->pop();
}
