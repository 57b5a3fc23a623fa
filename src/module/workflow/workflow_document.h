#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv {

// A user workflow: a tree of screen steps that the runner plays against the game window. The
// records are typed; normalize_step / normalize_workflow turn any stored value (a YAML mapping
// read from workflow.yaml, or whatever an editor holds) into a complete record with every
// default and floor applied, never raising.

inline constexpr const char* DEFAULT_WORKFLOW_NAME = "示例流程";
inline constexpr const char* DEFAULT_AUDIO_PATH = "./assets/audio/pa.mp3";

// One step with its 20 fields, in the order workflow.yaml writes them.
// The most rounds a `for` counts or a `while` allows; a larger number stored reads as this one.
inline constexpr int WORKFLOW_MAX_LOOP_COUNT = 9999;

struct WorkflowStep {
    std::string type = "wait";
    std::string text;
    std::string audio_path = DEFAULT_AUDIO_PATH;
    std::string target_screen;
    std::string template_path;
    double threshold = 0.9;
    nlohmann::ordered_json crop = "";  // crop text, or a list of four numbers, as stored
    bool include = false;
    int max_retries = 1;
    double seconds = 1.0;
    int count = 1;
    std::string condition_type = "text_exists";
    int max_iterations = 20;
    std::vector<WorkflowStep> children;
    bool with_screenshot = false;
    std::string key;
    double key_duration = 0.1;
    std::string key_action = "press_and_release";
    std::string click_action = "press_and_release";
    double press_duration = 0.1;

    bool operator==(const WorkflowStep&) const = default;
};

// A workflow record. The meta fields (source, folder name, folder path, read-only flag) live
// in memory only and are never written to workflow.yaml.
struct Workflow {
    std::string name = DEFAULT_WORKFLOW_NAME;
    std::vector<WorkflowStep> steps;
    std::optional<std::string> author;
    std::optional<std::string> version;
    std::optional<std::string> description;

    std::optional<std::string> workflow_source;  // "example" or "user"
    std::optional<std::string> workflow_dir_name;
    std::optional<std::string> workflow_base_dir;  // absolute folder path
    std::optional<bool> workflow_read_only;

    bool read_only() const { return workflow_read_only.value_or(false); }
    bool operator==(const Workflow&) const = default;
};

// Kinds and labels, in display order (labels are source texts for tr).
const std::vector<std::pair<std::string, std::string>>& STEP_TYPE_LABELS();
const std::vector<std::pair<std::string, std::string>>& CONDITION_TYPE_LABELS();
const std::vector<std::pair<std::string, std::string>>& ACTION_LABELS();  // press, release, press_and_release
const std::vector<std::string>& WORKFLOW_USER_INFO_KEYS();                // author, version, description
const std::vector<std::string>& WORKFLOW_META_KEYS();
// The label of a kind, condition or action; an unlisted value is its own label (untranslated).
std::string step_type_label(const std::string& type);
std::string condition_type_label(const std::string& condition);
std::string action_label(const std::string& action);

// Numbers from stored values: the default when the value cannot be converted (or is not finite),
// then raised to `minimum`. parse_int takes integers, integer texts (blanks around allowed) and
// fractional numbers (cut toward zero); a text such as "2.5" takes the default.
int parse_int(const nlohmann::ordered_json& value, int default_value, std::optional<int> minimum = std::nullopt);
double parse_float(const nlohmann::ordered_json& value, double default_value,
                   std::optional<double> minimum = std::nullopt);
// The ";"-separated targets of a text step, stripped, blanks dropped; `text` itself when none.
std::vector<std::string> _parse_text_targets(const std::string& text);

WorkflowStep normalize_step(const nlohmann::ordered_json& step);
Workflow normalize_workflow(const nlohmann::ordered_json& workflow);
// Record -> stored form: every step with all 20 fields; name, steps, then the info fields held.
// With `with_meta`, the meta fields held follow under their underscore keys.
nlohmann::ordered_json step_to_json(const WorkflowStep& step);
nlohmann::ordered_json workflow_to_json(const Workflow& workflow, bool with_meta = false);

Workflow create_default_workflow();
std::string duplicate_workflow_name(const std::string& base_name, const std::vector<std::string>& existing_names);

// Crops: (x / W, y / H, w / W, h / H) texts, fractions of the game window's client area.
std::string build_crop_expression(double x, double y, double width, double height, double screen_width,
                                  double screen_height);
struct CropValues {
    double x = 0, y = 0, w = 1, h = 1;
    bool operator==(const CropValues&) const = default;
};
// Throws std::invalid_argument: "crop 需要包含 4 个值", "crop 分母不能为 0", "crop 数值超出范围" (a
// value outside the window: x, y in [0, 1], width and height in (0, 1]), or a number error.
CropValues parse_crop_expression(const nlohmann::ordered_json& crop);
std::string format_crop_expression(const nlohmann::ordered_json& crop);

// Step paths: "0/1/2" (or a list of indexes). Throws std::invalid_argument
// "invalid workflow step path: <value>"; no value for an empty path.
std::optional<std::vector<int>> parse_workflow_step_path(const nlohmann::ordered_json& step_path);
// Throws std::invalid_argument "workflow step path is required", std::out_of_range
// "workflow step path out of range: <value>".
WorkflowStep get_workflow_step_by_path(const Workflow& workflow, const nlohmann::ordered_json& step_path);
// The one-step workflow of the step at the path (named "<name> - <title>"), meta fields kept.
std::optional<Workflow> build_selected_step_workflow(const Workflow& workflow, const nlohmann::ordered_json& step_path);

// The (title, detail) display texts of a step; a switch_screen step shows its screen's name
// from the screen graph (get_switchable_screen_name).
std::pair<std::string, std::string> summarize_step(const WorkflowStep& step);
std::pair<std::string, std::string> summarize_step(const nlohmann::ordered_json& step);

// Text form of a stored value as a user wrote it (numbers without a trailing ".0" only for
// integers, "True"/"False" for flags).
std::string value_text(const nlohmann::ordered_json& value);

}  // namespace kv
