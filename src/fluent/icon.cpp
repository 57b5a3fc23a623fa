/*
 * Draws named SVG icons in a colour chosen at paint time. An icon resolves through kNames to a
 * resource path, which a FluentIconEngine keeps together with a theme or fixed colour; each paint
 * works out the colour and goes to paintSvg. Two caches sit below that: svgText holds the raw text
 * per path, and paintSvg holds a parsed renderer per path and colour. renderIcon skips the engine
 * and uses the same two functions directly.
 */
#include "fluent/icon.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <memory>

#include "fluent/fluent_log.h"
#include "fluent/fluent_resources.h"

namespace kv::fluent {

namespace {

struct IconName {
    FluentIcon icon;
    const char* name;
};

// One row per icon: the name is both the lookup key of iconByName and the SVG's file name, and the
// row order is the order allIcons returns. An enumerator without a row would get an empty name and
// so a path with no drawing.
constexpr IconName kNames[] = {
    {FluentIcon::Home, "home"},
    {FluentIcon::BookShelf, "book_shelf"},
    {FluentIcon::Share, "share"},
    {FluentIcon::DeveloperTools, "developer_tools"},
    {FluentIcon::Code, "code"},
    {FluentIcon::Play, "play"},
    {FluentIcon::CommandPrompt, "command_prompt"},
    {FluentIcon::Heart, "heart"},
    {FluentIcon::Setting, "setting"},
    {FluentIcon::Edit, "edit"},
    {FluentIcon::Close, "close"},
    {FluentIcon::Delete, "delete"},
    {FluentIcon::Add, "add"},
    {FluentIcon::Refresh, "refresh"},
    {FluentIcon::Minus, "minus"},
    {FluentIcon::Plus, "plus"},
    {FluentIcon::CodeHost, "code_host"},
    {FluentIcon::Cloud, "cloud"},
    {FluentIcon::AddTo, "add_to"},
    {FluentIcon::Info, "info"},
    {FluentIcon::Camera, "camera"},
    {FluentIcon::Folder, "folder"},
    {FluentIcon::Download, "download"},
    {FluentIcon::SaveAs, "save_as"},
    {FluentIcon::Sync, "sync"},
    {FluentIcon::Pen, "pen"},
    {FluentIcon::SaveCopy, "save_copy"},
    {FluentIcon::ClippingTool, "clipping_tool"},
    {FluentIcon::SpeedHigh, "speed_high"},
    {FluentIcon::Music, "music"},
    {FluentIcon::CheckBox, "check_box"},
    {FluentIcon::Mail, "mail"},
    {FluentIcon::Success, "success"},
    {FluentIcon::Warning, "warning"},
    {FluentIcon::Error, "error"},
    {FluentIcon::Information, "information"},
    {FluentIcon::ChevronDown, "chevron_down"},
    {FluentIcon::Accept, "accept"},
    {FluentIcon::ArrowLeft, "arrow_left"},
    {FluentIcon::ArrowRight, "arrow_right"},
    {FluentIcon::ArrowUp, "arrow_up"},
    {FluentIcon::FolderAdd, "folder_add"},
    {FluentIcon::ViewList, "view_list"},
    {FluentIcon::ViewDetails, "view_details"},
    {FluentIcon::Document, "document"},
    {FluentIcon::Computer, "computer"},
};

// The drawings use this colour as a placeholder for the foreground.
const QByteArray kPlaceholder = QByteArrayLiteral("#000001");

// Raw SVG text per path; empty when the drawing is missing (warned once).
QByteArray svgText(const QString& path) {
    static QHash<QString, QByteArray> cache;
    auto it = cache.constFind(path);
    if (it != cache.constEnd()) return *it;
    ensureFluentResources();
    QFile file(path);
    QByteArray text;
    if (file.open(QIODevice::ReadOnly)) {
        text = file.readAll();
    } else {
        warnOnce(QStringLiteral("icon:") + path, QStringLiteral("icon drawing \"%1\" is missing").arg(path));
    }
    // Empty text is cached too, so a missing drawing is not looked for again at each repaint.
    cache.insert(path, text);
    return text;
}

// May leave the painter's opacity changed, so a caller that goes on using the painter has to save
// and restore it.
void paintSvg(QPainter* painter, const QRectF& rect, const QString& path, const QColor& color) {
    // One parsed renderer per drawing and colour: icons repaint often, parsing is the costly part.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    // The key leaves out alpha, so the normal and the disabled look of one colour share a
    // renderer; transparency is applied through the painter below.
    const QString rgb = color.name(QColor::HexRgb);
    const QString key = path + QLatin1Char('|') + rgb;
    auto it = renderers.find(key);
    if (it == renderers.end()) {
        QByteArray text = svgText(path);
        if (text.isEmpty()) return;
        // The recolouring happens in the text before parsing, which is why each colour needs a
        // renderer of its own.
        text.replace(kPlaceholder, rgb.toLatin1());
        it = renderers.insert(key, std::make_shared<QSvgRenderer>(text));
    }
    // Text that does not parse stays cached as an invalid renderer and draws nothing.
    if (!(*it)->isValid()) return;
    // Multiplied, not set, so opacity the caller already had still counts: 0.5 on the painter and
    // 0.36 in the colour give 0.18.
    if (color.alphaF() < 1.0) painter->setOpacity(painter->opacity() * color.alphaF());
    (*it)->render(painter, rect);
}

// Holds what is needed to draw the icon, not a finished picture, so each paint can use the colour
// of the moment.
class FluentIconEngine : public QIconEngine {
public:
    FluentIconEngine(QString path, Theme theme, QColor fixed)
        : path_(std::move(path)), theme_(theme), fixed_(std::move(fixed)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // An invalid fixed colour means "follow the theme"; iconColor resolves Auto here, at each
        // paint.
        QColor color = fixed_.isValid() ? fixed_ : iconColor(theme_);
        // Replaces the colour's own alpha instead of scaling it.
        if (mode == QIcon::Disabled) color.setAlphaF(0.36);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        paintSvg(painter, rect, path_, color);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is converted to a pixmap.
            QPainter painter(&image);
            paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        }
        return QPixmap::fromImage(image);
    }

    // Passes the theme on unresolved, so a copy of an Auto icon goes on following theme changes.
    QIconEngine* clone() const override { return new FluentIconEngine(path_, theme_, fixed_); }
    QString key() const override { return QStringLiteral("kv_fluent"); }

private:
    QString path_;
    Theme theme_;
    QColor fixed_;
};

QString pathForName(const QString& name) {
    return QStringLiteral(":/kv_fluent/icons/%1.svg").arg(name);
}

}  // namespace

QList<FluentIcon> allIcons() {
    QList<FluentIcon> out;
    for (const auto& n : kNames) out.push_back(n.icon);
    return out;
}

QString iconName(FluentIcon icon) {
    for (const auto& n : kNames)
        if (n.icon == icon) return QString::fromLatin1(n.name);
    return {};
}

QString iconPath(FluentIcon icon) {
    return pathForName(iconName(icon));
}

QColor iconColor(Theme theme) {
    // Auto must be resolved first, or the comparison below would treat it as light.
    if (theme == Theme::Auto) theme = effectiveTheme();
    return theme == Theme::Dark ? QColor(0xe8, 0xe8, 0xe8) : QColor(0x20, 0x20, 0x20);
}

QIcon icon(FluentIcon icon, Theme theme) {
    // QIcon takes ownership of the engine.
    return QIcon(new FluentIconEngine(iconPath(icon), theme, {}));
}

QIcon coloredIcon(FluentIcon icon, const QColor& color) {
    // The theme matters only if the colour is invalid, in which case the icon falls back to the
    // theme's foreground.
    return QIcon(new FluentIconEngine(iconPath(icon), Theme::Auto, color));
}

QIcon iconByName(const QString& name, Theme theme) {
    for (const auto& n : kNames)
        if (name == QLatin1String(n.name)) return icon(n.icon, theme);
    // The prefix keeps these keys apart from the "icon:" keys of missing files, so one warning
    // cannot suppress the other.
    warnOnce(QStringLiteral("icon-name:") + name, QStringLiteral("no icon drawing named \"%1\"").arg(name));
    return {};
}

QImage renderIcon(FluentIcon icon, int size, Theme theme) {
    const QString path = iconPath(icon);
    // Checked up front so that a missing drawing gives a null image and not a blank transparent
    // one.
    if (svgText(path).isEmpty()) return {};
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSvg(&painter, QRectF(0, 0, size, size), path, iconColor(theme));
    return image;
}

}  // namespace kv::fluent
