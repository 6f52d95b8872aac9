/*
 * Registers the bundled icon font once, on first need, and turns code points into text, fonts and
 * icons drawn in it.
 */
#include "Symbols.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

namespace symbols {
namespace {

QString family() {
  // The lambda runs once per process. If the resource yields no family, the name stays empty for
  // the rest of the run.
  static const QString name = [] {
    const int id = QFontDatabase::addApplicationFont(
        QStringLiteral(":/fonts/materialdesignicons-webfont.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
  }();
  return name;
}

}  // namespace

QFont font(int pixelSize) {
  QFont result(family());
  result.setPixelSize(pixelSize);
  return result;
}

QString text(char32_t symbol) {
  return QString::fromUcs4(&symbol, 1);
}

QIcon icon(char32_t symbol, const QColor& color, int pixelSize) {
  // A square pixmap, pixelSize on each side, is cleared to transparent so that only the glyph
  // shows.
  QPixmap pixmap(pixelSize, pixelSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font(pixelSize));
  painter.setPen(color);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, text(symbol));
  return QIcon(pixmap);
}

}  // namespace symbols
