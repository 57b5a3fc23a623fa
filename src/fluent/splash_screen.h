#pragma once

#include <QIcon>
#include <QSize>
#include <QWidget>

namespace kv::fluent {

class TitleBar;

// A cover over its window while the window builds its pages: the window's background, the icon
// in the middle and a title bar of its own. `finish()` takes it away.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    SplashScreen(const QIcon& icon, QWidget* parent);

    void setIcon(const QIcon& icon);
    QIcon icon() const { return icon_; }
    void setIconSize(const QSize& size);
    QSize iconSize() const { return iconSize_; }
    // Where the icon is drawn, in the splash's coordinates.
    QRect iconRect() const;
    TitleBar* titleBar() const { return titleBar_; }

    // Hides the splash and deletes it once control returns to the event loop.
    void finish();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon icon_;
    QSize iconSize_{96, 96};
    TitleBar* titleBar_;
};

}  // namespace kv::fluent
