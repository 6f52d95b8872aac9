/*
 * Each palette accessor builds its QColor once, in a function-local static, on its first call and
 * returns a reference that stays valid for the rest of the program.
 */
#include "Colors.h"

namespace COLORS {

const QColor& colorTop() {
  static const QColor color = QColor::fromRgba(0xFF171717);
  return color;
}

const QColor& colorBackground() {
  static const QColor color = QColor::fromRgba(0xFF303030);
  return color;
}

const QColor& colorSelection() {
  static const QColor color = QColor::fromRgba(0xFFE81943);
  return color;
}

const QColor& colorText() {
  static const QColor color = QColor::fromRgba(0xFF000000);
  return color;
}

const QColor& colorLabel() {
  static const QColor color = QColor::fromRgba(0xFFFFFFFF);
  return color;
}

const QColor& colorNotice() {
  static const QColor color = QColor::fromRgba(0xFFFFEB3B);
  return color;
}

}  // namespace COLORS
