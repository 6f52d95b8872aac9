#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "Colors.h"
#include "LogOutDialog.h"
#include "MyApp.h"
#include "MyHomePage.h"
#include "Options.h"
#include "PlaylistRow.h"
#include "Playlists.h"
#include "RestartWidget.h"
#include "ScreensSupport.h"
#include "TitleBar.h"
#include "app/DesktopSettings.h"
#include "config.h"
#include "drive/DriveCommands.h"
#include "drive/DriveSession.h"
#include "network/Connectivity.h"
#include "widgets/Animations.h"
#include "widgets/DownloadLimitChoice.h"
#include "widgets/NoticeBar.h"
#include "widgets/RemoteImage.h"
#include "widgets/StatusIndicator.h"

using screens_support::FakeProcess;

namespace {

// The list as the service sends it: three own playlists (the last one by its id
// "0"), one liked one whose id needs escaping.
QJsonArray serviceList() {
  return QJsonArray{
      QJsonObject{{"id", "101"},
                  {"name", "Deep House"},
                  {"cover", "https://localhost:9/c.png"},
                  {"category", "own"},
                  {"count_track", "20"},
                  {"duration", "1200"}},
      QJsonObject{{"id", "102"}, {"name", "Sketches"}, {"cover", ""}, {"category", "own"}},
      QJsonObject{{"id", "0"},
                  {"name", "Always mine"},
                  {"cover", ""},
                  {"category", "liked"},
                  {"count_track", "3"},
                  {"duration", "180"}},
      QJsonObject{{"id", "a\"q"},
                  {"name", "Quoted"},
                  {"cover", ""},
                  {"category", "liked"},
                  {"count_track", "12"},
                  {"duration", "600"}},
  };
}

QJsonObject session() {
  return QJsonObject{{"token", "tok-1"}, {"urlname", "dj"}, {"playlists", serviceList()}};
}

QByteArray line(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray progress(const QString& playlist, int count, int done, int total) {
  return line({{"playlist", playlist},
               {"count", count},
               {"done", done},
               {"speed", 0},
               {"category", "own"},
               {"total", total}});
}

template <typename T>
T* named(QWidget* in, const QString& name) {
  return in ? in->findChild<T*>(name) : nullptr;
}

}  // namespace

class PlaylistsTest : public QObject {
  Q_OBJECT

 private:
  SettableConnectivityMonitor* monitor_ = nullptr;
  QPointer<FakeProcess> fake_;
  bool fakeStarts_ = true;
  int made_ = 0;  // drive services started
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  std::unique_ptr<RestartWidget> root_;

  MyApp* app() const { return qobject_cast<MyApp*>(root_->child()); }
  Playlists* screen() const { return root_->findChild<Playlists*>(); }

  // Starts the front end with session in the store and waits for the loaded list.
  Playlists* start(const QJsonObject& stored = session()) {
    if (!screens_support::storeValues(stored)) return nullptr;
    root_ = std::make_unique<RestartWidget>([] { return new MyApp; });
    root_->resize(1000, 700);
    root_->show();
    if (!QTest::qWaitFor([this] { return screen() && screen()->playlistData(); }, 10000)) {
      return nullptr;
    }
    return screen();
  }
  bool driveStarted() {
    return QTest::qWaitFor([this] { return config::process() && fake_; }, 10000);
  }
  PlaylistRow* row(const QString& category, int position) {
    return named<PlaylistRow>(screen(), QStringLiteral("row_%1_%2").arg(category).arg(position));
  }
  static QString status(PlaylistRow* row) { return row->status(); }
  static QString chosen(PlaylistRow* row) {
    return named<QComboBox>(row, "countSelector")->currentText();
  }
  static SyncIcon icon(PlaylistRow* row) {
    return named<StatusIndicator>(row, "indicator")->icon();
  }
  static void pick(PlaylistRow* row, const QString& count) {
    auto* selector = named<QComboBox>(row, "countSelector");
    const int index = selector->findText(count);
    selector->setCurrentIndex(index);
    emit selector->activated(index);  // what a pick in the open list sends
  }
  // Picks count in the row's open list with the mouse, as a person does.
  static bool pickInList(PlaylistRow* row, const QString& count) {
    auto* selector = named<QComboBox>(row, "countSelector");
    const int index = selector->findText(count);
    selector->showPopup();
    QAbstractItemView* list = selector->view();
    if (!QTest::qWaitFor([list] { return list->isVisible(); }, 5000)) return false;
    const QModelIndex item = list->model()->index(index, selector->modelColumn());
    const QPoint target(list->viewport()->width() / 2, list->visualRect(item).center().y());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, target);
    return QTest::qWaitFor([list] { return !list->isVisible(); }, 5000);
  }
  NoticeBar* notices() const { return named<NoticeBar>(screen(), "noticeBar"); }
  QString noticeText() const { return named<QLabel>(notices(), "noticeText")->text(); }
  QString noticeTip() const { return named<QLabel>(notices(), "noticeText")->toolTip(); }
  // Ends the running fake service as a crash would and waits for the next one.
  bool crashAndWaitForRestart() {
    QPointer<FakeProcess> before = fake_;
    const int madeBefore = made_;
    before->end(9, true);
    return QTest::qWaitFor(
        [&] { return made_ == madeBefore + 1 && config::process() == fake_.data(); }, 5000);
  }
  bool backOnSignIn() {
    return QTest::qWaitFor(
        [this] {
          auto* home = app() ? qobject_cast<MyHomePage*>(app()->home()) : nullptr;
          return home && home->settled() && !screen();
        },
        10000);
  }

 private Q_SLOTS:
  void initTestCase() {
    monitor_ = &connectivity::useSettableMonitor(Connectivity::None);
    drive_process::setFactory([this]() -> ChildProcess* {
      auto* made = new FakeProcess;
      made->inputOpen_ = fakeStarts_;
      fake_ = made;
      ++made_;
      return made;
    });
  }

  void init() {
    QVERIFY(screens_support::emptyStore());
    monitor_->setState(Connectivity::None);
    monitor_->setMetered(false);
    config::setProcess(nullptr);
    config::setLeadingStatus(config::LeadingStatus::Absent);
    fakeStarts_ = true;
    fake_ = nullptr;
    made_ = 0;
    // Pauses of a millisecond and a clock the test moves.
    DriveSession::setSupervision(
        {3, std::chrono::minutes(5), std::chrono::milliseconds(1), [this] { return now_; }});
  }

  void cleanup() { root_.reset(); }

  void rowsShowTheStoredListOffline() {
    Playlists* playlists = start();
    QVERIFY(playlists);
    QCOMPARE(playlists->rows("own").size(), 3);
    QCOMPARE(playlists->rows("liked").size(), 1);
    struct Expected {
      const char* name;
      const char* estimate;
    };
    const QList<Expected> own{{"Deep House", "Estimated: 0.0 Gb (20 tracks) - 20 minutes"},
                              {"Sketches", "No info"},
                              {"Always mine", "Estimated: 0.0 Gb (3 tracks) - 3 minutes"}};
    for (int i = 0; i < own.size(); ++i) {
      PlaylistRow* r = row("own", i);
      QVERIFY(r);
      QCOMPARE(r->name(), QString(own[i].name));
      QCOMPARE(r->estimate(), QString(own[i].estimate));
      QCOMPARE(status(r), QStringLiteral("Not synced"));
      QCOMPARE(chosen(r), QStringLiteral("0"));
      QCOMPARE(icon(r), SyncIcon::Idle);
      // Offline at loading: the crossed-out cloud instead of a cover.
      QVERIFY(named<RemoteImage>(r, "cover")->showsFallback());
      QCOMPARE(named<QComboBox>(r, "countSelector")->count(), 5);
      QVERIFY(named<QComboBox>(r, "countSelector")->isEnabled());
    }
    QCOMPARE(row("liked", 0)->name(), QStringLiteral("Quoted"));
    auto* tabs = named<QTabWidget>(playlists, "tabs");
    QCOMPARE(tabs->tabText(0), QStringLiteral("Own playlists"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Liked playlists"));
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(named<TitleBar>(playlists, "appBar")->isVisible());
    QCOMPARE(root_->minimumSize(), QSize(900, 600));
    // No stored picture address: a person symbol.
    auto* avatar = named<RemoteImage>(playlists, "avatar");
    QVERIFY(!avatar->showsPicture());
    QVERIFY(!avatar->text().isEmpty());
    screens_support::savePicture(root_.get(), QStringLiteral("playlists.png"));
    tabs->setCurrentIndex(1);
    screens_support::savePicture(root_.get(), QStringLiteral("playlists-liked.png"));
  }

  void driveStartsOnceWithTheToken() {
    QVERIFY(start());
    QVERIFY(driveStarted());
    // The token travels in the child's environment, not on its command line.
    QCOMPARE(fake_->environment_.value("ZORN_DRIVE_TOKEN"), QStringLiteral("tok-1"));
    QCOMPARE(fake_->arguments_, QStringList());
    QVERIFY(!qEnvironmentVariableIsSet("ZORN_DRIVE_TOKEN"));  // never in our own
    QVERIFY(fake_->program_.endsWith(QStringLiteral("zorn_drive")));
    QPointer<FakeProcess> first = fake_;
    // A second screen in the same run finds the service held and starts none.
    Playlists second;
    QVERIFY(QTest::qWaitFor([&] { return second.playlistData().has_value(); }, 10000));
    QCOMPARE(fake_.data(), first.data());
    QCOMPARE(config::process(), first.data());
  }

  void noListShowsRetryAndDropsEarlyLines() {
    QJsonObject stored = session();
    stored.remove("playlists");
    QVERIFY(screens_support::storeValues(stored));
    root_ = std::make_unique<RestartWidget>([] { return new MyApp; });
    root_->resize(1000, 700);
    root_->show();
    QVERIFY(QTest::qWaitFor([this] { return screen() != nullptr; }, 10000));
    Playlists* playlists = screen();
    auto* views = named<QStackedWidget>(playlists, "views");
    QTRY_COMPARE(views->currentWidget()->objectName(), QStringLiteral("loadFailedView"));
    QVERIFY(named<TitleBar>(playlists, "appBar")->isVisible());  // log-out stays reachable
    screens_support::savePicture(root_.get(), QStringLiteral("playlists-no-list.png"));
    QVERIFY(driveStarted());  // the start does not wait for the list
    fake_->print(progress("101", 4, 1, 20));
    QVERIFY(playlists->syncState().syncStatus.isEmpty());

    QVERIFY(screens_support::storeValues({{"playlists", serviceList()}}));
    named<QAbstractButton>(playlists, "retryButton")->click();
    QTRY_VERIFY(playlists->playlistData().has_value());
    QCOMPARE(status(row("own", 0)), QStringLiteral("Not synced"));
    QCOMPARE(views->currentWidget(), named<QTabWidget>(playlists, "tabs"));
  }

  void loadingShowsLogoOverChasingDots() {
    Playlists loading;  // before the event loop runs again, nothing has loaded
    loading.resize(900, 600);
    auto* views = named<QStackedWidget>(&loading, "views");
    QCOMPARE(views->currentWidget()->objectName(), QStringLiteral("loadingView"));
    QVERIFY(named<QLabel>(views->currentWidget(), "loadingLogo"));
    auto* dots = named<ChasingDots>(views->currentWidget(), "chasingDots");
    QVERIFY(dots);
    QCOMPARE(dots->size(), QSize(50, 50));
    QCOMPARE(dots->period(), std::chrono::milliseconds(2000));
    QCOMPARE(dots->color().rgba(), 0xFFE81943u);
    QVERIFY(named<TitleBar>(&loading, "appBar")->isHidden());
    // The dots move: two phases draw differently.
    dots->holdPhase(0.1);
    const QImage early = dots->grab().toImage();
    dots->holdPhase(0.6);
    QVERIFY(dots->grab().toImage() != early);
    screens_support::savePicture(&loading, QStringLiteral("playlists-loading.png"));
  }

  void picksWriteCommandsAndSaveEveryCount_data() {
    QTest::addColumn<QString>("category");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("20 on own") << "own" << 0 << "20"
                               << QByteArray("{\"download\":\"101\",\"count\":20}\n");
    QTest::newRow("100 on id 0") << "own" << 2 << "100"
                                 << QByteArray("{\"download\":\"0\",\"count\":100}\n");
    QTest::newRow("0 on own") << "own" << 1 << "0" << QByteArray("{\"remove\":\"102\"}\n");
    QTest::newRow("0 on liked, quoted id")
        << "liked" << 0 << "0" << QByteArray("{\"remove\":\"a\\\"q\"}\n");
    QTest::newRow("10 on liked") << "liked" << 0 << "10"
                                 << QByteArray("{\"download\":\"a\\\"q\",\"count\":10}\n");
  }
  void picksWriteCommandsAndSaveEveryCount() {
    QFETCH(QString, category);
    QFETCH(int, position);
    QFETCH(QString, count);
    QFETCH(QByteArray, command);
    Playlists* playlists = start();
    QVERIFY(playlists);
    QVERIFY(driveStarted());
    fake_->print(progress("101", 4, 1, 20));  // the first row is busy at 25 %
    QCOMPARE(status(row("own", 0)), QStringLiteral("25%"));

    PlaylistRow* picked = row(category, position);
    const QString before = status(picked);
    pick(picked, count);
    QCOMPARE(fake_->written_, command);
    QVERIFY(QJsonDocument::fromJson(command).isObject());
    QCOMPARE(chosen(picked), count);
    if (count == u"0") {
      QCOMPARE(status(picked), QStringLiteral("Playlist removed"));
      QCOMPARE(icon(picked), SyncIcon::Idle);
    } else {
      QCOMPARE(status(picked), before);  // the service reports the change
    }
    // The other rows keep what they showed.
    for (PlaylistRow* other : playlists->rows("own") + playlists->rows("liked")) {
      if (other == picked) continue;
      QCOMPARE(status(other),
               other == row("own", 0) ? QStringLiteral("25%") : QStringLiteral("Not synced"));
    }
    // The whole map is saved, untouched playlists with their "0".
    // 101 was never picked: the service keeps it, so it shows the choice that
    // holds its 20 tracks.
    QJsonObject expected{{"101", "20"}, {"102", "0"}, {"0", "0"}, {"a\"q", "0"}};
    expected.insert(picked->playlistId(), count);
    QTRY_COMPARE(screens_support::storedValue("playlistssync"), QJsonValue(expected));
  }

  void pickingTheSameCountSendsAgain() {
    QVERIFY(start());
    QVERIFY(driveStarted());
    pick(row("own", 0), "20");
    pick(row("own", 0), "20");
    QCOMPARE(fake_->written_, QByteArray("{\"download\":\"101\",\"count\":20}\n"
                                         "{\"download\":\"101\",\"count\":20}\n"));
  }

  void pickWithoutServiceStaysInMemory() {
    fakeStarts_ = false;
    QVERIFY(start());
    QTest::qWait(50);  // the failed start has been answered
    QVERIFY(!config::process());
    pick(row("own", 1), "0");
    QCOMPARE(status(row("own", 1)), QStringLiteral("Playlist removed"));
    QCOMPARE(chosen(row("own", 1)), QStringLiteral("0"));
    pick(row("own", 0), "50");
    QCOMPARE(chosen(row("own", 0)), QStringLiteral("50"));
    QTest::qWait(100);
    QCOMPARE(screens_support::storedValue("playlistssync"), QJsonValue(QJsonValue::Undefined));
  }

  void storedCountsShowUntilTheServiceReports() {
    QJsonObject stored = session();
    stored.insert("playlistssync", QJsonObject{{"101", "50"}, {"a\"q", 12}, {"102", "7"}});
    QVERIFY(start(stored));
    QCOMPARE(chosen(row("own", 0)), QStringLiteral("50"));
    // Loaded offline (the list came from the store) and kept: the plain offline state.
    QCOMPARE(status(row("own", 0)), QStringLiteral("Offline"));
    QCOMPARE(chosen(row("liked", 0)), QStringLiteral("20"));  // 12 tracks: the next choice up
    QCOMPARE(chosen(row("own", 1)), QStringLiteral("0"));     // not a choice: ignored
    QCOMPARE(status(row("own", 1)), QStringLiteral("Not synced"));
  }

  // A row draws its name in the label colour above its estimate in the dimmed one,
  // between the cover and the status, and draws each new status.
  void rowDrawsItsNameEstimateAndStatus() {
    QWidget page;  // the dark page the rows sit on
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, COLORS::colorBackground());
    page.setPalette(palette);
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* r = new PlaylistRow(QJsonObject{{"id", "7"},
                                          {"name", "MMMMMMMM"},
                                          {"cover", ""},
                                          {"tracks", "20"},
                                          {"duration", 20},
                                          {"size", "1"}},
                              false, &page);
    column->addWidget(r);
    page.resize(700, r->sizeHint().height());
    const QImage image = page.grab().toImage();
    // The text column: right of the cover (margin, 50 pixels, spacing), left of the status.
    int whiteAbove = 0, whiteBelow = 0, dimmedBelow = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 70; x < 300; ++x) {
        const QColor pixel = image.pixelColor(x, y);
        const bool above = y < image.height() / 2;
        if (pixel == Qt::white) ++(above ? whiteAbove : whiteBelow);
        const bool grey = pixel.red() == pixel.green() && pixel.green() == pixel.blue();
        if (!above && grey && pixel.red() >= 0x90 && pixel.red() <= 0xC0) ++dimmedBelow;
      }
    }
    QVERIFY(whiteAbove > 0);
    QCOMPARE(whiteBelow, 0);
    QVERIFY(dimmedBelow > 0);

    // A new status is drawn in the label colour, and nothing else changes with it.
    r->display(QJsonValue("0"), std::nullopt, QStringLiteral("MMMM"), SyncIcon::Idle);
    QCOMPARE(r->status(), QStringLiteral("MMMM"));
    QApplication::sendPostedEvents();  // the row lays out the longer text
    const QImage shown = page.grab().toImage();
    int changed = 0, whiteChanged = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (shown.pixel(x, y) == image.pixel(x, y)) continue;
        ++changed;
        if (shown.pixelColor(x, y) == Qt::white) ++whiteChanged;
      }
    }
    QVERIFY(whiteChanged > 0);
    QVERIFY(changed < image.width() * image.height() / 10);
  }

  void serviceCountsThatAreNoChoiceShowTheTracks() {
    QVERIFY(start());
    QVERIFY(driveStarted());
    monitor_->setState(Connectivity::Some);  // the list came from the store; "Starting" is online
    fake_->print(progress("a\"q", 12, 12, 12));
    PlaylistRow* r = row("liked", 0);
    QCOMPARE(status(r), QStringLiteral("Synced"));
    QCOMPARE(icon(r), SyncIcon::Done);
    QCOMPARE(chosen(r), QStringLiteral("20"));
    QCOMPARE(named<QLabel>(r, "tracksNote")->text(), QStringLiteral("12 tracks"));
    QVERIFY(!named<QLabel>(r, "tracksNote")->isHidden());  // on the tab not shown
    fake_->print(progress("a\"q", 0, 0, 20));
    QCOMPARE(status(r), QStringLiteral("Starting"));
    QCOMPARE(chosen(r), QStringLiteral("20"));
    QVERIFY(named<QLabel>(r, "tracksNote")->isHidden());
    screens_support::savePicture(root_.get(), QStringLiteral("playlists-syncing.png"));
  }

  // A row's indicator draws the hourglass and the check in their colours, and makes
  // its wave the first time it is busy (most rows of a long list never are); later
  // it shows and hides that same wave.
  void indicatorShowsEachIconInItsColour() {
    StatusIndicator indicator;
    auto shows = [&indicator](QRgb colour) {
      const QImage image = indicator.grab().toImage();
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          if (image.pixel(x, y) == colour) return true;
        }
      }
      return false;
    };
    const QRgb hourglass = 0xFFFFF59D, check = 0xFF4CAF50, wave = 0xFFFFEB3B;
    QCOMPARE(indicator.icon(), SyncIcon::Idle);
    QVERIFY(!indicator.wave());
    QVERIFY(shows(hourglass));
    QVERIFY(!shows(check));

    indicator.setIcon(SyncIcon::Busy);
    WaveBars* bars = indicator.wave();
    QVERIFY(bars);
    QVERIFY(!bars->isHidden());
    bars->holdPhase(0.3);
    QVERIFY(shows(wave));
    QVERIFY(!shows(hourglass));

    indicator.setIcon(SyncIcon::Done);
    QVERIFY(bars->isHidden());
    QVERIFY(shows(check));
    QVERIFY(!shows(wave));

    indicator.setIcon(SyncIcon::Busy);
    QCOMPARE(indicator.wave(), bars);
    QVERIFY(!bars->isHidden());
    QCOMPARE(indicator.findChildren<WaveBars*>().size(), 1);
    QVERIFY(!shows(check));

    indicator.setIcon(SyncIcon::Idle);
    QVERIFY(bars->isHidden());
    QVERIFY(shows(hourglass));
  }

  void chunksAreSplitIntoLinesWithOneRedrawEach() {
    Playlists* playlists = start();
    QVERIFY(playlists);
    QVERIFY(driveStarted());
    monitor_->setState(Connectivity::Some);  // the list came from the store; "Starting" is online
    QSignalSpy redrawn(playlists, &Playlists::redrawn);
    // Two lines in one chunk: both applied, in order, one redraw.
    fake_->print(progress("101", 4, 1, 20) + progress("101", 4, 3, 20) + progress("102", 3, 3, 3));
    QCOMPARE(redrawn.count(), 1);
    QCOMPARE(status(row("own", 0)), QStringLiteral("75%"));
    QCOMPARE(icon(row("own", 0)), SyncIcon::Busy);
    WaveBars* wave = named<StatusIndicator>(row("own", 0), "indicator")->wave();
    QVERIFY(wave);
    QVERIFY(!wave->isHidden());
    QCOMPARE(wave->period(), std::chrono::milliseconds(1200));
    QCOMPARE(wave->height(), 30);
    QCOMPARE(wave->color().rgba(), 0xFFFFEB3Bu);
    QCOMPARE(status(row("own", 1)), QStringLiteral("Synced"));
    QCOMPARE(icon(row("own", 1)), SyncIcon::Done);  // the check, not the wave
    QVERIFY(!named<StatusIndicator>(row("own", 1), "indicator")->wave());

    // A transfer that broke waits for its retry: the row says so under its percentage,
    // and stops saying it with the next line without the field.
    fake_->print(line({{"playlist", "101"},
                       {"count", 4},
                       {"done", 3},
                       {"speed", 0},
                       {"category", "own"},
                       {"total", 20},
                       {"retrying", 1}}));
    QCOMPARE(status(row("own", 0)), QStringLiteral("75%\nRetrying…"));
    QCOMPARE(icon(row("own", 0)), SyncIcon::Busy);
    fake_->print(progress("101", 4, 3, 20));
    QCOMPARE(status(row("own", 0)), QStringLiteral("75%"));

    // A run that ends with a track it could not bring names it, beside the count.
    fake_->print(line(
        {{"playlist", "101"},
         {"count", 4},
         {"done", 3},
         {"speed", 0},
         {"category", "own"},
         {"total", 20},
         {"missing", QJsonArray{QJsonObject{{"track", "002. A - B.mp3"}, {"why", "refused"}}}}}));
    QCOMPARE(status(row("own", 0)), QStringLiteral("3 of 4 · 1 missing"));
    QCOMPARE(icon(row("own", 0)), SyncIcon::Idle);
    QCOMPARE(row("own", 0)->statusToolTip(),
             QStringLiteral("Missing tracks:\n002. A - B.mp3: refused by the service"));
    screens_support::savePicture(root_.get(), QStringLiteral("playlists-missing-tracks.png"));
    fake_->print(progress("101", 4, 3, 20));
    QCOMPARE(status(row("own", 0)), QStringLiteral("75%"));
    QVERIFY(row("own", 0)->statusToolTip().isEmpty());

    // No room on the disk for some tracks: a notice of ours, closed by the user.
    fake_->print(line({{"disk", QJsonObject{{"playlist", "101"},
                                            {"tracks", 2},
                                            {"needed", 2549000000.0},
                                            {"free", 1200000000.0}}}}));
    QVERIFY(notices()->isVisible());
    QCOMPARE(noticeText(), QStringLiteral("Not enough disk space for 2 tracks of Deep House "
                                          "(2.5 GB needed, 1.2 GB free)"));
    QVERIFY(!named<QAbstractButton>(notices(), "noticeProcess")->isVisible());
    QCOMPARE(status(row("own", 0)), QStringLiteral("75%"));  // not a progress line
    screens_support::savePicture(root_.get(), QStringLiteral("playlists-disk-notice.png"));
    named<QAbstractButton>(notices(), "noticeClose")->click();
    QVERIFY(!notices()->isVisible());

    // A line cut in two waits for its end.
    const QByteArray split = progress("0", 0, 0, 20);
    fake_->print(split.left(10));
    QCOMPARE(status(row("own", 2)), QStringLiteral("Not synced"));
    fake_->print(split.mid(10));
    QCOMPARE(status(row("own", 2)), QStringLiteral("Starting"));
    QCOMPARE(playlists->syncState().syncTotals.value("0"), 20);
    QCOMPARE(playlists->syncState().syncCounts.value("0"), QJsonValue("20"));

    // Whatever cannot be used is dropped alone; the rest of the chunk still counts.
    fake_->print("not json\n\n[1,2]\n" + progress("999", 4, 1, 4) +
                 line({{"playlist", "101"}, {"count", "4"}, {"done", 4}, {"total", 4}}) +
                 progress("101", 0, 0, 0));
    QCOMPARE(status(row("own", 0)), QStringLiteral("Removed"));
    QCOMPARE(chosen(row("own", 0)), QStringLiteral("0"));
    QCOMPARE(playlists->syncState().syncStatus.size(), 4);  // nothing for 999

    // Standard error is read and dropped.
    fake_->printError("some warning\n");
    QCOMPARE(status(row("own", 0)), QStringLiteral("Removed"));
  }

  void malformedOutputEndsTheReading() {
    QVERIFY(start());
    QVERIFY(driveStarted());
    fake_->print("{\"playlist\":\"101\",\"count\":4,\"done\":\"\xff\"}\n" +
                 progress("102", 4, 1, 4));
    fake_->print(progress("101", 3, 3, 3));
    QCOMPARE(status(row("own", 0)), QStringLiteral("Not synced"));
    QCOMPARE(status(row("own", 1)), QStringLiteral("Not synced"));
  }

  void noticesActOnTheirAction_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("opensDrivePage");
    QTest::addColumn<bool>("logsOut");
    QTest::newRow("close") << "close" << true << true;
    QTest::newRow("relogin") << "relogin" << false << true;
    QTest::newRow("other") << "later" << false << false;
  }
  void noticesActOnTheirAction() {
    QFETCH(QString, action);
    QFETCH(bool, opensDrivePage);
    QFETCH(bool, logsOut);
    screens_support::UrlCatcher browser;
    Playlists* playlists = start();
    QVERIFY(playlists);
    QVERIFY(driveStarted());
    QPointer<FakeProcess> drive = fake_;
    drive->print(line({{"message", "Your Zornet Drive is outdated"}, {"action", action}}));
    auto* bar = named<NoticeBar>(playlists, "noticeBar");
    QVERIFY(bar->isVisible());
    auto* text = named<QLabel>(bar, "noticeText");
    QCOMPARE(text->text(), QStringLiteral("Your Zornet Drive is outdated"));
    QCOMPARE(text->font().pointSize(), 26);
    QCOMPARE(bar->palette().color(QPalette::Window).rgba(), 0xFFFFEB3Bu);
    QCOMPARE(bar->showTimer().interval(), 86400000);
    auto* process = named<QAbstractButton>(bar, "noticeProcess");
    QCOMPARE(process->text(), QStringLiteral("PROCESS"));
    screens_support::savePicture(root_.get(), QStringLiteral("playlists-notice.png"));

    process->click();
    if (logsOut) {
      QVERIFY(backOnSignIn());
      QVERIFY(drive->written_.endsWith(drive_commands::removeAll()));
      QCOMPARE(screens_support::storedValue("token"), QJsonValue(QJsonValue::Undefined));
      QVERIFY(!config::process());
    } else {
      QTest::qWait(100);
      QVERIFY(!bar->isVisible());
      QVERIFY(screen());
      QVERIFY(drive->written_.isEmpty());
      QCOMPARE(screens_support::storedValue("token"), QJsonValue("tok-1"));
    }
    QTRY_COMPARE(browser.opened_.size(), opensDrivePage ? 1 : 0);
    if (opensDrivePage) {
      QVERIFY(browser.opened_.first().toString().endsWith("/profileedit/services/drive"));
    }
  }

  void noticesWaitTheirTurn() {
    Playlists* playlists = start();
    QVERIFY(playlists);
    QVERIFY(driveStarted());
    fake_->print(line({{"message", "first"}, {"action", "x"}}) +
                 line({{"message", "second"}, {"action", "y"}}));
    auto* bar = named<NoticeBar>(playlists, "noticeBar");
    QCOMPARE(named<QLabel>(bar, "noticeText")->text(), QStringLiteral("first"));
    QCOMPARE(bar->waiting(), 1);
    named<QAbstractButton>(bar, "noticeProcess")->click();
    QCOMPARE(named<QLabel>(bar, "noticeText")->text(), QStringLiteral("second"));
    // Tapping the text acts but leaves the notice shown.
    QTest::mouseClick(bar, Qt::LeftButton, {},
                      named<QLabel>(bar, "noticeText")->geometry().center());
    QVERIFY(bar->isVisible());
    named<QAbstractButton>(bar, "noticeProcess")->click();
    QVERIFY(!bar->isVisible());
  }

  void logOutAsksThenRemovesEverything() {
    Playlists* playlists = start();
    QVERIFY(playlists);
    QVERIFY(driveStarted());
    QPointer<FakeProcess> drive = fake_;
    pick(row("own", 0), "20");
    QTRY_VERIFY(screens_support::storedValue("playlistssync").isObject());
    drive->written_.clear();

    named<QAbstractButton>(playlists, "logOutButton")->click();
    QPointer<LogOutDialog> dialog = playlists->findChild<LogOutDialog*>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Log out alert"));
    QCOMPARE(named<QLabel>(dialog, "logOutText")->text(),
             QStringLiteral("Attention: All synced playlists will be removed. Continue?"));
    screens_support::savePicture(dialog, QStringLiteral("logout-dialog.png"));
    named<QAbstractButton>(dialog, "logOutCancel")->click();
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(drive->written_.isEmpty());
    QCOMPARE(screens_support::storedValue("token"), QJsonValue("tok-1"));

    named<QAbstractButton>(playlists, "logOutButton")->click();
    dialog = playlists->findChild<LogOutDialog*>();
    QVERIFY(dialog);
    named<QAbstractButton>(dialog, "logOutConfirm")->click();
    QVERIFY(backOnSignIn());
    QCOMPARE(drive->written_, QByteArray("{\"remove_all\": \"exit\"}\n"));
    for (const char* key : {"token", "urlname", "playlists", "playlistssync"}) {
      QCOMPARE(screens_support::storedValue(key), QJsonValue(QJsonValue::Undefined));
    }
    QVERIFY(!config::process());
    // The fresh sign-in screen shows a page of its own, not the playlists.
    auto* home = qobject_cast<MyHomePage*>(app()->home());
    QCOMPARE(home->pages()->currentWidget()->objectName(), QStringLiteral("offlinePage"));
  }

  void logOutWithoutServiceStillSignsOut() {
    fakeStarts_ = false;
    QVERIFY(start());
    QTest::qWait(50);
    screen()->restartAppRemoveData();
    QVERIFY(backOnSignIn());
    QCOMPARE(screens_support::storedValue("token"), QJsonValue(QJsonValue::Undefined));
  }

  void connectivityLabelFollowsTheNetwork() {
    Playlists* playlists = start();
    QVERIFY(playlists);
    auto* label = named<QLabel>(named<TitleBar>(playlists, "appBar"), "offlineModeLabel");
    monitor_->setState(Connectivity::Some);
    QCOMPARE(config::leadingStatus(), config::LeadingStatus::Empty);
    QVERIFY(!label->isVisible());
    monitor_->setState(Connectivity::None);
    QCOMPARE(config::leadingStatus(), config::LeadingStatus::OfflineLabel);
    QVERIFY(label->isVisible());
  }

  void optionsOpenAndReturnToTheSameState() {
    Playlists* playlists = start();
    QVERIFY(playlists);
    QVERIFY(driveStarted());
    fake_->print(progress("101", 3, 3, 3));
    named<QAbstractButton>(playlists, "settingsButton")->click();
    auto* options = qobject_cast<Options*>(app()->currentRoute());
    QVERIFY(options);
    QTest::mouseClick(named<RemoteImage>(options, "picture"), Qt::LeftButton);
    QCOMPARE(app()->currentRoute(), app()->home());
    QCOMPARE(screen(), playlists);
    QCOMPARE(status(row("own", 0)), QStringLiteral("Synced"));
  }

  // Scrolling over the selector column scrolls the list; only a pick in the open
  // list changes a count.
  void wheelAndKeysOverAClosedSelectorChangeNothing() {
    QJsonArray many;
    for (int i = 0; i < 30; ++i) {
      many.append(QJsonObject{{"id", QString::number(500 + i)},
                              {"name", QStringLiteral("List %1").arg(i)},
                              {"category", "own"},
                              {"count_track", "10"},
                              {"duration", "600"}});
    }
    QJsonObject stored = session();
    stored.insert("playlists", many);
    Playlists* playlists = start(stored);
    QVERIFY(playlists);
    QVERIFY(driveStarted());
    PlaylistRow* first = row("own", 0);
    QVERIFY(pickInList(first, "20"));
    QCOMPARE(fake_->written_, QByteArray("{\"download\":\"500\",\"count\":20}\n"));
    QTRY_VERIFY(screens_support::storedValue("playlistssync").isObject());
    const QJsonValue storedBefore = screens_support::storedValue("playlistssync");
    fake_->written_.clear();

    auto* selector = named<QComboBox>(first, "countSelector");
    QScrollBar* scroll = named<QScrollArea>(playlists, "ownListScroll")->verticalScrollBar();
    QVERIFY(scroll->maximum() > 0);
    QCOMPARE(scroll->value(), 0);
    for (int notch = 0; notch < 6; ++notch) {
      const QPointF at = QPointF(selector->rect().center());
      const QPoint delta(0, notch < 3 ? -120 : 120);
      QWheelEvent wheel(at, selector->mapToGlobal(at), QPoint(), delta, Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      // As from the window system (sendEvent would clear the mark): only such
      // events travel on to the parents.
      QSpontaneKeyEvent::setSpontaneous(&wheel);
      qApp->notify(selector, &wheel);
      if (notch == 2) QVERIFY(scroll->value() > 0);  // the list moved, not the count
    }
    selector->setFocus();
    for (int key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End,
                    Qt::Key_1, Qt::Key_5, Qt::Key_0}) {
      QTest::keyClick(selector, Qt::Key(key));
    }
    QTest::qWait(50);
    QCOMPARE(selector->currentText(), QStringLiteral("20"));
    QCOMPARE(fake_->written_, QByteArray());
    QCOMPARE(screens_support::storedValue("playlistssync"), storedBefore);
    QCOMPARE(playlists->syncState().syncCounts.value("500"), QJsonValue("20"));
    // A deliberate pick still works.
    QVERIFY(pickInList(first, "0"));
    QCOMPARE(fake_->written_, QByteArray("{\"remove\":\"500\"}\n"));
  }

  // Back leaves the options screen and nothing else: never the playlists screen.
  void backLeavesOnlyTheOptionsScreen() {
    Playlists* playlists = start();
    QVERIFY(playlists);
    auto* back = app()->findChild<QAction*>("backAction");
    QVERIFY(back);
    QVERIFY(back->shortcuts().contains(QKeySequence(Qt::ALT | Qt::Key_Left)));
    QVERIFY(back->shortcuts().contains(QKeySequence(Qt::Key_Back)));
    back->trigger();
    QCOMPARE(app()->routeCount(), 1);
    QCOMPARE(screen(), playlists);
    named<QAbstractButton>(playlists, "settingsButton")->click();
    QVERIFY(qobject_cast<Options*>(app()->currentRoute()));
    back->trigger();
    QCOMPARE(app()->currentRoute(), app()->home());
    QCOMPARE(screen(), playlists);
  }

  // Every notice can be closed; closing does not act on it.
  void noticesCloseWithoutActing_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("close") << "close";
    QTest::newRow("relogin") << "relogin";
  }
  void noticesCloseWithoutActing() {
    QFETCH(QString, action);
    screens_support::UrlCatcher browser;
    Playlists* playlists = start();
    QVERIFY(playlists);
    QVERIFY(driveStarted());
    fake_->print(line({{"message", "Session expired, please login again"}, {"action", action}}));
    QVERIFY(notices()->isVisible());
    auto* close = named<QAbstractButton>(notices(), "noticeClose");
    QVERIFY(close);
    QVERIFY(close->isVisible());
    close->click();
    QVERIFY(!notices()->isVisible());
    QTest::qWait(100);
    QCOMPARE(screen(), playlists);  // no log-out
    QVERIFY(fake_->written_.isEmpty());
    QCOMPARE(screens_support::storedValue("token"), QJsonValue("tok-1"));
    QVERIFY(browser.opened_.isEmpty());
  }

  // The selector keeps the user's pick; the service's total is the track note.
  void pickStaysWhenTheServiceHoldsFewerTracks() {
    Playlists* playlists = start();
    QVERIFY(playlists);
    QVERIFY(driveStarted());
    PlaylistRow* r = row("liked", 0);  // 12 tracks
    pick(r, "50");
    fake_->print(progress("a\"q", 0, 0, 12));
    fake_->print(progress("a\"q", 12, 5, 12));
    fake_->print(progress("a\"q", 12, 12, 12));
    QCOMPARE(status(r), QStringLiteral("Synced"));
    QCOMPARE(chosen(r), QStringLiteral("50"));
    auto* note = named<QLabel>(r, "tracksNote");
    QVERIFY(!note->isHidden());
    QCOMPARE(note->text(), QStringLiteral("12 tracks"));
    QCOMPARE(playlists->syncState().syncCounts.value("a\"q"), QJsonValue("50"));
    QTRY_COMPARE(screens_support::storedValue("playlistssync").toObject().value("a\"q"),
                 QJsonValue("50"));
    named<QTabWidget>(playlists, "tabs")->setCurrentIndex(1);
    screens_support::savePicture(root_.get(), QStringLiteral("playlists-fewer-tracks.png"));
    // Picking 0 drops the note with the playlist.
    pick(r, "0");
    QVERIFY(note->isHidden());
  }

  // An element with odd fields shows "No info"; the rest of the list shows.
  void oddElementShowsNoInfo() {
    QJsonArray list = serviceList();
    list.append(QJsonObject{{"id", "103"},
                            {"name", "Numbers"},
                            {"category", "own"},
                            {"count_track", 12},
                            {"duration", "600"}});
    QJsonObject stored = session();
    stored.insert("playlists", list);
    Playlists* playlists = start(stored);
    QVERIFY(playlists);
    QCOMPARE(playlists->rows("own").size(), 4);
    QCOMPARE(row("own", 3)->estimate(), QStringLiteral("No info"));
    QCOMPARE(row("own", 0)->estimate(),
             QStringLiteral("Estimated: 0.0 Gb (20 tracks) - 20 minutes"));
  }

  // Offline at start: the label at once, and a kept playlist the service cannot
  // get further with says so instead of spinning.
  void offlineStartShowsTheLabelAndNoEndlessSpinner() {
    QCOMPARE(monitor_->current(), Connectivity::None);
    QJsonObject stored = session();
    stored.insert("playlistssync", QJsonObject{{"102", "10"}});
    Playlists* playlists = start(stored);
    QVERIFY(playlists);
    // A kept playlist the service may say nothing about offline.
    QCOMPARE(status(row("own", 1)), QStringLiteral("Offline"));
    QCOMPARE(icon(row("own", 1)), SyncIcon::Idle);
    QCOMPARE(status(row("own", 2)), QStringLiteral("Not synced"));
    QCOMPARE(config::leadingStatus(), config::LeadingStatus::OfflineLabel);
    QVERIFY(named<QLabel>(named<TitleBar>(playlists, "appBar"), "offlineModeLabel")->isVisible());
    QVERIFY(driveStarted());
    fake_->print(progress("101", 0, 0, 20));  // the service's opening line for a kept playlist
    QCOMPARE(status(row("own", 0)), QStringLiteral("Offline"));
    QCOMPARE(icon(row("own", 0)), SyncIcon::Idle);
    screens_support::savePicture(root_.get(), QStringLiteral("playlists-offline.png"));
    monitor_->setState(Connectivity::Some);
    QCOMPARE(status(row("own", 0)), QStringLiteral("Starting"));
    QCOMPARE(icon(row("own", 0)), SyncIcon::Busy);
    QCOMPARE(status(row("own", 1)), QStringLiteral("Not synced"));
    fake_->print(progress("101", 3, 3, 3));
    monitor_->setState(Connectivity::None);
    QCOMPARE(status(row("own", 0)), QStringLiteral("Synced"));  // what it holds, it holds
  }

  // The service ends unexpectedly: a notice, "Starting" on kept rows, a new
  // service, and every pick of the session reaches it.
  void unexpectedEndRestartsTheService() {
    Playlists* playlists = start();
    QVERIFY(playlists);
    QVERIFY(driveStarted());
    monitor_->setState(Connectivity::Some);
    QPointer<FakeProcess> first = fake_;
    pick(row("own", 0), "20");
    fake_->print(progress("101", 3, 3, 3));
    QCOMPARE(status(row("own", 0)), QStringLiteral("Synced"));

    first->end(9, true);
    QVERIFY(notices()->isVisible());
    QCOMPARE(noticeText(),
             QStringLiteral("The drive stopped unexpectedly. It is being restarted."));
    QCOMPARE(noticeTip(), QStringLiteral("The drive service ended: killed by signal 9"));
    QVERIFY(!named<QAbstractButton>(notices(), "noticeProcess")->isVisible());
    QCOMPARE(status(row("own", 0)), QStringLiteral("Starting"));
    QCOMPARE(status(row("own", 1)), QStringLiteral("Not synced"));
    screens_support::savePicture(root_.get(), QStringLiteral("playlists-drive-stopped.png"));
    // Picked while the service is down: sent once the new one runs, latest only.
    pick(row("own", 1), "10");
    pick(row("own", 1), "50");
    QTRY_VERIFY(fake_ != first && config::process() == fake_.data());
    QCOMPARE(made_, 2);
    // The DJ program's open files belonged to the old drive: the notice says what to
    // do, in the size of the other texts; how the old one ended is its tooltip.
    QCOMPARE(noticeText(), QStringLiteral("The drive restarted. Reload the tracks that were "
                                          "playing in your DJ program."));
    QCOMPARE(noticeTip(), QStringLiteral("The drive service ended: killed by signal 9"));
    QCOMPARE(named<QLabel>(notices(), "noticeText")->font().pointSize(),
             playlists->font().pointSize());
    QCOMPARE(notices()->waiting(), 0);
    QVERIFY(fake_->written_.contains("{\"download\":\"101\",\"count\":20}\n"));
    QVERIFY(fake_->written_.contains("{\"download\":\"102\",\"count\":50}\n"));
    QVERIFY(!fake_->written_.contains("\"count\":10}"));
    QCOMPARE(fake_->environment_.value("ZORN_DRIVE_TOKEN"), QStringLiteral("tok-1"));
    QTRY_COMPARE(screens_support::storedValue("playlistssync").toObject().value("102"),
                 QJsonValue("50"));
    fake_->print(progress("101", 3, 3, 3));
    QCOMPARE(status(row("own", 0)), QStringLiteral("Synced"));
    // The notice stays until it is closed.
    QVERIFY(notices()->isVisible());
    named<QAbstractButton>(notices(), "noticeClose")->click();
    QVERIFY(!notices()->isVisible());
  }

  // A new service may not know a playlist yet when the picks arrive: they are
  // written again until one of its lines names the playlist, a few times at most.
  void picksAreWrittenAgainUntilTheServiceNamesThem() {
    DriveSession::Supervision quick{3, std::chrono::minutes(5), std::chrono::milliseconds(1),
                                    [this] { return now_; }};
    quick.confirmPause = std::chrono::milliseconds(5);
    quick.confirmTries = 3;
    DriveSession::setSupervision(quick);
    QVERIFY(start());
    QVERIFY(driveStarted());
    monitor_->setState(Connectivity::Some);
    pick(row("own", 0), "20");
    const QByteArray command("{\"download\":\"101\",\"count\":20}\n");
    QVERIFY(crashAndWaitForRestart());
    QTRY_COMPARE(fake_->written_.count(command), 4);  // at the start and 3 times more
    QTest::qWait(50);
    QCOMPARE(fake_->written_.count(command), 4);

    // A service that names the playlist has it: nothing is written again.
    QVERIFY(crashAndWaitForRestart());
    fake_->print(progress("101", 0, 0, 20));
    QTest::qWait(50);
    QCOMPARE(fake_->written_.count(command), 1);
    QCOMPARE(status(row("own", 0)), QStringLiteral("Starting"));
  }

  // Picks stored by an earlier session reach every start of the service whose first
  // lines do not show them, and so does the naming chosen in Options.
  void heldPicksAndNamingReachEveryStart() {
    DriveSession::Supervision quick{3, std::chrono::minutes(5), std::chrono::milliseconds(1),
                                    [this] { return now_; }};
    quick.confirmPause = std::chrono::milliseconds(200);
    quick.confirmTries = 1;
    DriveSession::setSupervision(quick);
    QJsonObject stored = session();
    stored.insert("playlistssync", QJsonObject{{"101", "20"}, {"102", "10"}, {"103", "0"}});
    stored.insert("stablenames", true);
    QVERIFY(start(stored));
    QVERIFY(driveStarted());
    fake_->print(progress("101", 0, 0, 20));  // the service kept 101 itself
    const QByteArray held("{\"download\":\"102\",\"count\":10}\n");
    QTRY_COMPARE(fake_->written_.count(held), 1);
    QTRY_VERIFY(fake_->written_.contains("{\"names\":\"stable\"}\n"));
    QVERIFY(!fake_->written_.contains("\"101\""));
    QVERIFY(!fake_->written_.contains("\"103\""));

    // A restart by the supervision: the naming first, then the held pick again.
    QVERIFY(crashAndWaitForRestart());
    QVERIFY(fake_->written_.startsWith("{\"names\":\"stable\"}\n"));
    QTRY_COMPARE(fake_->written_.count(held), 1);
    QTest::qWait(300);
    QCOMPARE(fake_->written_.count(held), 1);
  }

  // "Pause sync" in the app bar: the service is told, every kept row says "Paused"
  // whatever the service reports meanwhile, and "Resume sync" brings back what the
  // service reported; the choice is stored.
  void pauseAndResumeFromTheAppBar() {
    QVERIFY(start());
    QVERIFY(driveStarted());
    monitor_->setState(Connectivity::Some);
    pick(row("own", 0), "20");
    fake_->print(progress("101", 4, 1, 20));
    QCOMPARE(status(row("own", 0)), QStringLiteral("25%"));
    auto* button = named<QAbstractButton>(screen(), "pauseSyncButton");
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Pause sync"));
    fake_->written_.clear();

    button->click();
    QCOMPARE(button->text(), QStringLiteral("Resume sync"));
    QCOMPARE(fake_->written_, QByteArray("{\"pause\":true}\n"));
    QCOMPARE(status(row("own", 0)), QStringLiteral("Paused"));
    QCOMPARE(icon(row("own", 0)), SyncIcon::Idle);
    // Rows of playlists not kept say what they said.
    QCOMPARE(status(row("own", 1)), QStringLiteral("Not synced"));
    // The stopped run's last line does not take the word back.
    fake_->print(progress("101", 4, 2, 20));
    QCOMPARE(status(row("own", 0)), QStringLiteral("Paused"));
    QTRY_COMPARE(screens_support::storedValue("syncpaused"), QJsonValue(true));
    screens_support::savePicture(root_.get(), QStringLiteral("playlists-paused.png"));

    button->click();
    QCOMPARE(button->text(), QStringLiteral("Pause sync"));
    QCOMPARE(fake_->written_, QByteArray("{\"pause\":true}\n{\"pause\":false}\n"));
    QCOMPARE(status(row("own", 0)), QStringLiteral("50%"));
    QCOMPARE(icon(row("own", 0)), SyncIcon::Busy);
    QTRY_COMPARE(screens_support::storedValue("syncpaused"), QJsonValue(false));
  }

  // A pause stored by an earlier run of the front end reaches the service at its start,
  // before any pick, and again at every restart of it.
  void aStoredPauseReachesEveryStartBeforeThePicks() {
    QJsonObject stored = session();
    stored.insert("syncpaused", true);
    stored.insert("playlistssync", QJsonObject{{"101", "20"}});
    QVERIFY(start(stored));
    QVERIFY(driveStarted());
    QTRY_VERIFY(fake_->written_.startsWith("{\"pause\":true}\n"));
    QTRY_COMPARE(named<QAbstractButton>(screen(), "pauseSyncButton")->text(),
                 QStringLiteral("Resume sync"));
    QTRY_COMPARE(status(row("own", 0)), QStringLiteral("Paused"));
    pick(row("own", 0), "20");
    QVERIFY(crashAndWaitForRestart());
    QVERIFY(fake_->written_.startsWith("{\"pause\":true}\n{\"download\":\"101\""));
  }

  // A metered connection pauses the sync by itself, unless "Sync on metered
  // connections" is chosen in Options; it resumes when the connection is no longer
  // metered. The source is the connectivity monitor, set by hand here.
  void aMeteredConnectionPausesUnlessAllowedInOptions() {
    QVERIFY(start());
    QVERIFY(driveStarted());
    monitor_->setState(Connectivity::Some);
    pick(row("own", 0), "20");
    fake_->print(progress("101", 0, 0, 20));
    QCOMPARE(status(row("own", 0)), QStringLiteral("Starting"));
    fake_->written_.clear();

    monitor_->setMetered(true);
    QCOMPARE(fake_->written_, QByteArray("{\"metered\":true}\n"));
    QCOMPARE(status(row("own", 0)), QStringLiteral("Paused (metered connection)"));
    // The user's own choice is untouched.
    QCOMPARE(named<QAbstractButton>(screen(), "pauseSyncButton")->text(),
             QStringLiteral("Pause sync"));
    screens_support::savePicture(root_.get(), QStringLiteral("playlists-paused-metered.png"));

    named<QAbstractButton>(screen(), "settingsButton")->click();
    auto* options = qobject_cast<Options*>(app()->currentRoute());
    QVERIFY(options);
    auto* allow = named<QAbstractButton>(options, "syncOnMetered");
    QVERIFY(allow);
    QCOMPARE(allow->text(), QStringLiteral("Sync on metered connections"));
    QVERIFY(!allow->isChecked());
    allow->click();
    QCOMPARE(fake_->written_, QByteArray("{\"metered\":true}\n{\"metered\":false}\n"));
    QCOMPARE(status(row("own", 0)), QStringLiteral("Starting"));
    QTRY_COMPARE(screens_support::storedValue("synconmetered"), QJsonValue(true));
    allow->click();
    QCOMPARE(status(row("own", 0)), QStringLiteral("Paused (metered connection)"));

    monitor_->setMetered(false);
    QCOMPARE(fake_->written_, QByteArray("{\"metered\":true}\n{\"metered\":false}\n"
                                         "{\"metered\":true}\n{\"metered\":false}\n"));
    QCOMPARE(status(row("own", 0)), QStringLiteral("Starting"));
  }

  // The kept bandwidth limit goes to every start of the drive service, before the picks,
  // and a change in Options goes to the running one at once.
  void downloadLimitReachesEveryStartAndEveryChange() {
    DriveSession::Supervision quick{3, std::chrono::minutes(5), std::chrono::milliseconds(1),
                                    [this] { return now_; }};
    DriveSession::setSupervision(quick);
    desktop_settings::setDownloadLimit(2'000'000);
    QJsonObject stored = session();
    stored.insert("playlistssync", QJsonObject{{"102", "10"}});
    QVERIFY(start(stored));
    QVERIFY(driveStarted());
    QTRY_VERIFY(fake_->written_.contains("{\"download\":\"102\",\"count\":10}\n"));
    QVERIFY(fake_->written_.startsWith("{\"limit\":2000000}\n"));

    DownloadLimitChoice options;
    QCOMPARE(options.choice()->currentText(), QStringLiteral("2 MB/s"));
    options.choice()->setCurrentIndex(options.choice()->findText(QStringLiteral("10 MB/s")));
    QVERIFY(fake_->written_.endsWith("{\"limit\":10000000}\n"));
    QCOMPARE(desktop_settings::downloadLimit(), qint64(10'000'000));

    QVERIFY(crashAndWaitForRestart());
    QVERIFY(fake_->written_.startsWith("{\"limit\":10000000}\n"));
    options.choice()->setCurrentIndex(options.choice()->findText(QStringLiteral("Off")));
    QVERIFY(fake_->written_.endsWith("{\"limit\":0}\n"));
    QCOMPARE(desktop_settings::downloadLimit(), qint64(0));
  }

  // Three restarts within five minutes; the fourth end is final.
  void fourthEndWithinFiveMinutesIsFinal() {
    Playlists* playlists = start();
    QVERIFY(playlists);
    QVERIFY(driveStarted());
    pick(row("own", 0), "20");
    for (int i = 0; i < 3; ++i) {
      QVERIFY(crashAndWaitForRestart());
      now_ += std::chrono::seconds(30);
    }
    QCOMPARE(made_, 4);
    fake_->end(1, false);
    QTest::qWait(100);
    QCOMPARE(made_, 4);
    QVERIFY(!config::process());
    QCOMPARE(DriveSession::instance().state(), DriveSession::State::Stopped);
    QVERIFY(notices()->isVisible());
    QVERIFY2(noticeText().contains("not restarted"), qPrintable(noticeText()));
    QVERIFY2(!noticeText().contains("status"), qPrintable(noticeText()));
    QCOMPARE(noticeTip(), QStringLiteral("The drive service ended: exit status 1"));
    QCOMPARE(notices()->waiting(), 0);  // one notice of our own, the latest
    QCOMPARE(status(row("own", 0)), QStringLiteral("Drive stopped"));
    QCOMPARE(icon(row("own", 0)), SyncIcon::Idle);
  }

  // Ends farther apart than five minutes are each restarted.
  void endsFiveMinutesApartAreAllRestarted() {
    QVERIFY(start());
    QVERIFY(driveStarted());
    for (int i = 0; i < 5; ++i) {
      QVERIFY(crashAndWaitForRestart());
      now_ += std::chrono::minutes(2);
    }
    QCOMPARE(made_, 6);
  }

  // An end the user was told about, or asked for, is no reason to restart.
  void endsAfterANoticeOrLogOutAreNotRestarted_data() {
    QTest::addColumn<bool>("notice");
    QTest::newRow("after a notice") << true;
    QTest::newRow("after log-out") << false;
  }
  void endsAfterANoticeOrLogOutAreNotRestarted() {
    QFETCH(bool, notice);
    Playlists* playlists = start();
    QVERIFY(playlists);
    QVERIFY(driveStarted());
    QPointer<FakeProcess> drive = fake_;
    if (notice) {
      drive->print(line({{"message", "Could not load settings, please restart application"},
                         {"action", "close"}}));
    } else {
      playlists->restartAppRemoveData();
      QVERIFY(backOnSignIn());
    }
    drive->end(1, false);
    QTest::qWait(100);
    QCOMPARE(made_, 1);
    if (notice) {
      QCOMPARE(noticeText(), QStringLiteral("Could not load settings, please restart application"));
      QCOMPARE(notices()->waiting(), 0);
    }
  }

  // Log-out while the service restarts still reaches a service: one is started to
  // take the remove-all command.
  void logOutWhileRestartingStillRemovesEverything() {
    DriveSession::setSupervision(
        {3, std::chrono::minutes(5), std::chrono::minutes(1), [this] { return now_; }});
    Playlists* playlists = start();
    QVERIFY(playlists);
    QVERIFY(driveStarted());
    fake_->end(9, true);
    QCOMPARE(DriveSession::instance().state(), DriveSession::State::Restarting);
    playlists->restartAppRemoveData();
    QVERIFY(backOnSignIn());
    QTRY_COMPARE(made_, 2);
    QTRY_COMPARE(fake_->written_, drive_commands::removeAll());
    QCOMPARE(DriveSession::instance().state(), DriveSession::State::Idle);
  }
};

SCREENS_TEST_MAIN(PlaylistsTest)
#include "PlaylistsTest.moc"
