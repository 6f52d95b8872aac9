/*
 * Offers a fixed list of download limits, showing the kept value at start. A pick is stored in
 * desktop settings and passed at once to the running drive session.
 */
#include "widgets/DownloadLimitChoice.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

#include "app/DesktopSettings.h"
#include "drive/DriveSession.h"

namespace {

// Decimal megabytes: the 5 MB/s item carries 5 × 1 000 000 = 5 000 000 bytes per second, and Off
// carries 0.
constexpr qint64 kMegabyte = 1000 * 1000;

}  // namespace

DownloadLimitChoice::DownloadLimitChoice(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("downloadLimitChoice"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 16, 0);
  auto* label = new QLabel(QStringLiteral("Download limit:"), this);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  row->addWidget(label);
  choice_ = new QComboBox(this);
  choice_->setObjectName(QStringLiteral("downloadLimit"));
  choice_->addItem(QStringLiteral("Off"), qint64(0));
  for (int megabytes : {1, 2, 5, 10})
    choice_->addItem(QStringLiteral("%1 MB/s").arg(megabytes), megabytes * kMegabyte);
  // A kept value the list does not offer (a hand-edited file) shows as Off until changed.
  choice_->setCurrentIndex(std::max(0, choice_->findData(desktop_settings::downloadLimit())));
  // Connected after the initial index is set, so showing the kept value neither stores nor resends
  // it.
  connect(choice_, &QComboBox::currentIndexChanged, this, [this](int index) {
    const qint64 limit = choice_->itemData(index).toLongLong();
    desktop_settings::setDownloadLimit(limit);
    DriveSession::instance().setDownloadLimit(limit);
  });
  row->addWidget(choice_);
  row->addStretch(1);
}
