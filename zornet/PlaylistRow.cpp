#include "PlaylistRow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QStringListModel>
#include <QToolTip>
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

// The font of the status texts: the row's at 10 points.
QFont smallFont(QFont font) {
  font.setPointSize(10);
  return font;
}

// One hidden label per colour that lays out and draws the text lines of every row.
QLabel& stamp(bool dim) {
  static QLabel* stamps[2] = {};
  QLabel*& made = stamps[dim];
  if (!made) {
    made = new QLabel;
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, dim ? dimmed() : COLORS::colorLabel());
    made->setPalette(palette);
    // Deleted from the application's destructor, while the application still exists.
    qAddPostRoutine([] {
      delete stamps[0];
      delete stamps[1];
      stamps[0] = stamps[1] = nullptr;
    });
  }
  return *made;
}

}  // namespace

// A line of text of a row (its name, its estimate, its status) that takes the place
// and looks of a label in the row's font, without a widget of its own: a list of
// hundreds of rows would otherwise hold three labels per row. The row draws it. Its
// sizes are those a label reports to a layout (size hint, minimum size hint, the
// preferred size policy), taken from the stamp label with the same text and font.
class PlaylistRow::TextLine : public QLayoutItem {
 public:
  // dim: in the dimmed colour; small: at the size of the status texts.
  TextLine(PlaylistRow* row, QString text, bool dim, bool small = false)
      : row_(row), text_(std::move(text)), dim_(dim), small_(small) {}

  const QString& text() const { return text_; }
  // As a label's setText: the row lays out and draws the new text.
  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    measured_ = false;
    row_->layout()->invalidate();
    row_->update();
  }

  QSize sizeHint() const override {
    measure();
    return hint_;
  }
  QSize minimumSize() const override {
    measure();
    return minimum_;
  }
  QSize maximumSize() const override { return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); }
  Qt::Orientations expandingDirections() const override { return {}; }
  QSizePolicy::ControlTypes controlTypes() const override { return QSizePolicy::Label; }
  bool isEmpty() const override { return false; }
  void setGeometry(const QRect& rect) override {
    if (rect != rect_) row_->update();
    rect_ = rect;
  }
  QRect geometry() const override { return rect_; }
  void invalidate() override { measured_ = false; }

  void draw(QPainter& painter) const {
    QLabel& label = prepared();
    label.resize(rect_.size());
    // A widget rendered with a painter is placed in the coordinates of the painter's
    // device (the window's backing store, at its pixel ratio), not of the row.
    const QPointF origin = painter.deviceTransform().map(QPointF(rect_.topLeft()));
    label.render(&painter, (origin / painter.device()->devicePixelRatioF()).toPoint(), QRegion(),
                 QWidget::DrawChildren);
  }

 private:
  QLabel& prepared() const {
    QLabel& label = stamp(dim_);
    label.setFont(small_ ? smallFont(row_->font()) : row_->font());
    label.setText(text_);
    return label;
  }
  void measure() const {
    if (measured_) return;
    const QLabel& label = prepared();
    // As a layout takes a label's sizes (QWidgetItem): the hint is never below the
    // minimum hint, and a preferred policy shrinks to the minimum hint.
    minimum_ = label.minimumSizeHint();
    hint_ = label.sizeHint().expandedTo(minimum_);
    measured_ = true;
  }

  PlaylistRow* row_;
  QString text_;
  bool dim_;
  bool small_;
  QRect rect_;
  mutable bool measured_ = false;
  mutable QSize hint_;
  mutable QSize minimum_;
};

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
  name_ = new TextLine(this, shown(summary.value(QStringLiteral("name"))), false);
  estimate_ = new TextLine(this, estimateLine(summary), true);
  texts->addItem(name_);
  texts->addItem(estimate_);
  row->addLayout(texts, 1);
  // What the labels gave assistive tools.
  setAccessibleName(name_->text());
  setAccessibleDescription(estimate_->text());

  indicator_ = new StatusIndicator(this);
  row->addWidget(indicator_);
  status_ = new TextLine(this, QString(), false, true);
  row->addItem(status_);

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

QString PlaylistRow::name() const {
  return name_->text();
}

QString PlaylistRow::estimate() const {
  return estimate_->text();
}

QString PlaylistRow::status() const {
  return status_->text();
}

void PlaylistRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  name_->draw(painter);
  estimate_->draw(painter);
  status_->draw(painter);
}

bool PlaylistRow::event(QEvent* event) {
  // The status text has no widget of its own: its tooltip is shown by the row when
  // the pointer rests on the text.
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    if (!statusToolTip_.isEmpty() && status_->geometry().contains(help->pos())) {
      QToolTip::showText(help->globalPos(), statusToolTip_, this, status_->geometry());
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

void PlaylistRow::display(const QJsonValue& count, std::optional<qint64> tracks,
                          const QString& status, SyncIcon icon, const QString& statusTip) {
  statusToolTip_ = statusTip;
  const QString choice = choiceFor(count);
  selector_->setCurrentIndex(choices().indexOf(choice));
  // The service holds fewer tracks than picked (or some other number): say how
  // many beside the pick, which stays as the user made it.
  const bool other = tracks && *tracks != 0 && QString::number(*tracks) != choice;
  // Made the first time it is needed: most rows never show it.
  if (other && !tracksNote_) {
    tracksNote_ = label(QString(), QStringLiteral("tracksNote"), this, dimmed());
    tracksNote_->setFont(smallFont(font()));
    auto* row = static_cast<QHBoxLayout*>(layout());
    row->insertWidget(row->indexOf(status_) + 1, tracksNote_);
  }
  if (tracksNote_) tracksNote_->setVisible(other);
  if (other) tracksNote_->setText(QString::number(*tracks) + QStringLiteral(" tracks"));
  status_->setText(status);
  indicator_->setIcon(icon);
}
