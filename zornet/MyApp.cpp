#include "MyApp.h"

#include <QAction>
#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "MessageBar.h"
#include "MyHomePage.h"
#include "Options.h"

MyApp::MyApp(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("myApp"));
  setWindowTitle(QStringLiteral("Zornet"));
  // Children inherit the locale: dates, numbers and texts follow en_US throughout.
  setLocale(QLocale(QLocale::English, QLocale::UnitedStates));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  navigator_ = new QStackedWidget(this);
  navigator_->setObjectName(QStringLiteral("navigator"));
  column->addWidget(navigator_, 1);
  messageBar_ = new MessageBar(this);
  column->addWidget(messageBar_);

  auto* back = new QAction(QStringLiteral("Back"), this);
  back->setObjectName(QStringLiteral("backAction"));
  back->setShortcuts({QKeySequence(Qt::Key_Back), QKeySequence(Qt::ALT | Qt::Key_Left)});
  back->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(back, &QAction::triggered, this, &MyApp::back);
  addAction(back);

  navigator_->addWidget(new MyHomePage(navigator_));
}

MyApp* MyApp::of(const QWidget* element) {
  for (const QWidget* at = element; at; at = at->parentWidget()) {
    if (auto* app = qobject_cast<MyApp*>(const_cast<QWidget*>(at))) return app;
  }
  return nullptr;
}

void MyApp::push(QWidget* route) {
  navigator_->addWidget(route);
  navigator_->setCurrentWidget(route);
}

bool MyApp::pop() {
  if (navigator_->count() <= 1) return false;
  QWidget* top = navigator_->widget(navigator_->count() - 1);
  navigator_->removeWidget(top);
  navigator_->setCurrentIndex(navigator_->count() - 1);
  // The popped screen may be the one whose button asked for this.
  top->hide();
  top->deleteLater();
  return true;
}

bool MyApp::back() {
  // Only the options screen is left by Back: below the playlists screen lies the
  // sign-in screen of a session that is still signed in.
  if (!qobject_cast<Options*>(currentRoute())) return false;
  return pop();
}

QWidget* MyApp::home() const {
  return navigator_->widget(0);
}

QWidget* MyApp::currentRoute() const {
  return navigator_->currentWidget();
}

int MyApp::routeCount() const {
  return navigator_->count();
}

void MyApp::showMessage(const QString& text) {
  messageBar_->showMessage(text);
}
