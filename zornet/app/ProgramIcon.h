#pragma once

#include <QIcon>

// The program's own icon (the window's, the status icon's base and the one installed
// for the desktop's menus), from the SVG carried in the program.
namespace program_icon {

inline constexpr const char* resource = ":/icons/zornet.svg";
QIcon icon();

}  // namespace program_icon
