/*
 * Builds the desktop options panel. A white-labelled checkbox mirrors and changes the autostart
 * entry. Only when asked, a combo box reads and writes the kept close choice. Each control shows
 * the stored value before its signal is connected, so setting it up writes nothing back.
 */
#include "widgets/DesktopOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Logging.h"
#include "app/Autostart.h"
#include "app/DesktopSettings.h"

namespace {

// Only the text colour changes, leaving the rest of the inherited palette.
void paintWhite(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  widget->setPalette(palette);
}

using desktop_settings::CloseChoice;

}  // namespace

DesktopOptions::DesktopOptions(bool closeChoice, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("desktopOptions"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 0, 16, 0);

  startWithDesktop_ = new QCheckBox(QStringLiteral("Start with the desktop"), this);
  startWithDesktop_->setObjectName(QStringLiteral("startWithDesktop"));
  paintWhite(startWithDesktop_);
  startWithDesktop_->setChecked(autostart::isEnabled());
  connect(startWithDesktop_, &QCheckBox::toggled, this, [this](bool enabled) {
    const Status changed = autostart::setEnabled(enabled);
    // When autostart cannot be changed, the box goes back to the real state. Blocking its signals
    // keeps that reset from calling setEnabled again.
    if (changed.ok()) return;
    qCWarning(lcUi).noquote() << "start with the desktop:" << changed.error().message;
    const QSignalBlocker quiet(startWithDesktop_);
    startWithDesktop_->setChecked(autostart::isEnabled());
  });
  column->addWidget(startWithDesktop_);

  // Without the choice, whenClosed_ stays null.
  if (!closeChoice) return;
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(QStringLiteral("When the window closes:"), this);
  paintWhite(label);
  row->addWidget(label);
  whenClosed_ = new QComboBox(this);
  whenClosed_->setObjectName(QStringLiteral("whenClosed"));
  whenClosed_->addItem(QStringLiteral("Ask"), int(CloseChoice::Ask));
  whenClosed_->addItem(QStringLiteral("Keep the drive running"), int(CloseChoice::KeepRunning));
  whenClosed_->addItem(QStringLiteral("Quit"), int(CloseChoice::Quit));
  // If the stored choice is not among the items, findData gives −1, which leaves the box with no
  // selection.
  whenClosed_->setCurrentIndex(whenClosed_->findData(int(desktop_settings::closeChoice())));
  connect(whenClosed_, &QComboBox::currentIndexChanged, this, [this](int index) {
    desktop_settings::setCloseChoice(CloseChoice(whenClosed_->itemData(index).toInt()));
  });
  row->addWidget(whenClosed_);
  row->addStretch(1);
  column->addLayout(row);
}
