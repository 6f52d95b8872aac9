/*
 * Builds the program's icon once from the embedded SVG and shares it.
 */
#include "app/ProgramIcon.h"

namespace program_icon {

QIcon icon() {
  static const QIcon made(QString::fromLatin1(resource));
  return made;
}

}  // namespace program_icon
