/*
 * Shows a picture scaled to the banner's width and cut off at the bottom, under a title label that
 * opens a menu. A resize of the banner or of the visible area reaches fitHeight(); the next paint
 * runs ensureCache(), which sets the height again, crops, scales and stores the result. Changing
 * or restoring the picture swaps picture_, saves its path, drops the cache and asks for a repaint.
 * The cache is not compared with the picture it came from, so dropCache() must follow such a swap.
 */
#include "app/components/banner_widget.h"
#include "app/card/card_config.h"

#include <QAction>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/common/file_chooser.h"
#include "app/common/qt_text.h"
#include "app/ui_language.h"
#include "fluent/round_menu.h"
#include "module/config/config.h"
#include "module/localization/localization.h"

namespace kv {

namespace {

// The menu entry is found again by comparing its text with this one, so adding, searching and
// removing must all use this function.
QString restoreText() {
    return q(kv::tr("恢复默认图片"));
}

// Compares absolute forms, so the relative default path equals the full path of the same file.
bool samePath(const QString& a, const QString& b) {
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

}  // namespace

// Example: a 1280x720 window and a 1920x1080 picture give min(400, 1207 * 1080 / 1920 = 678) =
// 400. A window lower than 320 would give a negative height, hence the floor of 0.
int banner_initial_height(QSize window, QSize picture) {
    if (picture.width() <= 0) return 0;
    const long long scaled = static_cast<long long>(window.width() - 73) * picture.height() / picture.width();
    return std::max(0, static_cast<int>(std::min<long long>(window.height() - 320, scaled)));
}

// Example: a visible area 700 high, a banner 1000 wide and a 1920x1080 picture give min(429, 562)
// = 429.
int banner_height(QSize visible, int bannerWidth, QSize picture) {
    if (picture.width() <= 0 || bannerWidth <= 0) return 0;
    const long long scaled = static_cast<long long>(bannerWidth) * picture.height() / picture.width();
    return std::max(0, static_cast<int>(std::min<long long>(visible.height() - 271, scaled)));
}

// For a 1920x1080 picture and a 1000x429 banner the crop is 1920x823. The division truncates, so a
// very flat banner can give height 0, which ensureCache() treats as nothing to draw.
QRect banner_crop(QSize picture, QSize banner) {
    if (picture.width() <= 0 || banner.width() <= 0 || banner.height() <= 0) return {};
    const long long height = static_cast<long long>(picture.width()) * banner.height() / banner.width();
    return {0, 0, picture.width(), static_cast<int>(std::min<long long>(height, picture.height()))};
}

BannerWidget::BannerWidget(QWidget* visibleArea, QSize windowSize, QWidget* parent)
    : QWidget(parent), visibleArea_(visibleArea) {
    // The configured picture, else the default one; one that cannot be decoded counts as missing.
    const QString configured = q(cfg().get_string("banner_path", kDefaultPath));
    picturePath_ = configured;
    if (!QFileInfo::exists(configured) || !picture_.load(configured)) {
        // If the default picture fails to load too, picture_ stays null, its size counts as 0x0
        // and the banner gets height 0.
        picturePath_ = QString::fromLatin1(kDefaultPath);
        picture_.load(picturePath_);
    }

    menu_ = new fluent::RoundMenu(this);
    QAction* change = menu_->addAction(q(kv::tr("更换背景图片")));
    connect(change, &QAction::triggered, this, [this] { changeBackground(); });
    if (!samePath(picturePath_, QString::fromLatin1(kDefaultPath))) addRestoreEntry();

    galleryLabel_ = new QLabel(this);
    galleryLabel_->setObjectName(QStringLiteral("galleryLabel"));
    const std::string& language = ui_language_now();
    // The second line appears for zh_CN, zh_TW and an empty language.
    const bool oneLine = !language.empty() && language != "zh_CN" && language != "zh_TW";
    galleryLabel_->setText(oneLine ? q(kv::tr("珂薇vud"))
                                   : q(kv::tr("珂薇vud")) + QStringLiteral("\nKorvellRurodavir"));
    galleryLabel_->setStyleSheet(QStringLiteral("color: white;font-size: 30px; font-weight: 600;"));
    auto* shadow = new QGraphicsDropShadowEffect(galleryLabel_);
    shadow->setColor(Qt::black);
    shadow->setBlurRadius(20);
    shadow->setOffset(1.2, 1.2);
    galleryLabel_->setGraphicsEffect(shadow);
    galleryLabel_->setCursor(Qt::PointingHandCursor);
    galleryLabel_->installEventFilter(this);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    // The title keeps the banner's margin from the left edge as from the top.
    column->setContentsMargins(20, 20, 20, 10);
    column->addWidget(galleryLabel_);
    column->addStretch(1);

    setFixedHeight(banner_initial_height(windowSize, picture_.size()));
    if (visibleArea_) visibleArea_->installEventFilter(this);
}

// A press of any button on the title opens the menu at the cursor and is consumed; a resize of the
// visible area only updates the height and is passed on.
bool BannerWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == galleryLabel_ && event->type() == QEvent::MouseButtonPress) {
        menu_->popup(static_cast<QMouseEvent*>(event)->globalPosition().toPoint(), true);
        return true;
    }
    if (watched == visibleArea_ && event->type() == QEvent::Resize) fitHeight();
    return QWidget::eventFilter(watched, event);
}

void BannerWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitHeight();
}

void BannerWidget::fitHeight() {
    // Until the visible area is laid out its size means nothing.
    if (picture_.isNull() || width() <= 0 || !visibleArea_ || !visibleArea_->testAttribute(Qt::WA_Resized)) return;
    const int height = banner_height(visibleArea_->size(), width(), picture_.size());
    // setFixedHeight() can send another resize event that leads back here; the unchanged height
    // then ends the loop.
    if (minimumHeight() != height || maximumHeight() != height) setFixedHeight(height);
}

bool BannerWidget::hasRestoreEntry() const {
    const auto actions = menu_->actions();
    return std::any_of(actions.begin(), actions.end(), [](QAction* a) { return a->text() == restoreText(); });
}

void BannerWidget::addRestoreEntry() {
    QAction* restore = menu_->addAction(restoreText());
    connect(restore, &QAction::triggered, this, [this] { restoreDefault(); });
}

void BannerWidget::dropCache() {
    cache_ = QImage();
    clip_ = QPainterPath();
    cacheVisibleSize_ = QSize();
}

void BannerWidget::changeBackground() {
    const QString chosen = choose_file(this, q(kv::tr("选择图片")), QDir::currentPath(),
                                       q(kv::tr("图片文件")) + QStringLiteral(" (*.png *.jpg *.jpeg *.bmp *.gif);;") + q(kv::tr("所有文件")) + QStringLiteral(" (*)"));
    if (chosen.isEmpty()) return;
    if (!samePath(chosen, QString::fromLatin1(kDefaultPath)) && !hasRestoreEntry()) addRestoreEntry();
    // Loaded into a local image first, so a file that cannot be decoded leaves the shown picture
    // and the saved path as they were.
    QImage opened;
    if (!opened.load(chosen)) return;
    picture_ = opened;
    picturePath_ = chosen;
    write_setting(this, "banner_path", chosen.toStdString());
    // The new picture may have another aspect ratio; ensureCache() sets the matching height at the
    // next paint.
    dropCache();
    update();
}

void BannerWidget::restoreDefault() {
    QImage opened;
    if (!opened.load(QString::fromLatin1(kDefaultPath))) return;
    picture_ = opened;
    picturePath_ = QString::fromLatin1(kDefaultPath);
    write_setting(this, "banner_path", std::string(kDefaultPath));
    dropCache();
    for (QAction* action : menu_->actions()) {
        if (action->text() != restoreText()) continue;
        menu_->removeAction(action);
        // The menu starts this from the action's own triggered signal, so the action must outlive
        // the call.
        action->deleteLater();
        break;
    }
    update();
}

void BannerWidget::ensureCache() {
    if (picture_.isNull() || picture_.width() <= 0 || width() <= 0) {
        dropCache();
        return;
    }
    const QSize visible = visibleArea_ ? visibleArea_->size() : size();
    if (!cache_.isNull() && visible == cacheVisibleSize_) return;
    cacheVisibleSize_ = visible;
    setFixedHeight(banner_height(visible, width(), picture_.size()));
    // Must come after setFixedHeight(), so that height() is already the new one.
    const QRect crop = banner_crop(picture_.size(), QSize(width(), height()));
    if (crop.isEmpty()) {
        cache_ = QImage();
        clip_ = QPainterPath();
        return;
    }
    // Kept at the banner's own pixel size in the screen's format: a paint copies it as it is
    // (scaling and converting the whole picture on every paint cost tens of ms and megabytes).
    const qreal ratio = devicePixelRatioF();
    // At a ratio of 2 a 1000x429 banner gets a 2000x858 image. The crop already has the banner's
    // proportions up to rounding, so ignoring the aspect ratio does not visibly distort it.
    cache_ = picture_.copy(crop)
                 .scaled(QSize(width(), height()) * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                 .convertToFormat(QImage::Format_RGB32);
    cache_.setDevicePixelRatio(ratio);
    // Rounded at the top-left corner only: the other corners lie outside the banner, also when the
    // picture is smaller than the banner.
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, std::max(crop.width(), width()) + 50, std::max(crop.height(), height()) + 50), 10,
                        10);
    clip_ = path.simplified();
}

void BannerWidget::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    ensureCache();
    if (cache_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
    painter.setClipPath(clip_);
    painter.drawImage(rect(), cache_);
}

}  // namespace kv
