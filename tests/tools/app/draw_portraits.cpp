// Draws the character portraits of the simulated game that no scene renders: for every key of
// assets/config/character_names.json without assets/images/share/character/{key}.png, a 128x128
// picture in the style of the scene's gallery (a rounded card in two colours with a white border
// and the name's first character). Existing portraits are never touched: the gallery's are cut
// from the scene's renders, and the templates the game matches must stay as they are.
// Usage: draw_portraits [SOURCE_FOLDER]   (default: the current folder)
#include <QColor>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// A stable colour per key (FNV-1a of the key as the hue), so a redraw gives the same picture.
QColor colour_of(const std::string& key, int lightness) {
    unsigned h = 2166136261u;
    for (unsigned char c : key) h = (h ^ c) * 16777619u;
    return QColor::fromHsl(static_cast<int>(h % 360), 150, lightness);
}

QImage portrait(const std::string& key, const QString& name) {
    QImage image(128, 128, QImage::Format_RGB32);
    image.fill(QColor(0x14, 0x10, 0x1c));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient fill(0, 0, 128, 128);
    fill.setColorAt(0, colour_of(key, 130));
    fill.setColorAt(1, colour_of(key, 40));
    QPainterPath card;
    card.addRoundedRect(QRectF(1.5, 1.5, 125, 125), 14, 14);
    p.fillPath(card, fill);
    p.setPen(QPen(Qt::white, 3));
    p.drawPath(card);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(72);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 128, 128), Qt::AlignCenter, name.left(1));
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::current_path();
    try {
        std::ifstream in(root / "assets/config/character_names.json");
        const auto table = nlohmann::ordered_json::parse(in);
        int drawn = 0;
        for (auto it = table.begin(); it != table.end(); ++it) {
            const fs::path out = root / "assets/images/share/character" / (it.key() + ".png");
            if (fs::exists(out)) continue;
            if (!portrait(it.key(), QString::fromStdString(it.value().get<std::string>()))
                     .save(QString::fromStdString(out.string()), "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", out.string().c_str());
                return 1;
            }
            ++drawn;
        }
        std::printf("%d portraits drawn\n", drawn);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
