#pragma once

#include <QComboBox>

// The count selector of a playlist row. A count changes only by a deliberate pick
// in the open list: the mouse wheel over a closed selector scrolls the list of
// rows instead, and the keys that would step or search through a closed
// QComboBox (arrows, Page Up/Down, Home/End, letters, digits) are passed on
// unused. Space, F4 and Alt+Up/Down open the list as usual.
//
// Its pop-up list is opaque: a translucent pop-up draws black on an X11 desktop
// without a compositor.
class CountSelector : public QComboBox {
  Q_OBJECT
 public:
  explicit CountSelector(QWidget* parent = nullptr);

  void showPopup() override;

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void makePopupOpaque();
};
