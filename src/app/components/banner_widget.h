#pragma once

#include <QImage>
#include <QPainterPath>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class QLabel;

namespace kv {

namespace fluent {
class RoundMenu;
}

// The banner's sizes. Each is 0 (or an empty crop) when a width it divides by is 0.
// Height at construction from the main window's size: min(H - 320, (W - 73) * ph / pw).
int banner_initial_height(QSize window, QSize picture);
// Height from the visible area and the banner's width: min(visibleH - 271, bannerW * ph / pw).
int banner_height(QSize visible, int bannerWidth, QSize picture);
// The top part of the picture with the banner's aspect ratio: full width, pw * bannerH / bannerW.
QRect banner_crop(QSize picture, QSize banner);

// The home page's banner: a picture the user can change, cut to the banner's aspect ratio from
// its top, with the program's name over it and a menu to change or restore the picture.
class BannerWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kDefaultPath = "./assets/app/images/bg37.jpg";

    // `visibleArea`: the page's viewport whose size the banner follows; `windowSize`: the main
    // window's size at construction.
    BannerWidget(QWidget* visibleArea, QSize windowSize, QWidget* parent = nullptr);

    // "更换背景图片" and "恢复默认图片".
    void changeBackground();
    void restoreDefault();

    const QString& picturePath() const { return picturePath_; }
    const QImage& picture() const { return picture_; }
    fluent::RoundMenu* menu() const { return menu_; }
    QLabel* galleryLabel() const { return galleryLabel_; }
    // The cached crop (null while there is none) and the visible size it was made at.
    const QImage& cachedImage() const { return cache_; }
    QSize cachedVisibleSize() const { return cacheVisibleSize_; }
    const QPainterPath& clipPath() const { return clip_; }
    // Makes the cache for the current sizes when it is missing or stale (what a paint does).
    void ensureCache();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Takes the height for the current width and visible area as soon as they are laid out, so
    // the page is painted the first time at the height it keeps (no jump after the first paint).
    void fitHeight();
    bool hasRestoreEntry() const;
    void addRestoreEntry();
    void dropCache();

    QWidget* visibleArea_;
    QString picturePath_;
    QImage picture_;
    fluent::RoundMenu* menu_;
    QLabel* galleryLabel_;
    QImage cache_;
    QPainterPath clip_;
    QSize cacheVisibleSize_;
};

}  // namespace kv
