#include "widgets/CountSelector.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QWheelEvent>

CountSelector::CountSelector(QWidget* parent) : QComboBox(parent) {
  // The wheel must not give it focus either: focus would make the next key pick.
  setFocusPolicy(Qt::StrongFocus);
  // The pop-up list is made opaque when it is first shown, not here: asking for the
  // view makes its container (a list view, scroll bars, scrollers) at once, for every
  // row of a long list, though most rows never open theirs.
}

void CountSelector::makePopupOpaque() {
  // The list sits in a top-level container that some styles make translucent.
  QWidget* container = view()->window();
  if (container != window()) container->setAttribute(Qt::WA_TranslucentBackground, false);
  view()->setAutoFillBackground(true);
}

void CountSelector::showPopup() {
  makePopupOpaque();
  QComboBox::showPopup();
}

void CountSelector::wheelEvent(QWheelEvent* event) {
  // Ignored events travel on to the parent: the list of rows scrolls.
  event->ignore();
}

void CountSelector::keyPressEvent(QKeyEvent* event) {
  const bool alt = event->modifiers().testFlag(Qt::AltModifier);
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_F4:
    case Qt::Key_Select:
      QComboBox::keyPressEvent(event);
      return;
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (alt) {
        QComboBox::keyPressEvent(event);
        return;
      }
      break;
    default:
      break;
  }
  event->ignore();
}
