#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <memory>
#include <vector>

#include "Emulator.h"
#include "TestMain.h"
#include "network/Network.h"
#include "widgets/RemoteImage.h"

// Pictures against the emulator's picture address: a long list of them is asked for
// a few at a time, in the order their loads began, and a picture that stops waiting
// (destroyed, fallback, another address) is not asked for.
class RemoteImageTest : public QObject {
  Q_OBJECT

 private:
  Emulator emulator_;
  int round_ = 0;

  // A fresh name per test, so the recorded requests of one test never match another's.
  QString cover(int number) const {
    return emulator_.webHost() +
           QStringLiteral("/images/covers/r%1c%2.png").arg(round_).arg(number);
  }

  // The picture requests still under way in the manager every picture shares, oldest
  // first (the manager's children are its replies in the order they were made).
  static QStringList underWay() {
    QStringList addresses;
    for (QNetworkReply* reply : network::manager().findChildren<QNetworkReply*>()) {
      if (reply->isRunning()) addresses << reply->url().toString();
    }
    return addresses;
  }

  QStringList covers(int from, int to) const {
    QStringList addresses;
    for (int number = from; number < to; ++number) addresses << cover(number);
    return addresses;
  }

  // The cover addresses the emulator has been asked for, in any order.
  QSet<QString> askedFor() {
    QSet<QString> addresses;
    const QString prefix = QStringLiteral("/images/covers/r%1c").arg(round_);
    for (const QJsonValue& request : emulator_.requests()) {
      const QString path = request.toObject().value(QStringLiteral("path")).toString();
      if (path.startsWith(prefix)) addresses << emulator_.webHost() + path;
    }
    return addresses;
  }

  struct Loading {
    std::vector<std::unique_ptr<RemoteImage>> images;
    int settled = 0;
    qsizetype mostUnderWay = 0;  // requests under way whenever a picture settled
  };

  void startLoading(Loading& loading, int count) {
    for (int number = 0; number < count; ++number) {
      loading.images.push_back(std::make_unique<RemoteImage>(50, 0xF0163));
      connect(loading.images.back().get(), &RemoteImage::settled, this, [&loading] {
        ++loading.settled;
        loading.mostUnderWay = qMax(loading.mostUnderWay, underWay().size());
      });
      loading.images.back()->load(cover(number));
    }
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(emulator_.start(), qPrintable(emulator_.error()));
    qputenv("ZORN_CA_FILE", emulator_.caFile().toUtf8());
  }

  void init() {
    ++round_;
    QTRY_VERIFY(underWay().isEmpty());
  }

  void aLongListIsAskedForAFewAtATime() {
    const int count = RemoteImage::loadsAtOnce * 3 + 1;
    Loading loading;
    startLoading(loading, count);
    // The first ones are asked for at once; the rest wait their turn.
    QCOMPARE(underWay(), covers(0, RemoteImage::loadsAtOnce));

    QTRY_COMPARE_WITH_TIMEOUT(loading.settled, count, 20000);
    QVERIFY2(loading.mostUnderWay <= RemoteImage::loadsAtOnce,
             qPrintable(QString::number(loading.mostUnderWay)));
    for (const auto& image : loading.images) {
      QVERIFY(image->showsPicture());
      // The emulator's pictures are 64 pixels square; only the size shown is kept.
      QCOMPARE(image->pixmap().size(), QSize(50, 50));
    }
    const QStringList all = covers(0, count);
    QCOMPARE(askedFor(), QSet<QString>(all.begin(), all.end()));
  }

  void picturesThatStopWaitingAreNotAskedFor() {
    const int first = RemoteImage::loadsAtOnce;  // the first waiting picture
    const int count = first + 6;
    Loading loading;
    startLoading(loading, count);

    loading.images[first].reset();
    loading.images[first + 1]->showFallback();
    // Another address goes to the end of the queue.
    const QString other =
        emulator_.webHost() + QStringLiteral("/images/covers/r%1cother.png").arg(round_);
    loading.images[first + 2]->load(other);
    QCOMPARE(underWay(), covers(0, first));
    // A picture destroyed while asked for gives its turn to the next waiting one at once.
    loading.images[0].reset();
    QCOMPARE(underWay(), covers(1, first) << cover(first + 3));

    const int settling = count - 3;  // less the destroyed ones and the fallback
    QTRY_COMPARE_WITH_TIMEOUT(loading.settled, settling + 1, 20000);  // the fallback too
    QVERIFY(loading.images[first + 1]->showsFallback());
    QVERIFY(loading.images[first + 2]->showsPicture());
    QSet<QString> asked = askedFor();
    asked.remove(cover(0));  // aborted: it may or may not have reached the emulator
    QStringList expected = covers(1, first) + covers(first + 3, count);
    expected << other;
    QCOMPARE(asked, QSet<QString>(expected.begin(), expected.end()));
  }
};

ZORNET_TEST_MAIN(RemoteImageTest)
#include "RemoteImageTest.moc"
