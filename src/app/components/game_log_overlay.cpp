/*
 * Builds a frameless panel that ignores input, and updates it through separate setters for log
 * text, update badge, hotkey hint and position. Log lines go into lines_, whose joined text
 * replaces the body label's content after each append. The window flags carry the click-through
 * behaviour, so they are checked both before showing and in the show event, and put back if lost.
 * Showing and placing are independent: update_geometry() neither shows nor raises the panel.
 */
#include "app/components/game_log_overlay.h"

#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "module/notification/notify_text.h"

namespace kv {

namespace {

// The rules select by object name, so the names given in the constructor must match these; a label
// with another name loses its colours and badge shape.
constexpr const char* kSheet = R"(
QWidget#gameLogOverlayPanel {
    background-color: rgba(16, 20, 28, 186);
    border: 1px solid rgba(255, 255, 255, 38);
    border-radius: 16px;
}
QLabel#overlayTitle { color: rgba(255, 244, 250, 240); font-size: 14px; font-weight: 700; background: transparent; }
QLabel#overlayVersion {
    color: rgb(41, 22, 34); background-color: rgba(241, 140, 185, 220);
    border-radius: 9px; padding: 1px 8px; font-size: 11px; font-weight: 700;
}
QLabel#overlayUpdate {
    color: rgba(255, 244, 250, 240); background-color: rgba(241, 140, 185, 70);
    border: 1px solid rgba(241, 140, 185, 190);
    border-radius: 9px; padding: 1px 8px; font-size: 11px; font-weight: 700;
}
QLabel#overlayHint { color: rgba(255, 244, 250, 240); font-size: 12px; background: transparent; }
QLabel#overlayBody { color: rgba(244, 247, 252, 235); background: transparent; }
)";

// On X11 the window manager's frame around a managed window would still catch the clicks that
// the window's empty input shape lets through, so the panel bypasses the window manager.
constexpr Qt::WindowFlags kFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                   Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                                   Qt::X11BypassWindowManagerHint;

}  // namespace

GameLogOverlay::GameLogOverlay(const QString& version, QWidget* parent) : QWidget(parent, kFlags) {
    setObjectName("gameLogOverlay");
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);

    // The rounded panel is a child, so the translucent window's corners stay clear.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QWidget(this);
    panel->setObjectName("gameLogOverlayPanel");
    // Has the plain panel widget draw the sheet's background, which holds the fill, border and
    // rounded corners.
    panel->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(panel);

    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    title_ = new QLabel(QStringLiteral("任务日志"), panel);
    title_->setObjectName("overlayTitle");
    version_badge_ = new QLabel(version, panel);
    version_badge_->setObjectName("overlayVersion");
    version_badge_->setAlignment(Qt::AlignCenter);
    update_badge_ = new QLabel(panel);
    update_badge_->setObjectName("overlayUpdate");
    update_badge_->setAlignment(Qt::AlignCenter);
    // The version text is shown literally, even if it contains something that looks like markup.
    update_badge_->setTextFormat(Qt::PlainText);
    update_badge_->hide();
    hint_ = new QLabel(panel);
    hint_->setObjectName("overlayHint");
    hint_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(title_);
    header->addWidget(version_badge_);
    header->addWidget(update_badge_);
    header->addStretch(1);
    header->addWidget(hint_);
    layout->addLayout(header);

    body_ = new QLabel(panel);
    body_->setObjectName("overlayBody");
    body_->setTextFormat(Qt::PlainText);
    body_->setWordWrap(false);
    body_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont mono(QStringLiteral("NSimSun"));
    mono.setPointSize(10);
    // The sheet sets no font for overlayBody, so this one decides how the lines look.
    body_->setFont(mono);
    // The panel's size comes from the game window; the lines never push it.
    body_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->addWidget(body_, 1);

    setStyleSheet(QString::fromUtf8(kSheet));
    setHotkeyText(QStringLiteral("F10"));
    // A starting size only; update_geometry() replaces it.
    resize(420, 188);
    hide();
}

void GameLogOverlay::setDetectedUpdateVersion(const std::optional<QString>& version) {
    // An empty string is stored as no version, so the test below covers both cases.
    update_version_ = version && !version->isEmpty() ? version : std::nullopt;
    if (update_version_) {
        const std::string v = update_version_->toStdString();
        update_badge_->setText(QString::fromStdString(trf("检测到新版本：{version}", fmt::arg("version", v))));
        update_badge_->show();
    } else {
        // Only hides the badge: its last text stays and updateBadgeText() still returns it.
        update_badge_->hide();
    }
}

void GameLogOverlay::setHotkeyText(const QString& hotkey) {
    hint_->setText(QStringLiteral("按下 %1 停止任务").arg(hotkey.toUpper()));
}

void GameLogOverlay::clear_logs() {
    lines_.clear();
    body_->clear();
}

// Empty text is dropped and adds no blank line. The label is rewritten as a whole from lines_, so
// lines that lines_ has let go also vanish from the panel.
void GameLogOverlay::append_log(const QString& text) {
    if (text.isEmpty()) return;
    lines_.append(text.toStdString());
    body_->setText(QString::fromStdString(lines_.body()));
}

// Uses the screen under the panel's current top-left corner, then the primary screen, and 1.0 when
// there is no screen or no positive ratio, so callers get a usable factor.
double GameLogOverlay::screen_scale() const {
    QScreen* s = QGuiApplication::screenAt(pos());
    if (!s) s = QGuiApplication::primaryScreen();
    const double ratio = s ? s->devicePixelRatio() : 0.0;
    return ratio > 0 ? ratio : 1.0;
}

// The rectangle is in physical pixels while Qt places widgets in its own scaled units, so the
// screen's ratio goes into the placement. Unchanged size or position is skipped, which keeps
// repeated calls for a still window cheap.
void GameLogOverlay::update_geometry(int left, int top, int right, int bottom) {
    const OverlayPlacement p = overlay_placement(left, top, right, bottom, screen_scale());
    if (size() != QSize(p.width, p.height)) resize(p.width, p.height);
    if (pos() != QPoint(p.x, p.y)) move(p.x, p.y);
}

// If the flags were lost, the call below shows the window again and so re-enters this handler; the
// second pass finds the flags in place and stops.
void GameLogOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _apply_click_through();
}

void GameLogOverlay::_apply_click_through() {
    // The flags are what X11 offers for click-through: an empty input shape, no focus, on top, no
    // taskbar entry. Changing flags re-creates the native window, so only when they were lost.
    if ((windowFlags() & kFlags) != kFlags) {
        // setWindowFlags() hides a visible window, so its state is noted first and restored after.
        const bool shown = isVisible();
        setWindowFlags(windowFlags() | kFlags);
        if (shown) show();
    }
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The flags come first because restoring them can re-create the window, which would undo an
// earlier raise.
void GameLogOverlay::show_overlay() {
    _apply_click_through();
    if (isHidden()) show();
    // Unmanaged, it stays on top only by being raised again over the game's window.
    raise();
}

void GameLogOverlay::hide_overlay() {
    if (!isHidden()) hide();
}

QString GameLogOverlay::bodyText() const {
    return body_->text();
}
QString GameLogOverlay::hintText() const {
    return hint_->text();
}
QString GameLogOverlay::updateBadgeText() const {
    return update_badge_->text();
}
// Asks whether the badge itself was hidden; isVisible() would also be false whenever the whole
// overlay is hidden.
bool GameLogOverlay::updateBadgeShown() const {
    return !update_badge_->isHidden();
}

}  // namespace kv
