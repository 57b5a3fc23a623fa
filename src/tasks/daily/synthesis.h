#pragma once

namespace kv {

struct TaskContext;

// The synthesiser and the light-cone inventory: one material for the daily training, the
// monthly self-molding resin and the superimposition of three-star light cones.
class Synthesis {
public:
    // True when one material was synthesised; false at once when `daily_material_enable` is off.
    static bool material(TaskContext& ctx);
    // True when the resin was synthesised or is at its limit (both write its timestamp).
    static bool self_molding_resin(TaskContext& ctx);
    // Superimposes three-star light cones until five sweeps in a row find none (at most
    // MAX_SWEEPS sweeps in all); false in every case.
    static bool lc3star_superimpose(TaskContext& ctx);

    static constexpr int MAX_SWEEPS = 50;
    static constexpr int MISSES_TO_STOP = 5;

    static constexpr const char* FILTER = "./assets/images/share/synthesis/filter.png";
    static constexpr const char* CONFIRM = "./assets/images/zh_CN/base/confirm.png";
    static constexpr const char* CLOSE = "./assets/images/zh_CN/base/click_close.png";
    static constexpr const char* SYNTHESIS_BUTTON = "./assets/images/zh_CN/synthesis/synthesis_button.png";
    static constexpr const char* NUCLEAR = "./assets/images/share/synthesis/nuclear.png";
    static constexpr const char* NUCLEAR_SELECTED = "./assets/images/share/synthesis/nuclear_selected.png";
    static constexpr const char* RESIN = "./assets/images/share/synthesis/resin.png";
    static constexpr const char* RESIN2 = "./assets/images/share/synthesis/resin2.png";
    static constexpr const char* PLUS = "./assets/images/share/synthesis/plus.png";
    static constexpr const char* DESCEND = "./assets/images/share/synthesis/descend.png";
    static constexpr const char* RARITY = "./assets/images/zh_CN/lc/rarity.png";
    static constexpr const char* DETAIL = "./assets/images/zh_CN/lc/detail.png";
    static constexpr const char* SUPERIMPOSE = "./assets/images/share/lc/superimpose.png";
    static constexpr const char* AUTO_SUPERIMPOSE = "./assets/images/zh_CN/lc/auto_superimpose.png";
    static constexpr const char* SUPERIMPOSE_CONFIRM = "./assets/images/zh_CN/lc/superimpose.png";
    static constexpr const char* LC_CLOSE = "./assets/images/zh_CN/lc/close.png";
    static constexpr const char* THREE_RARITY = "./assets/images/share/lc/three_rarity.png";
    static constexpr const char* FOUR_RARITY = "./assets/images/share/lc/four_rarity.png";
    static constexpr const char* FIVE_RARITY = "./assets/images/share/lc/five_rarity.png";
};

}  // namespace kv
