#include "PlaylistRow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStringListModel>
#include <QVBoxLayout>

#include "Colors.h"
#include "Symbols.h"
#include "widgets/CountSelector.h"
#include "widgets/RemoteImage.h"
#include "widgets/StatusIndicator.h"

namespace {

constexpr int kCoverSize = 50;

// A summary's value as the row shows it: text as it is, numbers in decimal.
QString shown(const QJsonValue& value) {
  if (value.isString()) return value.toString();
  if (value.isDouble()) return QString::number(value.toDouble(), 'g', 17);
  return value.toVariant().toString();
}

// The colour of the secondary texts: the estimate line and the track note.
QColor dimmed() {
  QColor color = COLORS::colorLabel();
  color.setAlphaF(0.6);
  return color;
}

// A label in the row's text colour, or in color (a palette of its own).
QLabel* label(const QString& text, const QString& name, QWidget* parent,
              std::optional<QColor> color = std::nullopt) {
  auto* made = new QLabel(text, parent);
  made->setObjectName(name);
  if (color) {
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, *color);
    made->setPalette(palette);
  }
  return made;
}

}  // namespace

const QStringList& PlaylistRow::choices() {
  static const QStringList values{QStringLiteral("0"), QStringLiteral("10"), QStringLiteral("20"),
                                  QStringLiteral("50"), QStringLiteral("100")};
  return values;
}

QString PlaylistRow::choiceFor(const QJsonValue& count) {
  if (count.isString() && choices().contains(count.toString())) return count.toString();
  const double number = count.isString() ? count.toString().toDouble() : count.toDouble();
  for (const QString& choice : choices()) {
    if (choice.toDouble() >= number) return choice;
  }
  return choices().last();
}

QString PlaylistRow::estimateLine(const QJsonObject& summary) {
  const QString size = shown(summary.value(QStringLiteral("size")));
  if (size == u"unknown") return QStringLiteral("No info");
  return QStringLiteral("Estimated: ") + size + QStringLiteral(" Gb (") +
         shown(summary.value(QStringLiteral("tracks"))) + QStringLiteral(" tracks) - ") +
         shown(summary.value(QStringLiteral("duration"))) + QStringLiteral(" minutes");
}

PlaylistRow::PlaylistRow(const QJsonObject& summary, bool online, QWidget* parent)
    : QWidget(parent), id_(shown(summary.value(QStringLiteral("id")))) {
  // One palette for the row, which its labels share: the text colour of the dark
  // page, and the application's window colour, from which the selector and its list
  // draw their frames (on the page's dark one they would all but vanish).
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, COLORS::colorLabel());
  palette.setColor(QPalette::Window, QApplication::palette(this).color(QPalette::Window));
  setPalette(palette);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 6, 12, 6);

  cover_ = new RemoteImage(kCoverSize, symbols::cloudOff, this);
  cover_->setObjectName(QStringLiteral("cover"));
  if (online) {
    cover_->load(shown(summary.value(QStringLiteral("cover"))));
  } else {
    cover_->showFallback();
  }
  row->addWidget(cover_);

  auto* texts = new QVBoxLayout;
  texts->addWidget(
      label(shown(summary.value(QStringLiteral("name"))), QStringLiteral("name"), this));
  texts->addWidget(label(estimateLine(summary), QStringLiteral("estimate"), this, dimmed()));
  row->addLayout(texts, 1);

  indicator_ = new StatusIndicator(this);
  row->addWidget(indicator_);
  status_ = label(QString(), QStringLiteral("statusText"), this);
  QFont small = status_->font();
  small.setPointSize(10);
  status_->setFont(small);
  row->addWidget(status_);

  selector_ = new CountSelector(this);
  selector_->setObjectName(QStringLiteral("countSelector"));
  // One list of choices for every row's selector, not a model of its own each.
  static QStringListModel* const shared = new QStringListModel(choices());
  selector_->setModel(shared);
  // activated, not currentIndexChanged: a pick of the value shown counts too. The
  // selector lets only a pick in its open list through (see CountSelector).
  connect(selector_, &QComboBox::activated, this,
          [this](int index) { emit picked(selector_->itemText(index)); });
  row->addWidget(selector_);
}

void PlaylistRow::display(const QJsonValue& count, std::optional<qint64> tracks,
                          const QString& status, SyncIcon icon) {
  const QString choice = choiceFor(count);
  selector_->setCurrentIndex(choices().indexOf(choice));
  // The service holds fewer tracks than picked (or some other number): say how
  // many beside the pick, which stays as the user made it.
  const bool other = tracks && *tracks != 0 && QString::number(*tracks) != choice;
  // Made the first time it is needed: most rows never show it.
  if (other && !tracksNote_) {
    tracksNote_ = label(QString(), QStringLiteral("tracksNote"), this, dimmed());
    tracksNote_->setFont(status_->font());
    auto* row = static_cast<QHBoxLayout*>(layout());
    row->insertWidget(row->indexOf(status_) + 1, tracksNote_);
  }
  if (tracksNote_) tracksNote_->setVisible(other);
  if (other) tracksNote_->setText(QString::number(*tracks) + QStringLiteral(" tracks"));
  status_->setText(status);
  indicator_->setIcon(icon);
}
