#pragma once

#include <QWidget>

class QStackedWidget;
class TitleBar;

// The home screen: the sign-in screen. For now it holds the frame every state of
// that screen shares, the title bar with the logo and the leading status on
// colorBackground, and an empty page area; the sign-in and offline pages and the
// start-up sequence that picks between them are placed in that area.
class MyHomePage : public QWidget {
  Q_OBJECT
 public:
  explicit MyHomePage(QWidget* parent = nullptr);

  TitleBar* titleBar() const { return titleBar_; }
  QStackedWidget* pages() const { return pages_; }

 private:
  TitleBar* titleBar_;
  QStackedWidget* pages_;
};
