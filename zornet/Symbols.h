#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

// Symbols from the Material Design icon font shipped inside the program.
namespace symbols {

// Code points of the symbols the screens use.
inline constexpr char32_t login = 0xF342;
inline constexpr char32_t account = 0xF004;
inline constexpr char32_t key = 0xF306;
inline constexpr char32_t cloudOff = 0xF164;
inline constexpr char32_t settings = 0xF493;
inline constexpr char32_t codeTags = 0xF174;
inline constexpr char32_t supportAgent = 0xF2CE;
inline constexpr char32_t arrowLeft = 0xF04D;
inline constexpr char32_t accountCircle = 0xF009;
inline constexpr char32_t hourglass = 0xF51F;
inline constexpr char32_t doubleCheck = 0xF12D;
inline constexpr char32_t close = 0xF156;

// The icon font at pixelSize; the font is registered on first use.
QFont font(int pixelSize);
// The text that shows the symbol in that font.
QString text(char32_t symbol);
// An icon of the symbol in color.
QIcon icon(char32_t symbol, const QColor& color, int pixelSize = 24);

}  // namespace symbols

// The logo shown in title bars and while the playlists load.
namespace logo {
inline const QString resource = QStringLiteral(":/assets/images/logo_white_tranparent.png");
}
