/*
 * Checks the window shell through a RestartWidget that builds a MyApp from its factory. The cases
 * drive the route stack, the title bar's back control and a restart asked from inside the widget
 * tree. They also check the fixed colors, the logo and the embedded symbol font. Config values
 * outlive a restart, so each case first resets the leading status. The restart cases check that
 * the fresh MyApp starts with only its home route, and that timers, subscriptions and store
 * answers tied to old screens stay silent.
 */
#include <QAbstractButton>
#include <QDialog>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>

#include "Colors.h"
#include "MessageBar.h"
#include "MyApp.h"
#include "MyHomePage.h"
#include "RestartWidget.h"
#include "Symbols.h"
#include "TestMain.h"
#include "TestSupport.h"
#include "TitleBar.h"
#include "config.h"
#include "network/Connectivity.h"
#include "store/Database.h"

class ShellTest : public QObject {
  Q_OBJECT

 private:
  // RestartWidget holds the built MyApp as its child; this gives null if that child is not a
  // MyApp.
  static MyApp* appOf(RestartWidget& root) { return qobject_cast<MyApp*>(root.child()); }

  static QLabel* offlineLabelOf(QWidget* screen) {
    return screen->findChild<QLabel*>(QStringLiteral("offlineModeLabel"));
  }

 private Q_SLOTS:
  // The leading status is front-end-wide and survives restarts, so each case starts from Absent
  // rather than from what the last case left.
  void init() { config::setLeadingStatus(config::LeadingStatus::Absent); }

  void shellDeclaresTitleLocaleAndHome() {
    RestartWidget root([] { return new MyApp; });
    root.show();
    MyApp* app = appOf(root);
    QVERIFY(app);
    QCOMPARE(root.windowTitle(), QStringLiteral("Zornet"));
    QCOMPARE(app->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(qobject_cast<MyHomePage*>(app->home()));
    QCOMPARE(app->routeCount(), 1);
    QCOMPARE(app->currentRoute(), app->home());
  }

  void routesArePushedAndPopped() {
    RestartWidget root([] { return new MyApp; });
    root.show();
    MyApp* app = appOf(root);
    QPointer<QWidget> first = new QWidget;
    QPointer<QWidget> second = new QWidget;
    app->push(first);
    app->push(second);
    // The home route counts too: home plus two pushed screens gives 3.
    QCOMPARE(app->routeCount(), 3);
    QCOMPARE(app->currentRoute(), second.data());
    QCOMPARE(MyApp::of(second), app);

    QVERIFY(app->pop());
    QCOMPARE(app->currentRoute(), first.data());
    // Waited for rather than checked at once, so the popped screen may be deleted through the
    // event loop.
    QTRY_VERIFY(second.isNull());  // a popped screen is discarded

    // The back action of the window leaves only the options screen: another route
    // stays (see PlaylistsTest::backLeavesOnlyTheOptionsScreen). pop never takes
    // the home screen.
    auto* back = app->findChild<QAction*>(QStringLiteral("backAction"));
    QVERIFY(back);
    back->trigger();
    QCOMPARE(app->currentRoute(), first.data());
    QVERIFY(app->pop());
    QCOMPARE(app->currentRoute(), app->home());
    // pop returns false on the home route and leaves the count at 1.
    QVERIFY(!app->pop());
    QCOMPARE(app->routeCount(), 1);
  }

  void titleBarBackControlPops() {
    RestartWidget root([] { return new MyApp; });
    root.show();
    MyApp* app = appOf(root);
    auto* screen = new QWidget;
    auto* bar = new TitleBar(TitleBar::Leading::Back, screen);
    // The bar only signals; the screen's own connection finds the app through MyApp::of and pops.
    QObject::connect(bar, &TitleBar::backRequested, screen, [screen] { MyApp::of(screen)->pop(); });
    app->push(screen);
    auto* back = bar->findChild<QAbstractButton*>(QStringLiteral("backButton"));
    QVERIFY(back);
    QVERIFY(!offlineLabelOf(screen));  // a pushed screen shows its back control instead
    back->click();
    QCOMPARE(app->routeCount(), 1);
  }

  void restartDiscardsEveryScreenAndKeepsConfig() {
    RestartWidget root([] { return new MyApp; });
    root.show();
    QPointer<MyApp> oldApp = appOf(root);
    auto* route = new QWidget;
    auto* field = new QLineEdit(route);
    field->setText(QStringLiteral("typed text"));
    QPointer<QDialog> dialog = new QDialog(route);
    dialog->show();
    oldApp->push(route);
    oldApp->showMessage(QStringLiteral("a message"));
    QVERIFY(oldApp->messageBar()->isVisible());
    // Set before the restart so the checks below show that these values survive it.
    config::setLeadingStatus(config::LeadingStatus::OfflineLabel);
    config::setConnectivityResult(Connectivity::None);

    QSignalSpy restarted(&root, &RestartWidget::restarted);
    const quint64 oldKey = root.key();
    // Asked from deep inside the old tree, as a log-out button would.
    QVERIFY(RestartWidget::restartApp(field));
    // The key changes inside restartApp, while restarted is only awaited with QTRY, so the signal
    // may come through the event loop.
    QCOMPARE_NE(root.key(), oldKey);
    QTRY_COMPARE(restarted.count(), 1);

    // The old MyApp and the dialog owned by its route are both gone.
    QVERIFY(oldApp.isNull());
    QVERIFY(dialog.isNull());
    MyApp* fresh = appOf(root);
    QVERIFY(fresh);
    QCOMPARE(fresh->routeCount(), 1);
    QVERIFY(!fresh->messageBar()->isVisible());
    // The fresh sign-in page has fields of its own, but nothing typed before survives.
    for (const QLineEdit* line : fresh->findChildren<QLineEdit*>()) QVERIFY(line->text().isEmpty());
    QCOMPARE(root.windowTitle(), QStringLiteral("Zornet"));

    // The front-end-wide values survive, and the fresh title bar shows the label.
    QCOMPARE(config::leadingStatus(), config::LeadingStatus::OfflineLabel);
    QCOMPARE(config::connectivityResult(), std::optional<Connectivity>(Connectivity::None));
    QLabel* label = offlineLabelOf(fresh->home());
    QVERIFY(label);
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("Offline mode"));

    // It stays until the next change.
    config::setLeadingStatus(config::LeadingStatus::Empty);
    // The label hides on the change itself, without any restart.
    QVERIFY(!label->isVisible());
  }

  void oldScreensNoLongerReactAfterRestart() {
    SettableConnectivityMonitor monitor(Connectivity::Some);
    auto database = test_support::makeDatabase(QStringLiteral("restart.db"));

    int oldTimerFired = 0;
    int oldConnectivityEvents = 0;
    int oldStoreAnswers = 0;
    int freshConnectivityEvents = 0;
    RestartWidget root([] { return new MyApp; });
    root.show();
    QWidget* oldHome = appOf(root)->home();

    // What a screen typically has going: a timer, a registration, a store answer.
    auto* timer = new QTimer(oldHome);
    connect(timer, &QTimer::timeout, [&] { ++oldTimerFired; });
    timer->start(20);
    // Each registration and the store answer are tied to oldHome as their context.
    monitor.subscribe(oldHome, [&](Connectivity) { ++oldConnectivityEvents; });
    database->put(QStringLiteral("k"), QStringLiteral("v"));
    database->get(QStringLiteral("k"), oldHome,
                  [&](Result<Database::Value>) { ++oldStoreAnswers; });

    QSignalSpy restarted(&root, &RestartWidget::restarted);
    RestartWidget::restartApp(oldHome);
    // Run the rebuild before anything else, so the store answer is surely pending.
    QCoreApplication::sendPostedEvents(&root, QEvent::MetaCall);
    QCOMPARE(restarted.count(), 1);
    monitor.subscribe(appOf(root)->home(), [&](Connectivity) { ++freshConnectivityEvents; });

    // Only the fresh subscription should see this change: 1 fresh event, 0 old ones.
    monitor.setState(Connectivity::None);
    bool storeStillWorks = false;
    database->get(QStringLiteral("k"), appOf(root)->home(), [&](Result<Database::Value> value) {
      storeStillWorks = value.ok() && value.value() == QJsonValue(QStringLiteral("v"));
    });
    // The fresh store answer proves that the event loop ran past the old pending one. The extra
    // 100 ms gives the 20 ms timer several chances to fire.
    QTRY_VERIFY(storeStillWorks);
    QTest::qWait(100);
    QCOMPARE(oldTimerFired, 0);
    QCOMPARE(oldConnectivityEvents, 0);
    QCOMPARE(oldStoreAnswers, 0);
    QCOMPARE(freshConnectivityEvents, 1);
  }

  void restartFromOutsideFindsNoRoot() {
    QWidget loose;
    // A widget with no RestartWidget above it gets false and nothing restarts.
    QVERIFY(!RestartWidget::restartApp(&loose));
  }

  void colorsHaveTheirValues_data() {
    QTest::addColumn<QColor>("color");
    QTest::addColumn<uint>("argb");
    QTest::newRow("colorTop") << COLORS::colorTop() << 0xFF171717u;
    QTest::newRow("colorBackground") << COLORS::colorBackground() << 0xFF303030u;
    QTest::newRow("colorSelection") << COLORS::colorSelection() << 0xFFE81943u;
    QTest::newRow("colorText") << COLORS::colorText() << 0xFF000000u;
    QTest::newRow("notice yellow") << COLORS::colorNotice() << 0xFFFFEB3Bu;
  }
  void colorsHaveTheirValues() {
    QFETCH(QColor, color);
    QFETCH(uint, argb);
    // rgba() packs alpha first, so each expected value starts with FF: fully opaque.
    QCOMPARE(color.rgba(), argb);
  }

  void logoIsWhiteOnTransparent() {
    QImage image(logo::resource);
    QVERIFY2(!image.isNull(), "the logo resource is missing");
    QVERIFY(image.hasAlphaChannel());
    // After the conversion, pixel() gives plain ARGB values for the channel checks below.
    image = image.convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    int transparent = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb pixel = image.pixel(x, y);
        if (qAlpha(pixel) == 0) {
          ++transparent;
        } else {
          ++opaque;
          // The AND of the three channels is 255 only when each of them is 255, so every visible
          // pixel must be white.
          QCOMPARE(qRed(pixel) & qGreen(pixel) & qBlue(pixel), 255);
        }
      }
    }
    QVERIFY(opaque > 0);
    // The logo must show something, yet be mostly transparent.
    QVERIFY(transparent > opaque);

    // A title bar with the shared status is expected to show the logo in its label.
    TitleBar bar(TitleBar::Leading::SharedStatus);
    auto* shown = bar.findChild<QLabel*>(QStringLiteral("logo"));
    QVERIFY(shown);
    QVERIFY(!shown->pixmap().isNull());
  }

  void symbolFontIsEmbedded_data() {
    QTest::addColumn<uint>("symbol");
    QTest::newRow("login") << uint(symbols::login);
    QTest::newRow("cloud off") << uint(symbols::cloudOff);
    QTest::newRow("settings") << uint(symbols::settings);
    QTest::newRow("support agent") << uint(symbols::supportAgent);
  }
  void symbolFontIsEmbedded() {
    QFETCH(uint, symbol);
    const QFont font = symbols::font(24);
    QVERIFY(!font.family().isEmpty());
    // inFontUcs4 is true only when this font has a glyph for the code point, so a missing embedded
    // font fails here.
    QVERIFY(QFontMetrics(font).inFontUcs4(symbol));
  }
};

ZORNET_TEST_MAIN(ShellTest)
#include "ShellTest.moc"
