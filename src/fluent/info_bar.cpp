/*
 * Shows short message bars stacked at the top of a parent widget. Showing a bar enters it in a
 * stack object that is created on first use, owned by the parent and shared by its bars; the stack
 * sizes, centres and places them again when a bar comes or goes or the area changes size. The
 * display timer and the close button both lead to fadeOut, whose animation closes the bar. Closing
 * takes it off the stack, emits closedSignal and schedules its deletion, so a pointer to a bar
 * must not be used after that.
 */
#include "fluent/info_bar.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "fluent/fluent_log.h"
#include "fluent/fluent_style_sheet.h"
#include "fluent/icon.h"
#include "fluent/navigation_window.h"
#include "fluent/theme.h"
#include "fluent/transparent_tool_button.h"

namespace kv::fluent {

namespace {

constexpr int kTopMargin = 24;
constexpr int kSpacing = 8;
constexpr int kSideMargin = 24;

// Keeps the bars of one parent stacked at its top, in the order they were shown. On a navigation
// window the bars stand over the page area: below the title bar and beside the navigation, which
// stay usable while a bar shows.
class InfoBarStack : public QObject {
public:
    explicit InfoBarStack(QWidget* parent) : QObject(parent), parent_(parent) {
        setObjectName(QStringLiteral("kvInfoBarStack"));
        parent->installEventFilter(this);
        if (auto* window = qobject_cast<NavigationWindow*>(parent)) {
            area_ = window->stackedWidget();
            area_->installEventFilter(this);
        }
    }

    // Gives the parent's one stack, making it on the first call. The class has no Q_OBJECT of its
    // own, so the object name is what singles it out among the parent's direct children.
    static InfoBarStack* of(QWidget* parent) {
        auto* stack = parent->findChild<InfoBarStack*>(QStringLiteral("kvInfoBarStack"), Qt::FindDirectChildrenOnly);
        return stack ? stack : new InfoBarStack(parent);
    }

    void add(InfoBar* bar) {
        // A bar hidden and shown again comes here twice; it keeps its place and is not listed a
        // second time.
        for (const Held& held : bars_)
            if (held.bar == bar) return;
        bars_.push_back({bar, bar});
        // Emitted by QObject's destructor, when the bar is no longer an InfoBar: it is found by
        // its QObject address alone, never cast back.
        connect(bar, &QObject::destroyed, this, [this](QObject* gone) {
            std::erase_if(bars_, [gone](const Held& held) { return held.object == gone; });
            relayout();
        });
        relayout();
    }

    void remove(InfoBar* bar) {
        std::erase_if(bars_, [bar](const Held& held) { return held.bar == bar; });
        relayout();
    }

    // Where the bars stand, in the parent's coordinates.
    QRect area() const {
        // The page area may be nested deeper than the parent's direct children, so its origin is
        // mapped into the parent's coordinates, the ones the bars are moved in.
        if (area_ && area_->isVisibleTo(parent_)) return QRect(area_->mapTo(parent_, QPoint(0, 0)), area_->size());
        return parent_->rect();
    }

    void relayout() {
        const QRect room = area();
        // With bars 44 high the first stands 24 below the top of the area and the second at 24 +
        // 44 + 8 = 76.
        int y = room.top() + kTopMargin;
        for (const Held& held : bars_) {
            InfoBar* bar = held.bar;
            // Must come before the move, which uses the resulting width and height. An area 600
            // wide allows 552; below 148 the floor of 100 takes over and the side margins shrink.
            bar->fitWidth(qMax(100, room.width() - 2 * kSideMargin));
            bar->move(room.left() + (room.width() - bar->width()) / 2, y);
            y += bar->height() + kSpacing;
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A move counts for the page area alone, since it shifts the area within the parent;
        // moving the parent leaves its children's coordinates as they are. The event is passed on
        // in either case.
        if ((watched == parent_ || watched == area_) &&
            (event->type() == QEvent::Resize || (watched == area_ && event->type() == QEvent::Move)))
            relayout();
        return QObject::eventFilter(watched, event);
    }

private:
    // A bar stays listed from its showing until its destruction begins.
    struct Held {
        QObject* object;
        InfoBar* bar;
    };
    QWidget* parent_;
    // Null unless the parent is a navigation window, and null again once the page widget is
    // destroyed; area() then falls back to the whole parent.
    QPointer<QWidget> area_;
    std::vector<Held> bars_;
};

FluentIcon iconOf(InfoBarKind kind) {
    switch (kind) {
        case InfoBarKind::Success:
            return FluentIcon::Success;
        case InfoBarKind::Warning:
            return FluentIcon::Warning;
        case InfoBarKind::Error:
            return FluentIcon::Error;
        case InfoBarKind::Information:
            return FluentIcon::Information;
    }
    return FluentIcon::Information;
}

}  // namespace

InfoBar::InfoBar(InfoBarKind kind, const QString& title, const QString& content, QWidget* parent, int duration,
                 bool isClosable, Qt::Orientation orient)
    : QFrame(parent),
      kind_(kind),
      duration_(duration),
      iconLabel_(new QLabel(this)),
      titleLabel_(new QLabel(title, this)),
      contentLabel_(new QLabel(content, this)),
      closeButton_(new TransparentToolButton(FluentIcon::Close, this)),
      opacity_(new QGraphicsOpacityEffect(this)) {
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    contentLabel_->setObjectName(QStringLiteral("contentLabel"));
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setFixedSize(28, 28);
    closeButton_->setIconSize(QSize(12, 12));
    closeButton_->setVisible(isClosable);
    titleLabel_->setVisible(!title.isEmpty());
    contentLabel_->setVisible(!content.isEmpty());
    // Remembered because fitWidth switches wrapping on for a narrow parent and has to return to
    // this setting when there is room again.
    alwaysWraps_ = orient == Qt::Vertical;
    contentLabel_->setWordWrap(alwaysWraps_);
    iconLabel_->setFixedSize(20, 20);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 8, 8);
    layout->setSpacing(12);
    const Qt::Alignment edge = orient == Qt::Vertical ? Qt::AlignTop : Qt::AlignVCenter;
    layout->addWidget(iconLabel_, 0, edge);
    if (orient == Qt::Vertical) {
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        column->addWidget(titleLabel_);
        column->addWidget(contentLabel_);
        layout->addLayout(column, 1);
    } else {
        layout->addWidget(titleLabel_);
        layout->addWidget(contentLabel_, 1);
    }
    layout->addWidget(closeButton_, 0, edge);
    setMinimumHeight(44);

    opacity_->setOpacity(1.0);
    setGraphicsEffect(opacity_);
    connect(closeButton_, &QToolButton::clicked, this, &InfoBar::fadeOut);
    FluentStyleSheet(FluentStyleSheet::InfoBar).apply(this);
    // The icon's pixmap has its colour drawn in, so it must be made anew after a theme change. The
    // border and background are looked up in paintEvent and need only the repaint.
    auto refresh = [this] {
        iconLabel_->setPixmap(coloredIcon(iconOf(kind_), statusIconColor(kind_, isDarkTheme())).pixmap(20, 20));
        update();
    };
    refresh();
    connect(&ThemeManager::instance(), &ThemeManager::themeChanged, this, refresh);
    connect(&ThemeManager::instance(), &ThemeManager::themeColorChanged, this, refresh);
}

InfoBar* InfoBar::create(InfoBarKind kind, const QString& title, const QString& content, QWidget* parent, int duration,
                         bool isClosable, Qt::Orientation orient) {
    if (!parent) {
        warnOnce(QStringLiteral("infobar-parent"), QStringLiteral("an info bar without a parent is not shown"));
        return nullptr;
    }
    auto* bar = new InfoBar(kind, title, content, parent, duration, isClosable, orient);
    bar->show();
    return bar;
}

InfoBar* InfoBar::success(const QString& title, const QString& content, QWidget* parent, int duration,
                          bool isClosable) {
    return create(InfoBarKind::Success, title, content, parent, duration, isClosable);
}

InfoBar* InfoBar::warning(const QString& title, const QString& content, QWidget* parent, int duration,
                          bool isClosable) {
    return create(InfoBarKind::Warning, title, content, parent, duration, isClosable);
}

InfoBar* InfoBar::error(const QString& title, const QString& content, QWidget* parent, int duration, bool isClosable) {
    return create(InfoBarKind::Error, title, content, parent, duration, isClosable);
}

InfoBar* InfoBar::info(const QString& title, const QString& content, QWidget* parent, int duration, bool isClosable) {
    return create(InfoBarKind::Information, title, content, parent, duration, isClosable);
}

QString InfoBar::title() const {
    return titleLabel_->text();
}
QString InfoBar::content() const {
    return contentLabel_->text();
}

// Measures the bar at its natural wrapping first, so one that was wrapped in a narrow window goes
// back to a single line when the window widens. Only if that is wider than maxWidth is wrapping
// forced and the height taken from the wrapped text, never under the minimum of 44.
void InfoBar::fitWidth(int maxWidth) {
    auto wrap = [this](bool on) {
        if (contentLabel_->wordWrap() == on) return;
        contentLabel_->setWordWrap(on);
        // Drops the layout's stored size hints, so that the measuring that follows sees the new
        // wrapping.
        layout()->invalidate();
    };
    wrap(alwaysWraps_);
    adjustSize();
    if (width() <= maxWidth) return;
    wrap(true);
    resize(maxWidth, std::max(minimumHeight(), heightForWidth(maxWidth)));
}

// Stacking happens here and not in create(), so a bar built with the constructor is placed too
// once it is shown.
void InfoBar::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    if (auto* parent = parentWidget()) {
        InfoBarStack::of(parent)->add(this);
        raise();
    }
    // The timer is started at the first showing only; hiding and showing the bar again does not
    // extend its time. A duration of 0 starts the fade on the next pass of the event loop, and a
    // negative one sets no timer.
    if (duration_ >= 0 && !timerStarted_) {
        timerStarted_ = true;
        QTimer::singleShot(duration_, this, &InfoBar::fadeOut);
    }
}

void InfoBar::fadeOut() {
    // The first call wins: a click on the close button during a fade, or the timer running out
    // after a click, neither restarts the fade nor closes the bar twice.
    if (fade_) return;
    fade_ = new QPropertyAnimation(opacity_, "opacity", this);
    fade_->setDuration(200);
    fade_->setStartValue(opacity_->opacity());
    fade_->setEndValue(0.0);
    connect(fade_, &QPropertyAnimation::finished, this, [this] { close(); });
    fade_->start();
}

void InfoBar::closeEvent(QCloseEvent* event) {
    event->accept();
    // Taken off the stack now, so the bars below move up without waiting for the deferred
    // deletion. The stack is looked up without of(), which would create one for a bar that was
    // never shown.
    if (auto* parent = parentWidget())
        if (auto* stack =
                parent->findChild<InfoBarStack*>(QStringLiteral("kvInfoBarStack"), Qt::FindDirectChildrenOnly))
            stack->remove(this);
    hide();
    emit closedSignal();
    // Deferred because this runs inside the finished signal of the bar's own animation; receivers
    // of closedSignal called directly still find the bar alive.
    deleteLater();
}

void InfoBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDarkTheme();
    p.setPen(QPen(statusBorder(kind_, dark), 1));
    p.setBrush(statusBackground(kind_, dark));
    // The pen is centred on the path, so the inset of half its width keeps the whole 1 pixel
    // border inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

}  // namespace kv::fluent
