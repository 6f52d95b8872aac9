/*
 * Builds the log-out confirmation. It has a bold title enlarged by four points, a wrapping
 * warning, and a right-aligned Cancel and Log out pair. Cancel rejects the dialog. Log out only
 * emits logOutConfirmed and disables itself, and leaves any closing to whoever listens.
 */
#include "LogOutDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

LogOutDialog::LogOutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("logOutDialog"));
  setWindowTitle(QStringLiteral("Log out alert"));
  // Any close, Cancel's reject included, deletes the dialog, so no holder may keep its pointer
  // after it closes.
  setAttribute(Qt::WA_DeleteOnClose);

  auto* column = new QVBoxLayout(this);
  auto* title = new QLabel(QStringLiteral("Log out alert"), this);
  title->setObjectName(QStringLiteral("logOutTitle"));
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 4);
  title->setFont(bold);
  column->addWidget(title);
  auto* text = new QLabel(
      QStringLiteral("Attention: All synced playlists will be removed. Continue?"), this);
  text->setObjectName(QStringLiteral("logOutText"));
  text->setWordWrap(true);
  column->addWidget(text);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("logOutCancel"));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  auto* confirm = new QPushButton(QStringLiteral("Log out"), this);
  confirm->setObjectName(QStringLiteral("logOutConfirm"));
  // Disabling first means a second click cannot send a second confirmation while the log-out runs.
  connect(confirm, &QPushButton::clicked, this, [this, confirm] {
    confirm->setEnabled(false);
    emit logOutConfirmed();
  });
  buttons->addWidget(confirm);
  column->addLayout(buttons);
}
