/*
 * Opens the Options screen as a route pushed over the home screen of a fresh MyApp inside a
 * RestartWidget, with the network monitor held offline. It checks the version label, gear and
 * support button with their colours and placement, and that the download-limit choice is stored
 * through desktop_settings and read back by a newly opened screen. It also checks that the support
 * page opens on every click, that the picture and the back control both close the screen, and that
 * a picture that fails to load leaves an empty place. cleanup destroys the whole widget tree after
 * each test.
 */
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPointer>

#include "MyApp.h"
#include "Options.h"
#include "RestartWidget.h"
#include "ScreensSupport.h"
#include "ServiceAddresses.h"
#include "Symbols.h"
#include "TitleBar.h"
#include "app/DesktopSettings.h"
#include "config.h"
#include "network/Connectivity.h"
#include "widgets/RemoteImage.h"

class OptionsTest : public QObject {
  Q_OBJECT

 private:
  // Owns the whole widget tree; resetting it destroys the app and every screen pushed into it.
  std::unique_ptr<RestartWidget> root_;

  MyApp* app() const { return qobject_cast<MyApp*>(root_->child()); }

  // Each call replaces root_, destroying the previous app, so a second call builds a new Options
  // that reads its settings again.
  Options* openOptions(const QString& picture) {
    root_ = std::make_unique<RestartWidget>([] { return new MyApp; });
    root_->resize(900, 600);
    root_->show();
    auto* options = new Options({picture});
    // After the push the app holds two routes, home and Options, as the closing test checks.
    app()->push(options);
    return options;
  }

 private Q_SLOTS:
  void initTestCase() { connectivity::useSettableMonitor(Connectivity::None); }
  void cleanup() { root_.reset(); }

  void showsVersionGearAndSupport() {
    Options* options = openOptions(QString());
    QCOMPARE(options->findChild<QLabel*>("version")->text(), QStringLiteral("App Version: 0.4"));
    QCOMPARE(options->findChild<QLabel*>("version")->palette().color(QPalette::WindowText),
             QColor(Qt::white));
    auto* gear = options->findChild<QLabel*>("gear");
    QCOMPARE(gear->text(), symbols::text(symbols::settings));
    QCOMPARE(gear->palette().color(QPalette::WindowText).rgba(), 0xFFE81943u);
    auto* support = options->findChild<QAbstractButton*>("contactSupport");
    QCOMPARE(support->text(), QStringLiteral("Contact Support"));
    QCOMPARE(support->size(), QSize(250, 40));
    // Bottom right, 17 from the right edge and 20 from the bottom.
    const QRect inScreen(support->mapTo(options, QPoint(0, 0)), support->size());
    // QRect::right() is left plus width minus 1, hence the extra 1 when measuring the gap to the
    // edge.
    QCOMPARE(options->width() - inScreen.right() - 1, 17);
    QCOMPARE(options->height() - inScreen.bottom() - 1, 20);
    // The list area is 70 % of the height.
    auto* list = options->findChild<QWidget*>("versionList");
    // Integer arithmetic truncates, so the list height must be exactly the floored 70 %.
    QCOMPARE(list->height(), options->height() * 7 / 10);
    screens_support::savePicture(root_.get(), QStringLiteral("options.png"));
  }

  // Off, 1, 2, 5 or 10 MB/s; the choice is kept and shown again by the next screen.
  void downloadLimitChoiceIsKept() {
    Options* options = openOptions(QString());
    auto* choice = options->findChild<QComboBox*>("downloadLimit");
    QVERIFY(choice);
    QStringList offered;
    for (int i = 0; i < choice->count(); ++i) offered << choice->itemText(i);
    QCOMPARE(offered, QStringList({"Off", "1 MB/s", "2 MB/s", "5 MB/s", "10 MB/s"}));
    QCOMPARE(choice->currentText(), QStringLiteral("Off"));
    choice->setCurrentIndex(choice->findText(QStringLiteral("5 MB/s")));
    // Picking "5 MB/s" stores 5,000,000 at once, without any save step.
    QCOMPARE(desktop_settings::downloadLimit(), qint64(5'000'000));

    // The new screen shows the stored value, not the default "Off".
    options = openOptions(QString());
    choice = options->findChild<QComboBox*>("downloadLimit");
    QCOMPARE(choice->currentText(), QStringLiteral("5 MB/s"));
    choice->setCurrentIndex(choice->findText(QStringLiteral("Off")));
    QCOMPARE(desktop_settings::downloadLimit(), qint64(0));
    QCOMPARE(openOptions(QString())->findChild<QComboBox*>("downloadLimit")->currentText(),
             QStringLiteral("Off"));
  }

  void contactSupportOpensThePageEachTime() {
    screens_support::UrlCatcher browser;
    Options* options = openOptions(QString());
    auto* support = options->findChild<QAbstractButton*>("contactSupport");
    support->click();
    support->click();
    support->click();
    // Each click must open the page again, so three clicks give three URLs, all the same support
    // address.
    QTRY_COMPARE(browser.opened_.size(), 3);
    for (const QUrl& url : browser.opened_) {
      QCOMPARE(url.toString(), service_addresses::webPage("/support/add"));
    }
    QCOMPARE(app()->currentRoute(), options);  // the screen stays
  }

  void pictureAndBackCloseTheScreen_data() {
    QTest::addColumn<bool>("byPicture");
    QTest::newRow("picture") << true;
    QTest::newRow("back control") << false;
  }
  void pictureAndBackCloseTheScreen() {
    QFETCH(bool, byPicture);
    QPointer<Options> options = openOptions(QString());
    QCOMPARE(app()->routeCount(), 2);
    if (byPicture) {
      QTest::mouseClick(options->findChild<RemoteImage*>("picture"), Qt::LeftButton);
    } else {
      options->findChild<QAbstractButton*>("backButton")->click();
    }
    QCOMPARE(app()->routeCount(), 1);
    // The route is popped at once, but the widget itself goes away later, so the QPointer is
    // polled until it is null.
    QTRY_VERIFY(options.isNull());
  }

  void anUnloadablePictureLeavesItsPlaceEmpty() {
    // The picture address cannot deliver an image, so the RemoteImage must fall back to showing
    // neither text nor pixmap.
    Options* options = openOptions(QStringLiteral("https://127.0.0.1:9/avatar.png"));
    auto* picture = options->findChild<RemoteImage*>("picture");
    QTRY_VERIFY(picture->showsFallback());
    QVERIFY(picture->text().isEmpty());
    QVERIFY(picture->pixmap().isNull());
    QVERIFY(options->findChild<QAbstractButton*>("contactSupport")->isEnabled());
  }
};

SCREENS_TEST_MAIN(OptionsTest)
#include "OptionsTest.moc"
