#pragma once

// A scripted build-target list on "guide3": the entry with the target's name, rows on pages
// of four (one row overlapping), each row's instance page and drop pop-up.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "support/scripted_task_env.h"
#include "tasks/power/build_target.h"

namespace kv::test {

using G = ScriptedGame;

// One row of the scripted list: what its instance page shows and its drop.
struct Row {
    std::string type_text;  // the page's type line
    std::string title;      // "name · type"; for ornaments the name line
    std::string drop;       // the drop item's name
    std::string location;   // red calyx: the bracketed line of the drop's pop-up
};

inline constexpr int kRowsPerPage = 4;  // page p shows rows 3p .. 3p+3: one row overlaps
inline constexpr int kRowTop = 400;     // list region starts at y 286
inline constexpr int kRowStep = 150;

inline int row_y(int row, int page) { return kRowTop + (row - 3 * page) * kRowStep; }
inline bool on_page(const G& g, int row) {
    const int p = g.value("page");
    return g.flag("list") && row >= 3 * p && row < 3 * p + kRowsPerPage;
}

// guide3 with the entry and its list; each row opens its instance page ("instance") and its
// drop pop-up. The anchor is "found" on every page after the first unless `lose_anchor`.
struct ListScene {
    ListScene(ScriptedTaskEnv& env, std::vector<Row> rows, bool entry = true) : env(env), rows(std::move(rows)) {
        auto g3 = env.game.screen("guide3");
        if (entry) {
            g3.text("培养目标", {310, 300, 120, 36});
            g3.text("开拓者之刃", {310, 345, 120, 36});
        }
        env.game.on_click("guide3", "培养目标").then([](G& g) { g.state["list"] = 1; });
        const int n = static_cast<int>(this->rows.size());
        for (int k = 0; k < n; ++k) {
            for (int p = 0; p * 3 <= k; ++p) {
                if (k - 3 * p >= kRowsPerPage) continue;
                const auto here = [k, p](const G& g) { return on_page(g, k) && g.value("page") == p; };
                g3.image(BuildTarget::POWER_ICON, {1500, row_y(k, p), 40, 40}).only_if(here);
                g3.text("进入", {1580, row_y(k, p), 60, 40}).only_if(here);
                env.game.on_click_at("guide3", {1580, row_y(k, p), 60, 40}).when(here).to("instance").then([k](G& g) {
                    g.state["row"] = k;
                });
                // The drop item 510 pixels left of the icon.
                env.game.on_click_at("guide3", {1000, row_y(k, p), 40, 40}).when(here).then([k](G& g) {
                    g.state["popup"] = k + 1;
                });
            }
            const auto shown = [k](const G& g) { return g.value("row") == k; };
            const auto popup = [k](const G& g) { return g.value("popup") == k + 1; };
            const Row& r = this->rows[k];
            auto inst = env.game.screen("instance");
            inst.text(r.type_text, {100, 40, 140, 50}).only_if(shown);
            if (r.type_text.find("饰品提取") != std::string::npos)
                inst.text(r.title + "难度1", {600, 120, 500, 36}).only_if(shown);
            else
                inst.text(r.title, {1200, 120, 600, 36}).only_if(shown);
            g3.text(r.drop, {800, 330, 200, 30}).only_if(popup);
            if (!r.location.empty()) {
                inst.text(r.drop, {800, 330, 200, 30}).only_if([k](const G& g) { return g.value("row") == k && g.flag("item"); });
                inst.text("拟造花萼【" + r.location + "】", {900, 500, 400, 36}).only_if([k](const G& g) {
                    return g.value("row") == k && g.flag("item") && g.flag("scrolled");
                });
            }
        }
        env.game.screen("instance").text("挑战", {1600, 950, 120, 50});
        env.game.screen("instance").text("可能获取", {1300, 520, 120, 40});
        env.game.on_click_at("instance", {1300, 570, 300, 60}).then([](G& g) { g.state["item"] = 1; });
        env.game.on_wheel("instance", -1, 6).when([](const G& g) { return g.flag("item"); }).then([](G& g) {
            g.state["scrolled"] = 1;
        });
        env.game.on_key("instance", "esc").when([](const G& g) { return g.flag("item"); }).then([](G& g) {
            g.state["item"] = 0;
            g.state["scrolled"] = 0;
        });
        env.game.on_key("instance", "esc").to("guide3").then([](G& g) { g.state["row"] = -1; });
        g3.image(BuildTarget::DROP_MODAL_CLOSE, {1400, 250, 40, 40}).only_if([](const G& g) { return g.flag("popup"); });
        env.game.on_click("guide3", BuildTarget::DROP_MODAL_CLOSE).then([](G& g) { g.state["popup"] = 0; });
        env.game.on_wheel("guide3", -1, 12).when([](const G& g) { return g.flag("list"); }).then([](G& g) {
            g.state["page"] += 1;
        });
        env.game.state["row"] = -1;
        env.game.show("guide3");
        BuildTarget::reset();
        BuildTarget::set_drops_file((env.dir / "instance_drops.json").string());
        // Captures of the scripted game are flat, so the anchor answer comes from the scene: the
        // row strip shows at the top of the next page.
        BuildTarget::set_anchor_matcher([this](const cv::Mat&, const cv::Mat& anchor) {
            anchor_heights.push_back(anchor.rows);
            if (lose_anchor) return std::make_pair(0.4, cv::Point(0, 0));
            return std::make_pair(0.99, cv::Point(0, kRowTop - 286));
        });
    }
    ~ListScene() { BuildTarget::reset(); }

    void drops(const nlohmann::ordered_json& doc) { std::ofstream(env.dir / "instance_drops.json") << doc.dump(); }

    ScriptedTaskEnv& env;
    std::vector<Row> rows;
    bool lose_anchor = false;
    std::vector<int> anchor_heights;
};

// A list read through the drop scheme, one row per (type, name).
inline void read_list(ScriptedTaskEnv& env, ListScene& scene, const std::vector<InstanceChoice>& pairs) {
    nlohmann::ordered_json drops = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < pairs.size(); ++i) drops[pairs[i].first][pairs[i].second] = {"掉落" + std::to_string(i)};
    scene.drops(drops);
    auto ctx = env.context();
    BuildTarget::init_build_targets(ctx);
    ASSERT_EQ(BuildTarget::get_target_instances(ctx), pairs);
}

inline std::vector<Row> rows_for(const std::vector<InstanceChoice>& pairs) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < pairs.size(); ++i) rows.push_back({pairs[i].first, "", "掉落" + std::to_string(i), ""});
    return rows;
}

}  // namespace kv::test
