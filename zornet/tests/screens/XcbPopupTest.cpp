#include <QAbstractItemView>
#include <QComboBox>
#include <QJsonObject>
#include <QScreen>
#include <QVBoxLayout>

#include "Colors.h"
#include "PlaylistRow.h"
#include "ScreensSupport.h"

// On a real X11 server with neither a compositor nor a window manager (Xvfb), as on
// an ordinary desktop without effects: the count selector's pop-up list must draw
// its entries, not a black box.
class XcbPopupTest : public QObject {
  Q_OBJECT

 private:
  // The part of the screen the widget covers, as the X server shows it.
  static QImage onScreen(QWidget* widget) {
    const QRect area(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    return widget->screen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
  }
  static double blackShare(const QImage& image) {
    qint64 black = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if ((image.pixel(x, y) & 0xFFFFFF) == 0) ++black;
      }
    }
    return double(black) / double(qMax<qint64>(1, qint64(image.width()) * image.height()));
  }

 private Q_SLOTS:
  void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

  void selectorPopupDrawsItsEntries() {
    QWidget window;
    window.resize(700, 300);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, COLORS::colorBackground());
    window.setPalette(palette);
    auto* column = new QVBoxLayout(&window);
    auto* row = new PlaylistRow(QJsonObject{{"id", "7"},
                                            {"name", "Deep House"},
                                            {"cover", ""},
                                            {"tracks", "20"},
                                            {"duration", 20},
                                            {"size", "1"}},
                                false, &window);
    column->addWidget(row);
    column->addStretch(1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto* selector = row->findChild<QComboBox*>("countSelector");
    QVERIFY(selector);
    selector->showPopup();
    QWidget* popup = selector->view()->window();
    QVERIFY(popup != &window);
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    QVERIFY(!popup->testAttribute(Qt::WA_TranslucentBackground));
    // Painting reaches the server a little after the window is exposed.
    QImage shot;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   shot = onScreen(popup);
                   return !shot.isNull() && blackShare(shot) < 0.5;
                 },
                 5000),
             qPrintable(QStringLiteral("%1 % of the pop-up is black")
                            .arg(100 * blackShare(onScreen(popup)), 0, 'f', 1)));
    QDir().mkpath(QStringLiteral(ZORNET_PICTURES_DIR));
    shot.save(QStringLiteral(ZORNET_PICTURES_DIR "/xcb-selector-popup.png"));
    onScreen(&window).save(QStringLiteral(ZORNET_PICTURES_DIR "/xcb-playlist-row.png"));
    selector->hidePopup();
  }
};

int main(int argc, char* argv[]) {
  // The real X11 platform of the display the launcher (xvfb-run) gives.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication application(argc, argv);
  XcbPopupTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "XcbPopupTest.moc"
