/*
 * Builds the fixed-height bar every screen uses: a fixed-width leading slot, the logo taking the
 * stretch in the middle, and a trailing box that screens fill through addTrailing. The leading
 * slot gets either a back button, whose click is passed on as backRequested, or the offline label.
 * That label's visibility follows config's leadingStatus through the config notifier. Only the
 * SharedStatus variant creates offlineLabel_, so showLeadingStatus is connected only in that case.
 */
#include "TitleBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>

#include "Colors.h"
#include "Symbols.h"
#include "config.h"

namespace {

QLabel* makeLogo(QWidget* parent) {
  auto* logoLabel = new QLabel(parent);
  logoLabel->setObjectName(QStringLiteral("logo"));
  const QPixmap pixmap(logo::resource);
  // The logo is 16 pixels shorter than the bar, 40 of its 56, with its aspect ratio kept.
  logoLabel->setPixmap(pixmap.scaledToHeight(TitleBar::kHeight - 16, Qt::SmoothTransformation));
  logoLabel->setAlignment(Qt::AlignCenter);
  return logoLabel;
}

QLabel* makeOfflineLabel(QWidget* parent) {
  auto* label = new QLabel(QStringLiteral("Offline mode"), parent);
  label->setObjectName(QStringLiteral("offlineModeLabel"));
  QFont font = label->font();
  font.setPointSize(15);
  label->setFont(font);
  label->setContentsMargins(15, 15, 15, 15);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, COLORS::colorNotice());
  label->setPalette(palette);
  return label;
}

}  // namespace

TitleBar::TitleBar(Leading leading, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("titleBar"));
  setFixedHeight(kHeight);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, COLORS::colorTop());
  setPalette(palette);

  auto* row = new QHBoxLayout(this);
  // Only the right edge gets a margin, so the leading slot sits flush with the left edge.
  row->setContentsMargins(0, 0, 8, 0);

  leadingSlot_ = new QWidget(this);
  leadingSlot_->setObjectName(QStringLiteral("leadingSlot"));
  leadingSlot_->setFixedWidth(kLeadingWidth);
  auto* leadingRow = new QHBoxLayout(leadingSlot_);
  leadingRow->setContentsMargins(0, 0, 0, 0);
  row->addWidget(leadingSlot_);

  row->addWidget(makeLogo(this), 1);

  // The trailing actions are balanced by the leading slot's fixed width, so the
  // logo stays centred whatever the screen adds.
  auto* trailingBox = new QWidget(this);
  trailingBox->setMinimumWidth(kLeadingWidth);
  trailing_ = new QHBoxLayout(trailingBox);
  trailing_->setContentsMargins(0, 0, 0, 0);
  // The stretch comes before anything else, so every widget added later is pushed to the trailing
  // edge in the order it was added.
  trailing_->addStretch(1);
  row->addWidget(trailingBox);

  if (leading == Leading::Back) {
    auto* back = new QToolButton(leadingSlot_);
    back->setObjectName(QStringLiteral("backButton"));
    back->setAutoRaise(true);
    back->setToolTip(QStringLiteral("Back"));
    back->setIcon(symbols::icon(symbols::arrowLeft, COLORS::colorLabel(), 24));
    connect(back, &QToolButton::clicked, this, &TitleBar::backRequested);
    leadingRow->addWidget(back, 0, Qt::AlignLeft);
    // Returning here leaves offlineLabel_ null, which is why the status signal is only connected
    // for a bar with the shared status.
    return;
  }
  offlineLabel_ = makeOfflineLabel(leadingSlot_);
  leadingRow->addWidget(offlineLabel_, 0, Qt::AlignLeft | Qt::AlignVCenter);
  showLeadingStatus();
  connect(&config::notifier(), &config::Notifier::leadingStatusChanged, this,
          &TitleBar::showLeadingStatus);
}

void TitleBar::addTrailing(QWidget* widget) {
  widget->setParent(this);
  trailing_->addWidget(widget);
}

void TitleBar::showLeadingStatus() {
  offlineLabel_->setVisible(config::leadingStatus() == config::LeadingStatus::OfflineLabel);
}
