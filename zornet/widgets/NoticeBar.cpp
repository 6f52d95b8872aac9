#include "widgets/NoticeBar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include "Colors.h"
#include "Symbols.h"

NoticeBar::NoticeBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("noticeBar"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, COLORS::colorNotice());
  palette.setColor(QPalette::WindowText, Qt::black);
  setPalette(palette);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 16, 10);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("noticeText"));
  text_->setWordWrap(true);
  // Clicks on the text reach the bar, which treats them as acting on the notice.
  text_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(text_, 1);

  process_ = new QPushButton(QStringLiteral("PROCESS"), this);
  process_->setObjectName(QStringLiteral("noticeProcess"));
  process_->setFlat(true);
  row->addWidget(process_);
  connect(process_, &QPushButton::clicked, this, [this] {
    const QJsonObject notice = current();
    dismiss();
    emit acted(notice);
  });

  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("noticeClose"));
  close_->setAutoRaise(true);
  close_->setToolTip(QStringLiteral("Close"));
  close_->setIcon(symbols::icon(symbols::close, Qt::black, 24));
  row->addWidget(close_);
  // Closing only hides the notice: acting on some would log out.
  connect(close_, &QToolButton::clicked, this, &NoticeBar::dismiss);

  showTimer_.setSingleShot(true);
  showTimer_.setInterval(kShowMilliseconds);
  connect(&showTimer_, &QTimer::timeout, this, &NoticeBar::dismiss);
  hide();
}

void NoticeBar::enqueue(const QJsonObject& notice) {
  const QString kAction = QStringLiteral("action");
  if (!notice.contains(kAction)) {
    // A notice of our own tells the latest state of things: it takes the place of
    // an earlier one of ours, shown or waiting.
    if (current_ && !current_->contains(kAction)) {
      current_ = notice;
      showText(notice);
      showTimer_.start();
      return;
    }
    std::erase_if(queue_, [&](const QJsonObject& queued) { return !queued.contains(kAction); });
  }
  queue_.push_back(notice);
  if (!current_) showNext();
}

void NoticeBar::showNext() {
  if (queue_.empty()) {
    current_.reset();
    hide();
    return;
  }
  current_ = queue_.front();
  queue_.pop_front();
  showText(*current_);
  process_->setVisible(current_->contains(QStringLiteral("action")));
  show();
  showTimer_.start();
}

void NoticeBar::showText(const QJsonObject& notice) {
  text_->setText(notice.value(QStringLiteral("message")).toString());
  text_->setToolTip(notice.value(QStringLiteral("detail")).toString());
  // The service's notices ask the user to act and are shown large; the front end's
  // own only tell what happened, in the size of the other texts, so they do not
  // cover the list they speak of.
  QFont font = this->font();
  if (notice.contains(QStringLiteral("action"))) font.setPointSize(kActionPointSize);
  text_->setFont(font);
}

void NoticeBar::dismiss() {
  showTimer_.stop();
  showNext();
}

void NoticeBar::mouseReleaseEvent(QMouseEvent* event) {
  // Tapping the text acts on the notice and leaves it shown.
  if (current_ && event->button() == Qt::LeftButton &&
      text_->geometry().contains(event->position().toPoint())) {
    emit acted(*current_);
  }
  QWidget::mouseReleaseEvent(event);
}
