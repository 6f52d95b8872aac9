#include "RestartWidget.h"

#include <QVBoxLayout>

RestartWidget::RestartWidget(ChildFactory makeChild, QWidget* parent)
    : QWidget(parent), makeChild_(std::move(makeChild)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  adopt(makeChild_());
}

bool RestartWidget::restartApp(QWidget* element) {
  for (QWidget* at = element; at; at = at->parentWidget()) {
    if (auto* restart = qobject_cast<RestartWidget*>(at)) {
      restart->restartApp();
      return true;
    }
  }
  return false;
}

void RestartWidget::restartApp() {
  ++key_;
  if (rebuildPending_) return;
  rebuildPending_ = true;
  QMetaObject::invokeMethod(this, &RestartWidget::rebuild, Qt::QueuedConnection);
}

void RestartWidget::rebuild() {
  rebuildPending_ = false;
  // Deleting the old tree at once, not later, is what guarantees that none of its
  // timers, connectivity registrations or pending answers can reach anything:
  // they are all owned by, or bound to, objects of that tree.
  delete child_;
  child_ = nullptr;
  adopt(makeChild_());
  emit restarted();
}

void RestartWidget::adopt(QWidget* child) {
  child_ = child;
  child_->setParent(this);
  layout()->addWidget(child_);
  setWindowTitle(child_->windowTitle());
  connect(child_, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
  child_->show();
}
