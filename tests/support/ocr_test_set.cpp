/*
 * Builds the drawn samples for OCR checks and pairs found boxes with drawn ones. The makers walk
 * fixed tables with running counters and modulo steps instead of random numbers, so a call yields
 * the same choices each time. A counter picks the style, the renderer draws it, and the case keeps
 * text and image together. For screens the renderer also writes the ink rectangles into the placed
 * lines, ready to be passed to match_line.
 */
#include "support/ocr_test_set.h"

#include <algorithm>
#include <iterator>

namespace kv::test {

namespace {

// make_screen_cases indexes these with a written-out % 7, and the fonts are picked with % 2, so an
// added entry needs those numbers changed too.
const int kSizes[] = {16, 20, 24, 32, 40, 48, 64};
const char* kFonts[] = {"Noto Sans CJK SC", "Noto Serif CJK SC"};

// Font, polarity and backdrop repeat after 2, 4 and 12 indices, so twelve in a row cover all their
// combinations. For i = 9 the result is the serif font, not bold (9 / 7 = 1), light on dark (9 / 2
// = 4, even) and Picture (9 / 4 = 2).
TextStyle style_for(std::size_t i, int size) {
    TextStyle s;
    s.family = kFonts[i % 2];
    s.pixel_size = size;
    s.bold = (i / 7) % 3 == 0;
    const bool light_on_dark = (i / 2) % 2 == 0;
    s.color = light_on_dark ? cv::Scalar(235, 240, 245) : cv::Scalar(30, 30, 35);
    s.background = light_on_dark ? cv::Scalar(60, 45, 35) : cv::Scalar(225, 230, 235);
    s.backdrop = static_cast<Backdrop>((i / 4) % 3);
    return s;
}

}  // namespace

// Built once, on first use. A text's position feeds the style chosen for it, so an insertion in
// the middle changes the line cases after it, while one at the end leaves the earlier ones alone.
const std::vector<std::string>& game_texts() {
    static const std::vector<std::string> texts = {
        "开拓力", "每日实训", "领取", "180/240", "已领取", "前往", "一键领取", "确认", "取消",
        "拟造花萼（金）", "拟造花萼（赤）", "侵蚀隧洞", "凝滞虚影", "历战余响", "模拟宇宙", "差分宇宙",
        "货币战争", "忘却之庭", "混沌回忆", "虚构叙事", "末日幻影", "无名勋礼", "委托", "派遣", "邮件",
        "支援角色", "开始挑战", "再来一次", "退出关卡", "剩余时间：3天12小时", "Lv.80", "x3",
        "UID 100123456", "每日实训 500/500", "完成1次「拟造花萼」", "消耗120点开拓力", "一", "第一世界",
        "星琼 x160", "信用点 25000", "活跃度 100/500", "第3层", "HP 12345", "自动战斗", "二倍速",
        "使用燃料", "后备开拓力 2400", "周本 3/3", "2025-06-01 04:00", "角色经验材料", "光锥 Lv.1",
        // Known traps: a thin stroke alone at the start of a line, and a wide gap before a
        // full-width bracket that must not split the line.
        "一 键派遣", "一、每日实训", "拟造花萼  （金）", "侵蚀隧洞   （霜）",
    };
    return texts;
}

std::vector<LineCase> make_line_cases(int step) {
    std::vector<LineCase> cases;
    std::size_t index = 0;
    const auto& texts = game_texts();
    for (std::size_t t = 0; t < texts.size(); ++t) {
        for (int size : kSizes) {
            // Counted before the skip, so a case looks the same at any step. Step 3 keeps i = 0,
            // 3, 6 and 9: the first text at 16, 32 and 64 pixels, the second at 24. The step must
            // be positive, as it is a divisor.
            const std::size_t i = index++;
            if (i % static_cast<std::size_t>(step) != 0) continue;
            LineCase c;
            c.text = texts[t];
            c.style = style_for(i + t, size);
            c.image = render_line(c.text, c.style, std::max(4, size / 4));
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

std::vector<ScreenCase> make_screen_cases(int count) {
    std::vector<ScreenCase> screens;
    const auto& texts = game_texts();
    std::size_t next = 0;
    for (int s = 0; s < count; ++s) {
        ScreenCase sc;
        sc.name = "screen" + std::to_string(s);
        // Doubling s flips the polarity with each screen and changes the backdrop after every
        // second one, so six screens show all six pairings.
        TextStyle back = style_for(static_cast<std::size_t>(s) * 2, 32);
        // Gives 15, 19, 23, 16 and 20 for the first five screens, and 25 at most. Seven lines, one
        // of each size, take 500 pixels, so a column holds at least 14 and two columns are enough.
        const int lines = 15 + (s * 4) % 11;
        // Two columns, each filled top-down with lines of varied size.
        int col = 0;
        int y = 40;
        for (int l = 0; l < lines; ++l) {
            const int size = kSizes[(next + static_cast<std::size_t>(s)) % 7];
            if (y + size * 2 > 1060) {
                if (col == 1) break;
                col = 1;
                y = 40;
            }
            PlacedText p;
            p.text = texts[next % texts.size()];
            // Uses the backdrop's index, so the text colour contrasts with the canvas. Font and
            // weight are then varied per line without touching the colours.
            p.style = style_for(static_cast<std::size_t>(s) * 2, size);
            p.style.family = kFonts[(next + static_cast<std::size_t>(s)) % 2];
            p.style.bold = next % 5 == 0;
            p.x = 80 + col * 960 + static_cast<int>((next * 37) % 200);
            p.y = y;
            y += size + std::max(24, size);
            ++next;
            sc.lines.push_back(std::move(p));
        }
        sc.image = render_screen(sc.lines, 1920, 1080, back);
        screens.push_back(std::move(sc));
    }
    return screens;
}

std::vector<ScreenCase> make_marked_screen_cases() {
    // Texts a task compares with names, some opening with a thin stroke that must still be read.
    static const char* texts[] = {"星琼", "模拟宇宙", "货币战争", "第1层", "第5层", "星数30/36", "拟造花萼（金）",
                                  "凝滞虚影", "每日实训", "信用点", "一键领取", "开拓力", "历战余响", "委托",
                                  "差分宇宙", "忘却之庭", "无名勋礼", "一键派遣", "邮件", "侵蚀隧洞"};
    const int sizes[] = {20, 24, 28, 32, 36, 40, 48};
    const MarkShape shapes[] = {MarkShape::Icon, MarkShape::Badge, MarkShape::Bullet};
    const cv::Scalar colors[] = {{80, 180, 230}, {60, 60, 200}, {200, 160, 60}, {40, 110, 210}, {90, 200, 120}};
    std::vector<ScreenCase> screens;
    std::size_t next = 0;
    for (int s = 0; s < 4; ++s) {
        ScreenCase sc;
        sc.name = "marked" + std::to_string(s);
        // Screens 0 and 1 are plain, 2 and 3 gradient; in each pair the first is light on dark and
        // the second dark on light.
        const TextStyle back = style_for(static_cast<std::size_t>(s) * 2 + (s >= 2 ? 1 : 0), 32);
        for (int col = 0; col < 2; ++col) {
            int y = 50;
            for (;; ++next) {
                const int size = sizes[(next * 3 + static_cast<std::size_t>(s)) % 7];
                // Leaving here skips ++next, so the text that did not fit opens the next column or
                // screen.
                if (y + size * 2 > 1040) break;
                PlacedText p;
                p.text = texts[next % std::size(texts)];
                p.style = back;
                p.style.pixel_size = size;
                p.style.family = kFonts[(next + static_cast<std::size_t>(s)) % 2];
                p.style.bold = next % 3 == 0;
                // Starting at 180 keeps the marks on the canvas: at size 48 the widest icon (96)
                // and the widest gap (44) still leave the mark at x = 40.
                p.x = 180 + col * 960 + static_cast<int>((next * 53) % 240);
                p.y = y;
                // The mark, centred on the text's middle, its right side a game's distance from
                // the text's first ink.
                const MarkShape shape = shapes[(next + static_cast<std::size_t>(s)) % 3];
                const int gap = size * (8 + static_cast<int>((next * 7) % 15)) / 24;  // a third to nearly the size
                int w = 0, h = 0;
                switch (shape) {
                    case MarkShape::Icon: w = h = size * (5 + static_cast<int>(next % 4)) / 4; break;
                    case MarkShape::Badge: w = h = size * (3 + static_cast<int>(next % 3)) / 4; break;
                    default: w = h = std::max(4, size / 4 + static_cast<int>(next % 2) * size / 12); break;
                }
                const int middle = y + size * 6 / 10;  // about the middle of a CJK text's ink
                PlacedMark m;
                m.shape = shape;
                m.color = colors[next % std::size(colors)];
                m.rect = cv::Rect(p.x - gap - w, middle - h / 2, w, h);
                sc.marks.push_back(m);
                sc.lines.push_back(std::move(p));
                // Wider spacing than in make_screen_cases, since an icon can be twice its text's
                // size and must not reach the neighbouring line's mark.
                y += size + std::max(36, size * 3 / 2);
            }
        }
        sc.image = render_screen(sc.lines, sc.marks, 1920, 1080, back);
        screens.push_back(std::move(sc));
    }
    return screens;
}

std::vector<LineCase> make_bracket_crop_cases() {
    static const char* texts[] = {"拟造花萼（金）", "拟造花萼（赤）", "侵蚀隧洞（霜）"};
    const int sizes[] = {20, 24, 32, 40, 48, 64};
    std::vector<LineCase> cases;
    std::size_t i = 0;
    for (const char* text : texts)
        for (int size : sizes)
            for (const int padding : {std::max(4, size / 4), size, 64}) {  // tight, roomy, higher than a low crop
                LineCase c;
                c.text = text;
                c.style = style_for(i++, size);
                c.image = render_line(c.text, c.style, padding);
                cases.push_back(std::move(c));
            }
    return cases;
}

std::vector<LineCase> make_button_crop_cases() {
    static const char* texts[] = {"关闭", "确认", "取消", "领取", "前往", "支援", "派遣", "返回"};
    struct Button {
        int width, height, text_size;
        cv::Size crop;  // centred on the button
        cv::Scalar fill, text;
    };
    const Button buttons[] = {
        {200, 60, 30, {400, 120}, {64, 64, 64}, {255, 255, 255}},    // the game's dialog button
        {200, 60, 30, {220, 76}, {64, 64, 64}, {255, 255, 255}},     // the button alone
        {160, 50, 26, {320, 100}, {60, 170, 210}, {40, 40, 40}},     // a gold button
        {240, 70, 36, {440, 130}, {70, 90, 50}, {235, 240, 245}},
        {140, 44, 22, {300, 96}, {64, 64, 64}, {255, 255, 255}},
    };
    std::vector<LineCase> cases;
    std::size_t i = 0;
    for (const char* text : texts)
        for (const auto& b : buttons) {
            LineCase c;
            c.text = text;
            c.style.family = kFonts[i++ % 2];
            c.style.pixel_size = b.text_size;
            c.style.bold = true;
            c.style.color = b.text;
            c.style.background = cv::Scalar(40, 30, 25);
            const int bx = (b.crop.width - b.width) / 2, by = (b.crop.height - b.height) / 2;
            PlacedMark button;
            button.shape = MarkShape::Button;
            button.rect = cv::Rect(bx, by, b.width, b.height);
            button.color = b.fill;
            std::vector<PlacedText> label(1);
            label[0].text = text;
            label[0].style = c.style;
            label[0].x = bx + (b.width - text_width(text, c.style)) / 2;
            // The y passed on is the top of the font's line box, not of the ink, hence the lift by
            // a tenth of the size. For the first button it is 30 + 15 - 3 = 42.
            label[0].y = by + (b.height - b.text_size) / 2 - b.text_size / 10;
            c.image = render_screen(label, {button}, b.crop.width, b.crop.height, c.style);
            cases.push_back(std::move(c));
        }
    return cases;
}

// Takes the first box that fits, not the nearest, and ignores its text. A line drawn at (100, 200)
// with size 80x30 gets a margin of 15, so centres with x from 85 to 194 and y from 185 to 244
// match; cv::Rect::contains leaves out the right and bottom edges.
int match_line(const std::vector<FoundLine>& found, const cv::Rect& drawn) {
    const int margin = std::max(6, drawn.height / 2);
    const cv::Rect grown(drawn.x - margin, drawn.y - margin, drawn.width + 2 * margin, drawn.height + 2 * margin);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const cv::Point c(found[i].box.x + found[i].box.width / 2, found[i].box.y + found[i].box.height / 2);
        if (grown.contains(c)) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace kv::test
