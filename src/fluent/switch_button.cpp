/*
 * Draws and drives an on/off switch made of a child label and a painted indicator. Mouse and key
 * handlers end in toggle(), which goes through setChecked(), the one place that changes the state
 * and emits the signal. Press and hover flags only affect painting and the click test.
 */
#include "fluent/switch_button.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "fluent/fluent_style_sheet.h"
#include "fluent/theme.h"

namespace kv::fluent {

namespace {
constexpr int kIndicatorWidth = 40;
constexpr int kIndicatorHeight = 20;
}  // namespace

SwitchButton::SwitchButton(QWidget* parent) : QWidget(parent), label_(new QLabel(this)) {
    setAttribute(Qt::WA_StyledBackground, false);
    // Focus comes by Tab only, so a click toggles the switch without moving the keyboard focus to
    // it.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(label_);
    // The indicator is painted, not a layout item, so 40 + 12 = 52 px are kept free for it on the
    // right.
    layout->addSpacing(kIndicatorWidth + 12);
    // Lets clicks on the text reach the switch itself.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumHeight(kIndicatorHeight + 4);
    FluentStyleSheet(FluentStyleSheet::SwitchButton).apply(this);
    // The label takes the switch's text colour from the sheet through its parent.
    connect(&ThemeManager::instance(), &ThemeManager::themeColorChanged, this, qOverload<>(&QWidget::update));
    connect(&ThemeManager::instance(), &ThemeManager::themeChanged, this, qOverload<>(&QWidget::update));
}

SwitchButton::SwitchButton(const QString& text, QWidget* parent) : SwitchButton(parent) {
    setText(text);
}

QString SwitchButton::text() const {
    return label_->text();
}

void SwitchButton::setText(const QString& text) {
    label_->setText(text);
    // A hidden label takes no room in the layout.
    label_->setVisible(!text.isEmpty());
}

void SwitchButton::setChecked(bool checked) {
    if (checked == checked_) return;
    checked_ = checked;
    update();
    // Emitted after the state is stored, so a slot that reads isChecked() gets the new value.
    emit checkedChanged(checked_);
}

QRect SwitchButton::indicatorRect() const {
    // Right-aligned and vertically centred: a 100 x 24 widget gives (60, 2) with size 40 x 20.
    return QRect(width() - kIndicatorWidth, (height() - kIndicatorHeight) / 2, kIndicatorWidth, kIndicatorHeight);
}

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1 px outline on pixel middles, which keeps it sharp and
    // inside the rectangle.
    const QRectF r = QRectF(indicatorRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;
    const bool dark = isDarkTheme();
    // Thumb diameter when on; the off thumb below is 2 px smaller, so 12 becomes 10.
    const qreal knob = pressed_ ? 14 : (hover_ ? 13 : 12);
    if (!isEnabled()) p.setOpacity(0.45);
    if (checked_) {
        const QColor fill = themeColor();
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, radius, radius);
        // The thumb is white on the accent, as the kit's other accent controls draw their marks.
        p.setBrush(QColor(255, 255, 255));
        p.drawEllipse(QPointF(r.right() - radius, r.center().y()), knob / 2, knob / 2);
    } else {
        const QColor line = dark ? QColor(255, 255, 255, 200) : QColor(0, 0, 0, 155);
        p.setPen(QPen(line, 1));
        p.setBrush(hover_ ? (dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 10)) : Qt::transparent);
        p.drawRoundedRect(r, radius, radius);
        p.setPen(Qt::NoPen);
        p.setBrush(line);
        p.drawEllipse(QPointF(r.left() + radius, r.center().y()), knob / 2 - 1, knob / 2 - 1);
    }
}

void SwitchButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    update();
}

void SwitchButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // Saved before the flag is cleared: a click counts only if the left press began here and the
    // release is still inside. Dragging off the switch cancels it.
    const bool wasPressed = pressed_;
    pressed_ = false;
    update();
    if (wasPressed && rect().contains(event->position().toPoint())) toggle();
}

void SwitchButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) return toggle();
    QWidget::keyPressEvent(event);
}

void SwitchButton::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void SwitchButton::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

}  // namespace kv::fluent
