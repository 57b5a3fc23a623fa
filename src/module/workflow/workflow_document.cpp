/*
 * Converts workflows between loosely typed JSON and the Workflow and WorkflowStep records, and
 * produces the text that describes a step. Normalising is forgiving: missing or unusable values
 * become defaults and numbers are held to limits. The crop and step path parsers are strict and
 * throw instead. A crop passes through normalising unparsed, so a bad one is reported only when
 * parse_crop_expression reads it. The summaries work on normalised steps, and the label tables
 * serve both display and, for conditions, validation.
 */
#include "module/workflow/workflow_document.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "module/localization/localization.h"
#include "module/workflow/workflow_screens.h"

namespace kv {

using ojson = nlohmann::ordered_json;

namespace {

std::string strip(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Follows Python's idea of truth: null, false, zero and empty text, lists and mappings are false.
// The text "0" or "false" is true, because only its length counts.
bool truthy(const ojson& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_number()) return v.get<long long>() != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();  // lists and mappings
}

// A whole-text decimal number, blanks around allowed.
std::optional<double> text_to_double(const std::string& raw) {
    std::string s = strip(raw);
    if (s.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // The number must reach the end of the text, so "0.8x" is refused. strtod also accepts "inf"
    // and "nan", which is why parse_float and checked_crop test for finite values themselves.
    if (end != s.c_str() + s.size() || errno == ERANGE) return std::nullopt;
    return v;
}

// Accepts an optional sign and digits only, so "3.0" is refused although the JSON number 3.0 is
// taken by parse_int. As the digits are checked first, strtoll can fail only by overflow.
std::optional<long long> text_to_integer(const std::string& raw) {
    std::string s = strip(raw);
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i >= s.size()) return std::nullopt;
    for (std::size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
    errno = 0;
    long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return v;
}

// Any false value counts as absent, so an empty text, 0 or null gives the default. Other values
// are turned into text: the number 5 becomes "5".
std::string text_field(const ojson& step, const char* key, const std::string& def) {
    auto it = step.find(key);
    if (it == step.end() || !truthy(*it)) return def;
    return value_text(*it);
}

// Accepts both separators, because stored paths may use either. A path ending in a separator gives
// an empty name.
std::string file_name_of(const std::string& path) {
    auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string fixed(double v, int decimals) {
    return fmt::format("{:.{}f}", v, decimals);
}

std::string join_detail(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) {
        if (!out.empty()) out += " / ";
        out += p;
    }
    return out;
}

// A count of one has its own translation key, so languages with a separate singular can word it
// differently.
std::string retries_text(int n) {
    return with_count(n == 1 ? tr("重试 {n} 次||one") : tr("重试 {n} 次"), n);
}

}  // namespace

// The table is built once, so it holds source texts and label_in translates them at each lookup.
// Unlike conditions, step types are not checked against this table when a step is normalised.
const std::vector<std::pair<std::string, std::string>>& STEP_TYPE_LABELS() {
    static const std::vector<std::pair<std::string, std::string>> labels = {
        {"click_image", tr_noop("点击图片")},
        {"click_text", tr_noop("点击文字")},
        {"click_crop", tr_noop("点击坐标")},
        {"find_image", tr_noop("查找图片")},
        {"find_text", tr_noop("查找文字")},
        {"play_audio", tr_noop("播放音频")},
        {"send_message", tr_noop("消息推送")},
        {"switch_screen", tr_noop("切换界面")},
        {"press_key", tr_noop("按下按键")},
        {"wait", tr_noop("等待")},
        {"if", tr_noop("如果")},
        {"for", tr_noop("循环次数")},
        {"while", tr_noop("条件循环")},
        {"stop_workflow", tr_noop("终止流程")},
        {"break", tr_noop("结束循环")},
        {"continue", tr_noop("继续循环")},
    };
    return labels;
}

// Also the list of accepted conditions: normalize_step replaces a condition_type missing from this
// table with the default, so a new condition must be entered here.
const std::vector<std::pair<std::string, std::string>>& CONDITION_TYPE_LABELS() {
    static const std::vector<std::pair<std::string, std::string>> labels = {
        {"image_exists", tr_noop("图片存在")},  {"image_not_exists", tr_noop("图片不存在")},
        {"text_exists", tr_noop("文字存在")},   {"text_not_exists", tr_noop("文字不存在")},
        {"last_result", tr_noop("上一步成功")}, {"last_result_failed", tr_noop("上一步失败")},
    };
    return labels;
}

const std::vector<std::pair<std::string, std::string>>& ACTION_LABELS() {
    static const std::vector<std::pair<std::string, std::string>> labels = {
        {"press", tr_noop("按下")}, {"release", tr_noop("松开")}, {"press_and_release", tr_noop("点击")}};
    return labels;
}

const std::vector<std::string>& WORKFLOW_USER_INFO_KEYS() {
    static const std::vector<std::string> keys = {"author", "version", "description"};
    return keys;
}

// The underscored keys describe where a workflow was loaded from. normalize_workflow and
// workflow_to_json spell the same keys out themselves, so a change here must be made there too.
const std::vector<std::string>& WORKFLOW_META_KEYS() {
    static const std::vector<std::string> keys = {"_workflow_source", "_workflow_dir_name", "_workflow_base_dir",
                                                  "_workflow_read_only"};
    return keys;
}

namespace {
// An unknown key is returned as it stands, so a step of an unfamiliar type still shows its raw
// name.
std::string label_in(const std::vector<std::pair<std::string, std::string>>& table, const std::string& key) {
    for (const auto& [k, label] : table)
        if (k == key) return tr(label);
    return key;
}
}  // namespace

std::string step_type_label(const std::string& type) {
    return label_in(STEP_TYPE_LABELS(), type);
}
std::string condition_type_label(const std::string& c) {
    return label_in(CONDITION_TYPE_LABELS(), c);
}
std::string action_label(const std::string& action) {
    return label_in(ACTION_LABELS(), action);
}

// Gives values the form Python's str() would for the simple types, such as "None", "True" and
// "1.0". Strings come back without quotes.
std::string value_text(const ojson& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "None";
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_number_float()) {
        double d = v.get<double>();
        // Whole numbers keep one decimal so that they still read as floats: 2.0 gives "2.0", not
        // "2". From 1e16 on the general format is used.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) return fmt::format("{:.1f}", d);
        return fmt::format("{}", d);
    }
    // Lists and mappings as JSON text; bytes that are not UTF-8 become U+FFFD instead of raising.
    return v.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// Unusable values give the default, and the minimum is applied last, so it also lifts a default
// that is too low. For example, "abc" with default 0 and minimum 1 gives 1.
int parse_int(const ojson& value, int default_value, std::optional<int> minimum) {
    std::optional<long long> v;
    if (value.is_boolean())
        v = value.get<bool>() ? 1 : 0;
    else if (value.is_number_float()) {
        double d = value.get<double>();
        // Truncates towards zero, so 2.9 gives 2 and -2.9 gives -2. The bound lies below the long
        // long limit of about 9.22e18, because converting a double outside that range is
        // undefined. Larger values use the default.
        if (std::isfinite(d) && std::fabs(d) < 9e18) v = static_cast<long long>(std::trunc(d));
    } else if (value.is_number_unsigned()) {
        auto u = value.get<unsigned long long>();
        if (u <= static_cast<unsigned long long>(LLONG_MAX)) v = static_cast<long long>(u);
    } else if (value.is_number())
        v = value.get<long long>();
    else if (value.is_string())
        v = text_to_integer(value.get<std::string>());
    int result = default_value;
    // Values beyond the integer range are stored as given by the user's intent: clamped.
    if (v) result = static_cast<int>(std::clamp<long long>(*v, INT_MIN, INT_MAX));
    if (minimum && result < *minimum) result = *minimum;
    return result;
}

// Takes booleans as 1 and 0 and text through text_to_double. As in parse_int, the minimum is
// applied after the default has been chosen.
double parse_float(const ojson& value, double default_value, std::optional<double> minimum) {
    std::optional<double> v;
    if (value.is_boolean())
        v = value.get<bool>() ? 1.0 : 0.0;
    else if (value.is_number())
        v = value.get<double>();
    else if (value.is_string())
        v = text_to_double(value.get<std::string>());
    // "nan" and "inf" convert, but no wait, threshold or duration means anything with them.
    double result = (v && std::isfinite(*v)) ? *v : default_value;
    if (minimum && result < *minimum) result = *minimum;
    return result;
}

// Splits on ";" and drops blank pieces: "a; ;b" gives "a" and "b". When nothing is left, as with
// ";" or an empty text, the original text becomes the single entry, so the result is not empty.
std::vector<std::string> _parse_text_targets(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto semi = text.find(';', start);
        if (semi == std::string::npos) semi = text.size();
        std::string piece = strip(text.substr(start, semi - start));
        if (!piece.empty()) out.push_back(piece);
        start = semi + 1;
    }
    if (out.empty()) out.push_back(text);
    return out;
}

// Reads each field on its own, so one bad value does not affect the others. The untouched step d
// supplies the defaults.
WorkflowStep normalize_step(const ojson& step) {
    WorkflowStep s;
    if (!step.is_object()) return s;  // a wait of 1.0 seconds
    const WorkflowStep d;
    s.type = text_field(step, "type", d.type);
    s.text = text_field(step, "text", d.text);
    s.audio_path = text_field(step, "audio_path", d.audio_path);
    s.target_screen = text_field(step, "target_screen", d.target_screen);
    s.template_path = text_field(step, "template_path", d.template_path);
    s.key = text_field(step, "key", d.key);
    s.key_action = text_field(step, "key_action", d.key_action);
    s.click_action = text_field(step, "click_action", d.click_action);
    // Stands in for missing keys so that at() can return a reference. Null makes parse_int and
    // parse_float use their defaults and makes truthy false.
    const ojson none;
    auto at = [&](const char* key) -> const ojson& {
        auto it = step.find(key);
        return it == step.end() ? none : *it;
    };
    s.threshold = parse_float(at("threshold"), d.threshold, 0.0);
    s.max_retries = parse_int(at("max_retries"), d.max_retries, 1);
    s.seconds = parse_float(at("seconds"), d.seconds, 0.0);
    // Zero stays allowed for both counts, and summarize_step shows it as unlimited. Larger values
    // are cut to the common maximum.
    s.count = std::min(parse_int(at("count"), d.count, 0), WORKFLOW_MAX_LOOP_COUNT);
    s.max_iterations = std::min(parse_int(at("max_iterations"), d.max_iterations, 0), WORKFLOW_MAX_LOOP_COUNT);
    s.key_duration = parse_float(at("key_duration"), d.key_duration, 0.0);
    s.press_duration = parse_float(at("press_duration"), d.press_duration, 0.0);
    // A missing flag reads as false here, whatever default the record type itself has.
    s.include = truthy(at("include"));
    s.with_screenshot = truthy(at("with_screenshot"));

    const ojson& condition = at("condition_type");
    s.condition_type = d.condition_type;
    if (condition.is_string())
        for (const auto& [kind, label] : CONDITION_TYPE_LABELS())
            if (kind == condition.get_ref<const std::string&>()) s.condition_type = kind;

    // Kept as given, whether text or list, so that saving writes back the same expression. False
    // values all become the empty text, which means the full window.
    const ojson& crop = at("crop");
    s.crop = truthy(crop) ? crop : ojson("");

    // Entries that are not objects are dropped, which moves later children up. Step paths
    // therefore count positions in the normalised lists, not in the source JSON.
    const ojson& children = at("children");
    if (children.is_array())
        for (const auto& child : children)
            if (child.is_object()) s.children.push_back(normalize_step(child));
    return s;
}

// Only a value that is not an object gives the sample workflow; an object without steps stays a
// workflow with no steps.
Workflow normalize_workflow(const ojson& workflow) {
    if (!workflow.is_object()) return create_default_workflow();
    Workflow w;
    auto it = workflow.find("name");
    if (it != workflow.end() && truthy(*it)) w.name = value_text(*it);
    it = workflow.find("steps");
    if (it != workflow.end() && it->is_array())
        for (const auto& step : *it)
            if (step.is_object()) w.steps.push_back(normalize_step(step));
    // Only missing or null keys give no value. An empty text is kept as a value, so it is written
    // out again on saving.
    auto meta_text = [&](const char* key) -> std::optional<std::string> {
        auto m = workflow.find(key);
        if (m == workflow.end() || m->is_null()) return std::nullopt;
        return value_text(*m);
    };
    w.workflow_source = meta_text("_workflow_source");
    w.workflow_dir_name = meta_text("_workflow_dir_name");
    w.workflow_base_dir = meta_text("_workflow_base_dir");
    // Keeps "not given" apart from false, so that workflow_to_json writes the key only if it was
    // present.
    if (auto m = workflow.find("_workflow_read_only"); m != workflow.end() && !m->is_null())
        w.workflow_read_only = truthy(*m);
    w.author = meta_text("author");
    w.version = meta_text("version");
    w.description = meta_text("description");
    return w;
}

// The JSON type keeps insertion order, so the order of these assignments is the order of keys in
// the output. Fields are written whatever the step's type, including those it does not use.
ojson step_to_json(const WorkflowStep& s) {
    ojson children = ojson::array();
    for (const auto& child : s.children) children.push_back(step_to_json(child));
    ojson j = ojson::object();
    j["type"] = s.type;
    j["text"] = s.text;
    j["audio_path"] = s.audio_path;
    j["target_screen"] = s.target_screen;
    j["template_path"] = s.template_path;
    j["threshold"] = s.threshold;
    j["crop"] = s.crop;
    j["include"] = s.include;
    j["max_retries"] = s.max_retries;
    j["seconds"] = s.seconds;
    j["count"] = s.count;
    j["condition_type"] = s.condition_type;
    j["max_iterations"] = s.max_iterations;
    j["children"] = std::move(children);
    j["with_screenshot"] = s.with_screenshot;
    j["key"] = s.key;
    j["key_duration"] = s.key_duration;
    j["key_action"] = s.key_action;
    j["click_action"] = s.click_action;
    j["press_duration"] = s.press_duration;
    return j;
}

// Unset optional fields are left out rather than written as null. Without with_meta the
// underscored keys are omitted, which keeps load details out of the result.
ojson workflow_to_json(const Workflow& w, bool with_meta) {
    ojson j = ojson::object();
    j["name"] = w.name;
    j["steps"] = ojson::array();
    for (const auto& s : w.steps) j["steps"].push_back(step_to_json(s));
    if (w.author) j["author"] = *w.author;
    if (w.version) j["version"] = *w.version;
    if (w.description) j["description"] = *w.description;
    if (with_meta) {
        if (w.workflow_source) j["_workflow_source"] = *w.workflow_source;
        if (w.workflow_dir_name) j["_workflow_dir_name"] = *w.workflow_dir_name;
        if (w.workflow_base_dir) j["_workflow_base_dir"] = *w.workflow_base_dir;
        if (w.workflow_read_only) j["_workflow_read_only"] = *w.workflow_read_only;
    }
    return j;
}

// The sample has two top-level steps: a condition that clicks a text when it is found, and a loop
// that waits 1.0 second three times.
Workflow create_default_workflow() {
    Workflow w;
    WorkflowStep click;
    click.type = "click_text";
    click.text = "开始挑战";
    click.include = false;
    click.max_retries = 1;
    WorkflowStep check;
    check.type = "if";
    check.condition_type = "text_exists";
    check.text = "开始挑战";
    check.include = true;
    check.children = {click};
    WorkflowStep pause;
    pause.type = "wait";
    pause.seconds = 1.0;
    WorkflowStep loop;
    loop.type = "for";
    loop.count = 3;
    loop.children = {pause};
    w.steps = {check, loop};
    return w;
}

// Returns the base name if it is free, else the first free number from 2. With "A" and "A 2"
// taken, "A" gives "A 3", while "A 2" gives "A 2 2", since an existing number is not parsed.
std::string duplicate_workflow_name(const std::string& base_name, const std::vector<std::string>& existing_names) {
    std::set<std::string> taken(existing_names.begin(), existing_names.end());
    if (!taken.count(base_name)) return base_name;
    for (long n = 2;; ++n) {
        std::string candidate = base_name + " " + std::to_string(n);
        if (!taken.count(candidate)) return candidate;
    }
}

namespace {
// Writes whole values without a decimal part, 1920 rather than value_text's "1920.0", to keep crop
// expressions short.
std::string number_text(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e16) return fmt::format("{:.0f}", v);
    return fmt::format("{}", v);
}
}  // namespace

// Keeps pixels and window size visible as fractions. x 192, y 108, width 960 and height 540 in a
// 1920 by 1080 window give "(192 / 1920, 108 / 1080, 960 / 1920, 540 / 1080)", which
// parse_crop_expression reads as 0.1, 0.1, 0.5, 0.5. A window size of zero is refused only there.
std::string build_crop_expression(double x, double y, double width, double height, double screen_width,
                                  double screen_height) {
    const std::string w = number_text(screen_width), h = number_text(screen_height);
    return "(" + number_text(x) + " / " + w + ", " + number_text(y) + " / " + h + ", " + number_text(width) + " / " +
           w + ", " + number_text(height) + " / " + h + ")";
}

namespace {
// A crop is fractions of the window: x and y in [0, 1], width and height in (0, 1]. Anything else
// (1e308, inf, a negative size) is refused here, before it is multiplied into pixels.
CropValues checked_crop(const CropValues& c) {
    // The finite test comes first, so nan and inf are refused for each field. Zero is valid for a
    // position but not for a size.
    const auto in_unit = [](double v, bool positive) {
        return std::isfinite(v) && (positive ? v > 0.0 : v >= 0.0) && v <= 1.0;
    };
    if (!in_unit(c.x, false) || !in_unit(c.y, false) || !in_unit(c.w, true) || !in_unit(c.h, true))
        throw std::invalid_argument(tr("crop 数值超出范围") + colon() + "(" + number_text(c.x) + ", " +
                                    number_text(c.y) + ", " + number_text(c.w) + ", " + number_text(c.h) + ")");
    return c;
}

double crop_number(const std::string& piece) {
    auto v = text_to_double(piece);
    if (!v) throw std::invalid_argument(tr("crop 数值无效") + colon() + "'" + strip(piece) + "'");
    return *v;
}
}  // namespace

// Null, an empty text and an empty list mean the full window. Otherwise exactly four values are
// needed, as a list or as text, and both forms end in checked_crop. Failures are thrown as
// invalid_argument with a translated message.
CropValues parse_crop_expression(const ojson& crop) {
    if (crop.is_null() || (crop.is_string() && crop.get_ref<const std::string&>().empty()) ||
        (crop.is_array() && crop.empty()))
        return {0.0, 0.0, 1.0, 1.0};
    if (crop.is_array() && crop.size() == 4) {
        double v[4];
        for (int i = 0; i < 4; ++i) {
            const auto& e = crop[static_cast<std::size_t>(i)];
            if (e.is_number())
                v[i] = e.get<double>();
            else if (e.is_boolean())
                v[i] = e.get<bool>() ? 1.0 : 0.0;
            else
                v[i] = crop_number(value_text(e));
        }
        return checked_crop({v[0], v[1], v[2], v[3]});
    }
    if (crop.is_array()) throw std::invalid_argument(tr("crop 需要包含 4 个值"));
    std::string text = strip(value_text(crop));
    // The parentheses are optional, but only a matching outer pair is removed. A single one stays
    // in its piece and makes the number invalid.
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')') text = strip(text.substr(1, text.size() - 2));
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string piece = strip(text.substr(start, comma - start));
        // Blank pieces are skipped, so a trailing comma as in "(0, 0, 1, 1,)" does no harm. Text
        // of blanks alone yields no pieces and is refused, unlike the empty text.
        if (!piece.empty()) pieces.push_back(piece);
        start = comma + 1;
    }
    if (pieces.size() != 4) throw std::invalid_argument(tr("crop 需要包含 4 个值"));
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const std::string& piece = pieces[static_cast<std::size_t>(i)];
        // Splits at the first slash only. "1/2/3" leaves "2/3" as denominator, which crop_number
        // refuses.
        auto slash = piece.find('/');
        if (slash == std::string::npos) {
            v[i] = crop_number(piece);
            continue;
        }
        double numerator = crop_number(piece.substr(0, slash));
        double denominator = crop_number(piece.substr(slash + 1));
        // Checked before dividing, so the user gets a message about the denominator instead of one
        // about an infinite value.
        if (denominator == 0.0) throw std::invalid_argument(tr("crop 分母不能为 0"));
        v[i] = numerator / denominator;
    }
    return checked_crop({v[0], v[1], v[2], v[3]});
}

// Treats the same values as full window as the parser does, but does not validate the rest. An
// invalid crop can therefore still be displayed in a step's summary.
std::string format_crop_expression(const ojson& crop) {
    if (crop.is_null() || (crop.is_string() && crop.get_ref<const std::string&>().empty()) ||
        (crop.is_array() && crop.empty()))
        return tr("全屏");
    if (crop.is_string()) return crop.get<std::string>();
    if (crop.is_array() && crop.size() == 4) {
        return "(" + value_text(crop[0]) + ", " + value_text(crop[1]) + ", " + value_text(crop[2]) + ", " +
               value_text(crop[3]) + ")";
    }
    return value_text(crop);
}

// Reads "0/2/1" or [0, 2, 1] as zero-based positions, one per nesting level. No value means that
// no path was given, as for null, "", "/" or an empty list, while a malformed path throws. Callers
// rely on that difference.
std::optional<std::vector<int>> parse_workflow_step_path(const ojson& step_path) {
    auto invalid = [&]() { return std::invalid_argument("invalid workflow step path: " + value_text(step_path)); };
    if (step_path.is_null()) return std::nullopt;
    std::vector<ojson> pieces;
    if (step_path.is_string()) {
        std::string text = strip(step_path.get<std::string>());
        for (auto& c : text)
            if (c == '\\') c = '/';
        auto b = text.find_first_not_of('/');
        if (b == std::string::npos) return std::nullopt;
        text = text.substr(b, text.find_last_not_of('/') - b + 1);
        std::size_t start = 0;
        while (start <= text.size()) {
            auto slash = text.find('/', start);
            if (slash == std::string::npos) slash = text.size();
            std::string piece = strip(text.substr(start, slash - start));
            // Blank pieces are skipped, so "0//1" equals "0/1".
            if (!piece.empty()) pieces.emplace_back(piece);
            start = slash + 1;
        }
    } else if (step_path.is_array()) {
        if (step_path.empty()) return std::nullopt;
        for (const auto& p : step_path) pieces.push_back(p);
    } else {
        throw invalid();
    }
    std::vector<int> indexes;
    for (const auto& p : pieces) {
        long long v = -1;
        // True for signed and unsigned integers, but not for booleans or floats, which are refused
        // below. An unsigned value too large for long long turns negative here and fails the range
        // check.
        if (p.is_number_integer()) {
            v = p.get<long long>();
        } else if (p.is_string()) {
            std::string digits = strip(p.get<std::string>());
            // Only digits may remain, so signs are refused and "-1" cannot count from the end.
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) throw invalid();
            errno = 0;
            v = std::strtoll(digits.c_str(), nullptr, 10);
            if (errno == ERANGE) throw invalid();
        } else {
            throw invalid();
        }
        if (v < 0 || v > INT_MAX) throw invalid();
        indexes.push_back(static_cast<int>(v));
    }
    // Reached by a text such as "/ /", which has separators but no index, and treated as no path.
    if (indexes.empty()) return std::nullopt;
    return indexes;
}

// Walks down one level per index. In the sample from create_default_workflow, "0/0" is the click
// inside the condition and "1/0" the wait inside the loop. The pointers refer into the caller's
// workflow, and the step is returned as a copy with all its children.
WorkflowStep get_workflow_step_by_path(const Workflow& workflow, const ojson& step_path) {
    auto indexes = parse_workflow_step_path(step_path);
    if (!indexes) throw std::invalid_argument("workflow step path is required");
    const std::vector<WorkflowStep>* level = &workflow.steps;
    const WorkflowStep* chosen = nullptr;
    for (int index : *indexes) {
        // Also catches an index below a step without children, whose list is empty. After the loop
        // chosen is set, because a parsed path has at least one index.
        if (static_cast<std::size_t>(index) >= level->size())
            throw std::out_of_range("workflow step path out of range: " + value_text(step_path));
        chosen = &(*level)[static_cast<std::size_t>(index)];
        level = &chosen->children;
    }
    return *chosen;
}

// Wraps one step and its children as a workflow of its own. A missing path gives no value, but a
// malformed or out-of-range one still throws.
std::optional<Workflow> build_selected_step_workflow(const Workflow& workflow, const ojson& step_path) {
    if (!parse_workflow_step_path(step_path)) return std::nullopt;
    WorkflowStep step = get_workflow_step_by_path(workflow, step_path);
    Workflow one;
    one.name = workflow.name + " - " + summarize_step(step).first;
    one.steps = {step};
    one.workflow_source = workflow.workflow_source;
    one.workflow_dir_name = workflow.workflow_dir_name;
    // Keeps the folder, so get_workflow_directory finds the same assets for the single step as for
    // the whole workflow.
    one.workflow_base_dir = workflow.workflow_base_dir;
    one.workflow_read_only = workflow.workflow_read_only;
    return one;
}

// Normalises first, so the summary shows the defaults and limits that apply rather than the raw
// input.
std::pair<std::string, std::string> summarize_step(const ojson& step) {
    return summarize_step(normalize_step(step));
}

// Returns a title and a detail line. The title starts with the type's label, and empty fields are
// replaced by a translated hint, so an unfinished step can still be listed.
std::pair<std::string, std::string> summarize_step(const WorkflowStep& s) {
    const std::string label = step_type_label(s.type);
    const std::string dot = " · ";
    auto or_missing = [](const std::string& value, const char* missing) { return value.empty() ? tr(missing) : value; };
    auto template_name = [&] { return s.template_path.empty() ? tr("未选择模板") : file_name_of(s.template_path); };
    auto match_text = [&] { return tr(s.include ? "包含" : "精确") + tr("匹配"); };
    const std::string crop = format_crop_expression(s.crop);
    auto children_text = [&] {
        const auto n = static_cast<long long>(s.children.size());
        return with_count(n == 1 ? tr("子步骤 {n} 个||one") : tr("子步骤 {n} 个"), n);
    };
    // The two conditions on the previous result need no field and show a fixed text. Image
    // conditions show the template's file name, the others the text to look for.
    auto condition_value = [&]() -> std::string {
        if (s.condition_type == "image_exists" || s.condition_type == "image_not_exists") return template_name();
        if (s.condition_type == "last_result") return tr("上一步返回 True");
        if (s.condition_type == "last_result_failed") return tr("上一步返回 False");
        return or_missing(s.text, "未填写文字");
    };

    const std::string& t = s.type;
    if (t == "click_image")
        return {label + dot + template_name(),
                join_detail({tr("阈值") + " " + fixed(s.threshold, 2), action_label(s.click_action), crop})};
    if (t == "click_text")
        return {label + dot + or_missing(s.text, "未填写文字"),
                join_detail({match_text(), action_label(s.click_action), retries_text(s.max_retries), crop})};
    if (t == "click_crop") return {label + dot + crop, action_label(s.click_action)};
    if (t == "find_image" || t == "find_text") {
        std::vector<std::string> detail;
        if (t == "find_image")
            detail.push_back(tr("阈值") + " " + fixed(s.threshold, 2));
        else
            detail.push_back(match_text());
        // Retries are mentioned here only above 1, while click_text shows them in any case.
        if (s.max_retries > 1) detail.push_back(retries_text(s.max_retries));
        detail.push_back(crop);
        std::string what = t == "find_image" ? template_name() : or_missing(s.text, "未填写文字");
        return {label + dot + what, join_detail(detail)};
    }
    if (t == "play_audio")
        return {label + dot + (s.audio_path.empty() ? tr("未填写音频路径") : file_name_of(s.audio_path)), s.audio_path};
    if (t == "send_message") {
        // Trimmed so that a message of blanks alone shows the hint for a missing text.
        std::string text = strip(s.text);
        return {label + dot + or_missing(text, "未填写消息内容"), tr(s.with_screenshot ? "包含截图" : "不含截图")};
    }
    if (t == "switch_screen") {
        if (s.target_screen.empty()) return {label + dot + tr("未选择目标界面"), ""};
        std::string name = get_switchable_screen_name(s.target_screen);
        // A screen without a known name is shown by its raw value. The detail repeats the raw
        // value only when the title shows something else.
        if (name.empty()) name = s.target_screen;
        return {label + dot + name, name != s.target_screen ? s.target_screen : ""};
    }
    if (t == "press_key") {
        // A release has no duration to show; the other key actions show theirs with two decimals,
        // such as 0.50s.
        std::string detail = s.key_action == "release" ? tr("松开") : tr("时长") + " " + fixed(s.key_duration, 2) + "s";
        return {label + dot + or_missing(s.key, "未填写按键") + dot + action_label(s.key_action), detail};
    }
    if (t == "wait") return {label + dot + fixed(s.seconds, 1) + " " + tr("秒"), tr("用于给界面或动画留出时间")};
    if (t == "for")
        return {label + dot +
                    (s.count == 0 ? tr("无限") : with_count(s.count == 1 ? tr("{n} 次||one") : tr("{n} 次"), s.count)),
                children_text()};
    if (t == "if")
        return {label + dot + condition_type_label(s.condition_type) + dot + condition_value(), children_text()};
    // Shows the iteration limit as its detail where "if" and "for" show the number of children; 0
    // means no limit.
    if (t == "while")
        return {label + dot + condition_type_label(s.condition_type) + dot + condition_value(),
                s.max_iterations == 0
                    ? tr("无限次")
                    : with_count(s.max_iterations == 1 ? tr("最多 {n} 次||one") : tr("最多 {n} 次"), s.max_iterations)};
    // Serves steps without settings to show, such as "break", and types that are not known here.
    return {label, ""};
}

}  // namespace kv
