#pragma once

#include <QColor>

// The palette shared by every screen. Each colour is made once, on first use.
namespace COLORS {
// Title bars of all screens; the "Contact Support" button of the options screen.
const QColor& colorTop();
// Page backgrounds of all screens.
const QColor& colorBackground();
// Fill of the sign-in buttons, the options gear, the playlists loading indicator.
const QColor& colorSelection();
// Text typed into the sign-in fields.
const QColor& colorText();
// Labels and symbols on the dark backgrounds.
const QColor& colorLabel();
// The "Offline mode" label and the drive service's notices.
const QColor& colorNotice();
}  // namespace COLORS
