#include "widgets/RemoteImage.h"

#include <QImage>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "Colors.h"
#include "Logging.h"
#include "Symbols.h"
#include "network/Network.h"

namespace {

// The requests under way and the pictures waiting for theirs, oldest first, for all
// pictures (they live on the UI thread). A picture leaves the list when it is asked
// for, loads something else, shows its fallback or is destroyed (dropReply).
int running = 0;
QList<RemoteImage*>& waiting() {
  static QList<RemoteImage*> images;
  return images;
}

}  // namespace

RemoteImage::RemoteImage(int size, char32_t fallbackSymbol, QWidget* parent)
    : QLabel(parent), size_(size), fallbackSymbol_(fallbackSymbol) {
  setFixedSize(size, size);
  setAlignment(Qt::AlignCenter);
}

RemoteImage::~RemoteImage() {
  dropReply();
}

void RemoteImage::dropReply() {
  if (waiting_) {
    waiting_ = false;
    waiting().removeOne(this);
  }
  // Forget the reply first: aborting finishes it at once, and that answer is not wanted.
  if (QNetworkReply* reply = reply_.data()) {
    reply_ = nullptr;
    reply->abort();
  }
}

void RemoteImage::load(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  if (address.isEmpty() || !url.isValid() || url.host().isEmpty()) return showFallback();
  dropReply();
  address_ = url;
  if (running < loadsAtOnce) return request();
  waiting_ = true;
  waiting().append(this);
}

void RemoteImage::request() {
  QNetworkRequest request(address_);
  if (address_.scheme() == u"https") request.setSslConfiguration(network::serviceTls());
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = network::manager().get(request);
  reply_ = reply;
  ++running;
  // Counted whoever waits for the answer: an aborted or unwanted reply finishes too.
  connect(reply, &QNetworkReply::finished, reply, &RemoteImage::requestEnded);
  connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
  // A reply whose label is gone must not call back into it.
  connect(this, &QObject::destroyed, reply, &QObject::deleteLater);
}

void RemoteImage::requestEnded() {
  --running;
  while (running < loadsAtOnce && !waiting().isEmpty()) {
    RemoteImage* next = waiting().takeFirst();
    next->waiting_ = false;
    next->request();
  }
}

void RemoteImage::finished(QNetworkReply* reply) {
  reply->deleteLater();
  if (reply != reply_) return;
  reply_ = nullptr;
  QImage picture;
  if (reply->error() != QNetworkReply::NoError || !picture.loadFromData(reply->readAll())) {
    qCDebug(lcNetwork).noquote() << "picture not loaded:"
                                 << reply->url().toString(QUrl::RemoveQuery)
                                 << reply->errorString();
    return showFallback();
  }
  // Only the picture at the size shown is kept, and an opaque one in three bytes a
  // pixel rather than four: a long list keeps hundreds of covers.
  QImage shown = picture.scaled(size_, size_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  if (!shown.hasAlphaChannel()) shown.convertTo(QImage::Format_RGB888);
  setPixmap(QPixmap::fromImage(std::move(shown), Qt::NoFormatConversion));
  showsPicture_ = true;
  showsFallback_ = false;
  emit settled();
}

void RemoteImage::showFallback() {
  dropReply();
  showsPicture_ = false;
  showsFallback_ = true;
  if (fallbackSymbol_ == 0) {
    clear();
    emit settled();
    return;
  }
  setFont(symbols::font(size_ * 4 / 5));
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, COLORS::colorLabel());
  setPalette(palette);
  setText(symbols::text(fallbackSymbol_));
  showsPicture_ = false;
  showsFallback_ = true;
  emit settled();
}

void RemoteImage::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit clicked();
  }
  QLabel::mouseReleaseEvent(event);
}
