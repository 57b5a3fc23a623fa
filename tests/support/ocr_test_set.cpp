#include "support/ocr_test_set.h"

#include <algorithm>

namespace kv::test {

namespace {

const int kSizes[] = {16, 20, 24, 32, 40, 48, 64};
const char* kFonts[] = {"Noto Sans CJK SC", "Noto Serif CJK SC"};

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
        TextStyle back = style_for(static_cast<std::size_t>(s) * 2, 32);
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
