// The shipped screens.json against the simulated game's scene it describes: every screen a task
// names is there and reachable from the main screen, every template is the scene's cut, and
// every edge's first action is an input that the scene answers with a move to the edge's target.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "sim/sim_server.h"
#include "utils/image_utils.h"
#include "utils/yaml_document.h"

namespace kv {
namespace {

using nlohmann::json;

const std::vector<std::string> kTaskScreens = {
    "main", "menu", "map", "activity", "apocalyptic", "bag_lc", "bag_relicset", "camera", "configure_team",
    "currency_wars_homepage", "currency_wars_mode_select", "currency_wars_mode_select_normal",
    "currency_wars_mode_select_overclock", "divergent_main", "divergent_mode_select", "divergent_mode_select_cycle",
    "divergent_mode_select_normal", "guide2", "guide3", "guide4", "himeko_prepare", "himeko_try", "material", "memory",
    "memory_of_chaos", "pass1", "pass2", "purefiction", "redemption", "reward_guide", "universe_main", "visa", "mail",
    "dispatch", "achievement", "incoming_message"};

// The facade's key names for the page's DOM key names.
std::string dom_key(const std::string& name) {
    if (name == "esc") return "Escape";
    if (name.size() > 1 && name[0] == 'f') return "F" + name.substr(1);
    return name;
}

// A key argument: a key name, or {"config_key": KEY} read from the shipped defaults.
std::string key_argument(const json& arg) {
    if (arg.is_object() && arg.contains("config_key")) {
        static const json defaults(YamlDocument::parse_value(platform::read_file("./assets/config/config.example.yaml")));
        return defaults.at(arg["config_key"].get<std::string>()).get<std::string>();
    }
    return arg.get<std::string>();
}

// Whether a scene transition answers the action with a move to `target`.
bool scene_moves(const json& scene_screen, const json& action, const std::string& target) {
    const auto op = action.at("op").get<std::string>();
    for (const auto& t : scene_screen.at("transitions")) {
        if (t.value("to", "") != target) continue;
        if (op == "press_key" && t["on"] == "key" && t["key"] == dom_key(key_argument(action["args"][0])))
            return true;
        if (op == "click_element" && t["on"] == "click" && action["args"][1] == "crop") {
            const auto crop = action["args"][0].get<std::vector<double>>();
            const auto area = t["area"].get<std::vector<int>>();
            const double ref[4] = {1920, 1080, 1920, 1080};
            bool same = true;
            for (int i = 0; i < 4; ++i) same = same && std::abs(crop[i] * ref[i] - area[i]) < 0.5;
            if (same) return true;
        }
    }
    return false;
}

TEST(ShippedScreens, DescribeTheSimulatedGameAndReachEveryTaskScreen) {
    const json screens = json::parse(platform::read_file("./assets/config/screens.json"));
    const json scene = json::parse(platform::read_file(test::SimServer::default_scene()));
    std::map<std::string, json> scene_by_id;
    for (const auto& s : scene["screens"]) scene_by_id[s["id"].get<std::string>()] = s;
    std::map<std::string, json> by_id;
    for (const auto& s : screens) by_id[s["id"].get<std::string>()] = s;
    ASSERT_EQ(by_id.size(), screens.size()) << "repeated ids";

    for (const auto& [id, s] : by_id) {
        ASSERT_TRUE(scene_by_id.count(id)) << id << " is not in the scene";
        const json& sc = scene_by_id[id];
        EXPECT_EQ(s["name"], sc["name"]) << id;
        std::vector<std::string> paths;
        if (s["image_path"].is_string()) paths.push_back(s["image_path"]);
        else paths = s["image_path"].get<std::vector<std::string>>();
        // Parts that tasks look for on the screen ("part": true) are no detection images.
        json detection = json::array();
        for (const auto& t : sc["templates"])
            if (!t.value("part", false)) detection.push_back(t);
        ASSERT_EQ(paths.size(), detection.size()) << id;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const auto& t = detection[i];
            EXPECT_EQ(paths[i], "./assets/images/" + t["path"].get<std::string>()) << id;
            const auto image = ImageUtils::read_image(paths[i]);
            ASSERT_TRUE(image) << paths[i] << " missing: run build/tests/sim_cut_templates";
            const auto area = t["area"].get<std::vector<int>>();
            EXPECT_EQ(image->size(), cv::Size(area[2], area[3])) << paths[i];
        }
        for (const auto& e : s["actions"]) {
            const auto target = e["target_screen"].get<std::string>();
            EXPECT_TRUE(by_id.count(target)) << id << " → undefined " << target;
            ASSERT_FALSE(e["actions_list"].empty()) << id << " → " << target;
            EXPECT_TRUE(scene_moves(sc, e["actions_list"][0], target)) << id << " → " << target << ": "
                                                                      << e["actions_list"][0].dump();
        }
    }

    // Reachable from "main" by the edges, and back again.
    auto reachable = [&](const std::string& from) {
        std::vector<std::string> seen{from};
        for (std::size_t i = 0; i < seen.size(); ++i)
            for (const auto& e : by_id[seen[i]]["actions"]) {
                const auto t = e["target_screen"].get<std::string>();
                if (by_id.count(t) && std::find(seen.begin(), seen.end(), t) == seen.end()) seen.push_back(t);
            }
        return seen;
    };
    const auto from_main = reachable("main");
    for (const auto& id : kTaskScreens) {
        EXPECT_NE(std::find(from_main.begin(), from_main.end(), id), from_main.end()) << id;
        const auto back = reachable(id);
        EXPECT_NE(std::find(back.begin(), back.end(), "main"), back.end()) << "no way back to main from " << id;
    }
}

}  // namespace
}  // namespace kv
