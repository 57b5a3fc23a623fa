// The built launcher under Xvfb: the default team card and the support-list card name their
// characters, and the team and support-list dialogs they open offer every character of the
// shipped table, each drawn beside its portrait.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "module/config/config.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "support/eventually.h"
#include "support/run_folder_ocr.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"
#include "support/text_search.h"
#include "support/time_scale.h"
#include "support/x11_desk.h"
#include "support/xvfb_session.h"
#include "utils/image_utils.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Roster = std::vector<std::pair<std::string, std::string>>;  // key, name in table order

std::string roster_name(const Roster& roster, const std::string& key) {
    for (const auto& [k, name] : roster)
        if (k == key) return name;
    return {};
}

Roster shipped_roster() {
    Roster roster;
    const auto table = nlohmann::ordered_json::parse(platform::read_file("./assets/config/character_names.json"));
    for (const auto& [key, name] : table.items()) roster.emplace_back(key, name.get<std::string>());
    return roster;
}

// A name as compared with what OCR reads: no blanks, the middle dots of either kind alike.
std::string plain(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "•") == 0 || text.compare(i, 2, "·") == 0) {
            out += '.';
            i += text.compare(i, 3, "•") == 0 ? 3 : 2;
        } else if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::vector<char32_t> code_points(const std::string& text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
        for (int k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

// Whether OCR's `read` is `name` with some Chinese glyphs taken for others: as many characters,
// every difference a Chinese character for a Chinese character (an elided or cut name has dots
// or fewer characters; a key has Latin letters).
bool lookalike(const std::string& read, const std::string& name) {
    const auto a = code_points(plain(read)), b = code_points(plain(name));
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && (a[i] < 0x4E00 || b[i] < 0x4E00)) return false;
    return true;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

cv::Rect box_of(const OcrLine& line) {
    std::vector<cv::Point2f> points(line.box.begin(), line.box.end());
    return cv::boundingRect(points);
}

class RosterDialogsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kv::test::dist_dir() / "Korvell Launcher"))
            GTEST_SKIP() << "the launcher is built only with Qt";
        test::XvfbSession::Options options;
        options.width = 1920;
        options.height = 1080;
        xvfb = std::make_unique<test::XvfbSession>(options);
        folder.cfg().set_value("check_update", false);
        folder.cfg().set_value("close_window_action", "close");
        folder.cfg().set_value("announcement_url", "http://127.0.0.1:1/announcement.json");
        folder.cfg().set_value("window_width", 1600);
        folder.cfg().set_value("window_height", 1000);
        const fs::path runtime = folder.path() / "runtime";
        fs::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
        desk = std::make_unique<test::X11Desk>(xvfb->display(), kv::test::test_bin_dir() / "launcher_captures");
        launcher = folder.start_program("Korvell Launcher", {},
                                        {{"DISPLAY", xvfb->display()},
                                         {"QT_QPA_PLATFORM", "xcb"},
                                         {"XDG_RUNTIME_DIR", runtime.string()},
                                         {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                         {"KORVELL_CLOUD_GAME_ENABLE", "false"}});
    }
    void TearDown() override {
        if (!launcher) return;
        if (w) desk->click(*w, w->client.width - 23, 16);
        if (!launcher->wait(kv::test::scaled(15))) launcher->kill_tree(1.0);
    }

    // Waits until a line holds `text` (and `with`), or is just `text` when `whole`; the point of
    // `text` is returned.
    std::optional<cv::Point> find_text(const std::string& text, const std::string& shot, const std::string& with = {},
                                       double timeout_s = 30, bool whole = false) {
        std::optional<cv::Point> at;
        test::eventually(
            [&] {
                if (!w) w = desk->window("Korvell Rurodavir", 100);
                if (!w) return false;
                const cv::Mat now = desk->shot(*w, shot);
                lines = test::read_lines(ocr, now);
                for (const auto& l : lines)
                    if (whole ? plain(l.text) == plain(text)
                              : test::contains(l.text, text) && test::contains(l.text, with))
                        if ((at = test::text_point(ocr, now, l, text))) return true;
                return false;
            },
            timeout_s, 0.2);
        return at;
    }
    bool click_text(const std::string& text, const std::string& shot, const std::string& with = {}) {
        const auto at = find_text(text, shot, with);
        if (at) desk->click(*w, at->x, at->y);
        return at.has_value();
    }
    // The plain button `button` on the row of the card titled `title`.
    bool click_on_row(const std::string& title, const std::string& button, const std::string& shot) {
        const auto row = find_text(title, shot);
        if (!row) return false;
        const OcrLine* best = nullptr;
        for (const auto& l : lines)
            if (l.text == button && std::abs(test::centre(l).y - row->y) < 25 &&
                (!best || test::centre(l).x > test::centre(*best).x))
                best = &l;
        if (best) desk->click(*w, test::centre(*best).x, test::centre(*best).y);
        return best != nullptr;
    }
    // The card's content line under its title: every line within 40 px below it.
    std::string content_under(const std::string& title) {
        const OcrLine* t = test::find_line(lines, title);
        std::string text;
        if (!t) return text;
        for (const auto& l : lines)
            if (test::centre(l).y > test::centre(*t).y && test::centre(l).y < test::centre(*t).y + 40 &&
                std::abs(box_of(l).x - box_of(*t).x) < 20)
                text += l.text;
        return text;
    }

    // Opens the drop-down of the combo box showing `current`, reads it page by page and expects
    // every character of `roster` in a row of its own: its portrait drawn, its name beside it.
    void expect_whole_roster(const std::string& current, const Roster& roster, const std::string& shot) {
        const auto at = find_text(current, shot + "-closed", "", 15, true);
        ASSERT_TRUE(at) << test::joined(lines);
        // Where the field's text starts (a portrait may stand left of it).
        int text_left = at->x;
        for (const auto& l : lines)
            if (plain(l.text) == plain(current) && std::abs(test::centre(l).y - at->y) < 10)
                text_left = std::min(text_left, box_of(l).x);
        const cv::Mat closed = desk->shot(*w, "");
        desk->click(*w, at->x, at->y);
        // The list is what changes below the combo box once F4 opens it (pressed again while
        // the click's focus has not reached the field yet).
        cv::Rect list;
        auto opened = [&] {
            cv::Mat diff, mask;
            cv::absdiff(closed, desk->shot(*w, ""), diff);
            cv::cvtColor(diff, mask, cv::COLOR_BGR2GRAY);
            mask = mask > 24;
            mask(cv::Rect(0, 0, mask.cols, at->y + 20)).setTo(0);
            std::vector<cv::Point> changed;
            cv::findNonZero(mask, changed);
            if (changed.size() < 2000) return false;
            list = cv::boundingRect(changed);
            return list.height > 150;
        };
        bool open = false;
        for (int press = 0; press < 5 && !open; ++press) {
            desk->input().key_down("f4");
            desk->input().key_up("f4");
            open = test::eventually(opened, 2, 0.1);
        }
        ASSERT_TRUE(open) << test::joined(test::read_lines(ocr, desk->shot(*w, shot + "-unopened")));
        std::map<std::string, cv::Mat> portraits;
        for (const auto& [key, name] : roster) {
            const auto image = ImageUtils::read_image("./assets/images/share/character/" + key + ".png");
            if (image) portraits[key] = *image;
        }
        std::map<std::string, std::string> shown;  // key -> the text read beside its portrait
        std::vector<std::string> bare;             // texts read with no portrait beside them
        cv::Mat page = desk->shot(*w, shot + "-page0");
        bool at_end = false;
        for (int turn = 1; turn <= 8; ++turn) {
            for (const auto& l : test::read_lines(ocr, page, list)) {
                // Each row: a portrait, then the name. The portrait drawn left of a text is the
                // one of the table that the pixels there match best (the glyph inside a
                // portrait, read as a text of its own, has no room left of it).
                const cv::Rect text = box_of(l);
                const cv::Rect left = cv::Rect(list.x, text.y + text.height / 2 - 24, text.x - list.x, 48) &
                                      cv::Rect(0, 0, page.cols, page.rows);
                if (left.width < 40) continue;
                std::string best_key;
                double best = 1;
                for (const auto& [key, portrait] : portraits)
                    for (int size = 28; size <= 36; size += 2) {
                        if (size > left.width || size > left.height) continue;
                        cv::Mat scaled, scores;
                        cv::resize(portrait, scaled, cv::Size(size, size), 0, 0, cv::INTER_AREA);
                        cv::matchTemplate(page(left), scaled, scores, cv::TM_SQDIFF_NORMED);
                        double low = 1;
                        cv::minMaxLoc(scores, &low);
                        if (low < best) best = low, best_key = key;
                    }
                // A portrait drawn as it is matches all but exactly; the current row's (drawn
                // selected) and a row cut by the list's edge less so, and each shows whole and
                // unselected on another page. A text in a whole row where no portrait matches
                // is a name drawn without one.
                const bool whole = text.y - 12 >= list.y && text.br().y + 12 <= list.br().y;
                if (best < 0.01) {
                    // The reading closest to the name counts (OCR reads a row differently on
                    // different pages).
                    const std::string name = plain(roster_name(roster, best_key));
                    auto rank = [&](const std::string& read) {
                        return plain(read) == name ? 2 : lookalike(read, name) ? 1 : 0;
                    };
                    std::string reading = l.text;
                    if (rank(reading) < 2) {
                        // Read once more, larger: small rare glyphs read better so.
                        const cv::Rect padded = cv::Rect(text.x - 4, text.y - 4, text.width + 8, text.height + 8) &
                                                cv::Rect(0, 0, page.cols, page.rows);
                        for (const auto& again : test::read_texts(ocr, page(padded).clone(), 3.0))
                            if (rank(again) > rank(reading)) reading = again;
                    }
                    if (!shown.count(best_key) || rank(reading) > rank(shown[best_key])) shown[best_key] = reading;
                } else if (best > 0.1 && whole) {
                    bare.push_back(l.text);
                }
            }
            desk->input().key_down("pagedown");
            desk->input().key_up("pagedown");
            cv::Mat next;
            const bool moved = test::eventually(
                [&] {
                    next = desk->shot(*w, "");
                    return cv::norm(next(list), page(list), cv::NORM_L1) > 0;
                },
                2, 0.1);
            if (!moved && !at_end) {
                // The last page: its last row is the current one, drawn selected; one row up
                // it is drawn as the others.
                at_end = true;
                desk->input().key_down("up");
                desk->input().key_up("up");
                if (!test::eventually([&] { return cv::norm(desk->shot(*w, "")(list), page(list), cv::NORM_L1) > 0; },
                                      2, 0.1))
                    break;
            } else if (!moved) {
                break;
            }
            page = desk->shot(*w, shot + "-page" + std::to_string(turn));
        }
        // The last entry chosen (the list ends one row above it): the field shows its name whole.
        for (const char* key : {"down", "return"}) {
            desk->input().key_down(key);
            desk->input().key_up(key);
        }
        const std::string last = roster.back().second;
        std::vector<OcrLine> field;
        const cv::Rect row(text_left - 3, at->y - 25, list.br().x - text_left + 3, 50);
        EXPECT_TRUE(test::eventually(
            [&] {
                field = test::read_lines(ocr, desk->shot(*w, shot + "-chosen"), row);
                for (const auto& l : field)
                    if (plain(l.text) == plain(last) || lookalike(l.text, last)) return true;
                return false;
            },
            10, 0.2))
            << "the field shows " << test::joined(field) << ", not " << last;
        // Every character in a row of its own portrait, its name read there (OCR may take a few
        // rare glyphs for look-alikes).
        int lookalikes = 0;
        for (const auto& [key, name] : roster) {
            SCOPED_TRACE(key + " " + name);
            ASSERT_TRUE(portraits.count(key)) << "no portrait file";
            const auto it = shown.find(key);
            if (it == shown.end()) {
                ADD_FAILURE() << "no row shows this portrait; texts without one: " << test::joined(bare);
                continue;
            }
            if (plain(it->second) == plain(name)) continue;
            ++lookalikes;
            EXPECT_TRUE(lookalike(it->second, name)) << "read " << it->second;
        }
        EXPECT_LE(lookalikes, static_cast<int>(roster.size() / 4));
        for (const auto& text : bare) EXPECT_EQ(text, "无") << "a name without its portrait";
    }

    std::unique_ptr<test::XvfbSession> xvfb;
    test::RunnerFolder folder{"korvell-roster"};
    test::RunFolderOcrHost host;
    OCR ocr{host, platform::clock(), OcrReplacements{}};
    std::unique_ptr<test::X11Desk> desk;
    std::unique_ptr<platform::Process> launcher;
    std::optional<platform::WindowInfo> w;
    std::vector<OcrLine> lines;
};

TEST_F(RosterDialogsE2E, DefaultCardsNameTheirCharactersAndTheDialogsShowTheWholeRosterWithPortraits) {
    const Roster roster = shipped_roster();
    ASSERT_GT(roster.size(), 3u);
    auto name_of = [&](const std::string& key) {
        for (const auto& [k, n] : roster)
            if (k == key) return n;
        return key == "None" ? std::string("无") : key;
    };
    // A card shows its stored keys by their names, never the keys themselves.
    auto expect_named = [&](const std::string& content, const std::string& setting) {
        SCOPED_TRACE(setting + ": " + content);
        for (const auto& entry : folder.cfg().get_value(setting)) {
            const std::string key = entry[0].get<std::string>();
            // An empty row of a support list (no character, no friend) is left out of the card.
            if (key == "None" && entry.size() > 1 && entry[1].is_string() && entry[1].get<std::string>().empty()) {
                EXPECT_FALSE(test::contains(plain(content), plain(name_of(key)))) << "an empty row is shown";
                continue;
            }
            EXPECT_TRUE(test::contains(plain(content), plain(name_of(key)))) << key;
            EXPECT_FALSE(test::contains(lower(content), lower(key))) << "the key " << key << " is shown";
        }
    };

    ASSERT_TRUE(click_text("设置", "roster_nav"))
        << desk->listed() << test::joined(lines) << launcher->read_some(0.5);
    ASSERT_TRUE(click_text("日常", "roster_tabs", "货币战争")) << test::joined(lines);
    ASSERT_TRUE(click_text("启用每日实训", "roster_daily")) << test::joined(lines);
    ASSERT_TRUE(find_text("回忆一队伍", "roster_team_card")) << test::joined(lines);
    expect_named(content_under("回忆一队伍"), "daily_memory_one_team");
    ASSERT_TRUE(click_on_row("回忆一队伍", "修改", "roster_team_card")) << test::joined(lines);
    ASSERT_TRUE(find_text("1号位", "roster_team_dialog")) << test::joined(lines);
    {
        SCOPED_TRACE("team dialog");
        expect_whole_roster(name_of(folder.cfg().get_value("daily_memory_one_team")[0][0].get<std::string>()), roster,
                            "roster_team_list");
    }
    ASSERT_TRUE(click_text("取消", "roster_team_cancel")) << test::joined(lines);

    ASSERT_TRUE(click_text("体力", "roster_tabs2", "货币战争")) << test::joined(lines);
    ASSERT_TRUE(click_text("启用使用支援角色", "roster_power")) << test::joined(lines);
    ASSERT_TRUE(find_text("支援列表", "roster_support_card")) << test::joined(lines);
    expect_named(content_under("支援列表"), "borrow_friends");
    ASSERT_TRUE(click_on_row("支援列表", "修改", "roster_support_card")) << test::joined(lines);
    {
        SCOPED_TRACE("support-list dialog");
        const std::string first = folder.cfg().get_value("borrow_friends")[0][0].get<std::string>();
        expect_whole_roster(name_of(first), roster, "roster_support_list");
    }
    EXPECT_TRUE(click_text("取消", "roster_support_cancel")) << test::joined(lines);
}

}  // namespace
}  // namespace kv
