#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

// The title bar of every screen: colorTop, the logo centred, an item at the leading
// edge and actions at the trailing edge. The leading edge holds either the shared
// leadingStatus of config (sign-in and playlists screens), which it follows as it
// changes, or the back control of a screen pushed on top of another.
class TitleBar : public QWidget {
  Q_OBJECT
 public:
  enum class Leading { SharedStatus, Back };

  explicit TitleBar(Leading leading, QWidget* parent = nullptr);

  // Appends a widget at the trailing edge, after those added before.
  void addTrailing(QWidget* widget);

  static constexpr int kHeight = 56;
  static constexpr int kLeadingWidth = 150;

 signals:
  void backRequested();

 private:
  void showLeadingStatus();

  QWidget* leadingSlot_;
  QLabel* offlineLabel_ = nullptr;
  QHBoxLayout* trailing_;
};
