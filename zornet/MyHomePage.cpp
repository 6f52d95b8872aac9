#include "MyHomePage.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include "Colors.h"
#include "TitleBar.h"

MyHomePage::MyHomePage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("myHomePage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  titleBar_ = new TitleBar(TitleBar::Leading::Status, this);
  column->addWidget(titleBar_);

  pages_ = new QStackedWidget(this);
  pages_->setObjectName(QStringLiteral("pages"));
  pages_->setAutoFillBackground(true);
  QPalette palette = pages_->palette();
  palette.setColor(QPalette::Window, COLORS::colorBackground());
  pages_->setPalette(palette);
  column->addWidget(pages_, 1);
}
