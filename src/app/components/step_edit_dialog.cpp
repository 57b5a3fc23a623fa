/*
 * Edits one workflow step in a form that holds the fields of all step kinds and shows just the
 * rows the chosen kind needs. The given step, or a default `click_text` one, is normalized and
 * loaded into the fields; changing the kind or condition only shows and hides rows, so hidden
 * fields keep their values. `get_step_data` reads the fields back, hidden ones included, and
 * normalizes the result again. Combo positions become type names through `STEP_TYPES` and
 * `CONDITION_TYPES`, which come from the same label tables that fill the combos.
 */
#include "app/components/step_edit_dialog.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>
#include <vector>

#include "app/common/caption_column.h"
#include "app/common/file_chooser.h"
#include "app/common/qt_text.h"
#include "fluent/check_box.h"
#include "fluent/combo_box.h"
#include "fluent/double_spin_box.h"
#include "fluent/icon.h"
#include "fluent/info_bar.h"
#include "fluent/line_edit.h"
#include "fluent/push_button.h"
#include "fluent/spin_box.h"
#include "module/localization/localization.h"
#include "module/workflow/workflow_assets.h"
#include "module/workflow/workflow_environment.h"
#include "module/workflow/workflow_screens.h"

namespace kv {

namespace {

// Action combos list "点击", "按下", "松开" in this order.
const char* const kActions[] = {"press_and_release", "press", "release"};

// An unknown action falls back to index 0, `press_and_release`.
int actionIndex(const std::string& action) {
    for (int i = 0; i < 3; ++i)
        if (action == kActions[i]) return i;
    return 0;
}

// Returns -1 when the value is not in the list; `load` then picks the first item.
int indexIn(const std::vector<std::string>& list, const std::string& value) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == value) return static_cast<int>(i);
    return -1;
}

// The positive and the negated check need the same fields, so both count.
bool isImageCondition(const std::string& c) {
    return c == "image_exists" || c == "image_not_exists";
}
bool isTextCondition(const std::string& c) {
    return c == "text_exists" || c == "text_not_exists";
}

// The rows a kind shows besides the kind row; for if and while the condition adds its own.
QStringList rowsOfKind(const std::string& type, const std::string& condition) {
    // The names must match the keys given to `addRow`: a name without a row is ignored, and a row
    // that no kind lists stays hidden.
    static const QMap<QString, QStringList> table = {
        {"click_image", {"crop", "retries", "template", "threshold", "click_action", "press_duration"}},
        {"click_text", {"crop", "text", "include", "retries", "click_action", "press_duration"}},
        {"click_crop", {"crop", "click_action", "press_duration"}},
        {"find_image", {"crop", "retries", "template", "threshold"}},
        {"find_text", {"crop", "text", "include", "retries"}},
        {"play_audio", {"audio"}},
        {"send_message", {"text", "with_screenshot"}},
        {"switch_screen", {"target_screen"}},
        {"press_key", {"key", "key_action", "key_duration"}},
        {"wait", {"seconds"}},
        {"for", {"count"}},
    };
    // These two are not in the table because their rows depend on the condition. A `while` with
    // `image_exists` gives condition, crop, template, threshold and max_iterations; a condition
    // that is neither image nor text adds no rows of its own.
    if (type == "if" || type == "while") {
        QStringList rows = {"condition"};
        if (isImageCondition(condition))
            rows << "crop"
                 << "template"
                 << "threshold";
        if (isTextCondition(condition))
            rows << "crop"
                 << "text"
                 << "include";
        if (type == "while") rows << "max_iterations";
        return rows;
    }
    // A kind missing from the table gives an empty list, which leaves only the kind row visible.
    return table.value(q(type));
}

// The crop field's text: a stored text as written, a list of four numbers in the summary's
// notation, nothing for an empty crop.
QString cropText(const nlohmann::ordered_json& crop) {
    if (crop.is_string()) return q(crop.get<std::string>());
    // Tested before formatting, so `format_crop_expression` gets neither a null nor an empty list.
    if (crop.is_null() || (crop.is_array() && crop.empty())) return QString();
    return q(format_crop_expression(crop));
}

}  // namespace

// Built once, on the first call, in the order of the label table. `typeCombo` is filled from that
// table too, so a combo index is also an index into this list.
const std::vector<std::string>& STEP_TYPES() {
    static const std::vector<std::string> types = [] {
        std::vector<std::string> out;
        for (const auto& [kind, label] : STEP_TYPE_LABELS()) out.push_back(kind);
        return out;
    }();
    return types;
}

// Shares its order with `conditionCombo` in the same way.
const std::vector<std::string>& CONDITION_TYPES() {
    static const std::vector<std::string> types = [] {
        std::vector<std::string> out;
        for (const auto& [kind, label] : CONDITION_TYPE_LABELS()) out.push_back(kind);
        return out;
    }();
    return types;
}

// The kinds that hold child steps; `get_step_data` carries children over for these alone.
bool is_control_step_type(const std::string& type) {
    return type == "if" || type == "for" || type == "while";
}

StepEditDialog::StepEditDialog(const std::optional<WorkflowStep>& step, const Workflow& workflow, QWidget* parent)
    : fluent::MessageBoxBase(parent), workflow_(workflow) {
    // A new step goes through the same normalization as a stored one, so `load` gets a normalized
    // step in both cases.
    incoming_ =
        step ? normalize_step(step_to_json(*step)) : normalize_step(nlohmann::ordered_json{{"type", "click_text"}});
    // Without a step it adds one.
    const QString title = q(step ? kv::tr("编辑步骤") : kv::tr("添加步骤"));
    setWindowTitle(title);
    setTitle(title);
    setContent(q(kv::tr("支持 if / for / while，以及图片点击、文字点击等能力。\n"
                        "检测区域可先点击“采集图像模板”，再用“复制坐标”获取。")));
    // Room for a caption and a field with its browse button.
    buttonGroup()->setMinimumWidth(600);

    form_ = new QWidget(widget());
    form_->setObjectName(QStringLiteral("stepForm"));
    auto* formLayout = new QVBoxLayout(form_);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(10);
    textLayout()->addWidget(form_);

    typeCombo = new fluent::ComboBox(form_);
    // The label is translated for display, while the item data keeps the untranslated kind.
    for (const auto& [kind, label] : STEP_TYPE_LABELS()) typeCombo->addItem(q(kv::tr(label)), q(kind));
    conditionCombo = new fluent::ComboBox(form_);
    for (const auto& [kind, label] : CONDITION_TYPE_LABELS()) conditionCombo->addItem(q(kv::tr(label)), q(kind));

    templateEdit = new fluent::LineEdit(form_);
    templateEdit->setPlaceholderText(q(kv::tr("选择已保存的模板图片路径")));
    templateBrowseButton = new fluent::PushButton(fluent::FluentIcon::Folder, q(kv::tr("浏览")), form_);
    textEdit = new fluent::LineEdit(form_);
    textEdit->setPlaceholderText(q(kv::tr("输入文字内容（搜索、消息或点击文字）")));
    audioEdit = new fluent::LineEdit(form_);
    audioEdit->setPlaceholderText(q(kv::tr("输入音频文件路径，默认 ./assets/audio/pa.mp3")));
    audioBrowseButton = new fluent::PushButton(fluent::FluentIcon::Music, q(kv::tr("浏览")), form_);
    screenCombo = new fluent::ComboBox(form_);
    cropEdit = new fluent::LineEdit(form_);
    cropEdit->setPlaceholderText(q(kv::tr("留空表示全屏，例如 (100 / 1920, 200 / 1080, 300 / 1920, 120 / 1080)")));

    thresholdSpin = new fluent::DoubleSpinBox(form_);
    thresholdSpin->setRange(0.0, 1.0);
    // The decimals also set the precision of the value itself: 0.876 is held as 0.88.
    thresholdSpin->setDecimals(2);
    thresholdSpin->setSingleStep(0.05);
    retriesSpin = new fluent::SpinBox(form_);
    retriesSpin->setRange(1, 99);
    secondsSpin = new fluent::DoubleSpinBox(form_);
    secondsSpin->setRange(0.0, 3600.0);
    secondsSpin->setDecimals(1);
    secondsSpin->setSingleStep(0.5);
    countSpin = new fluent::SpinBox(form_);
    // A spin box shows its special text at the minimum, so 0 reads as "无限" here and in the
    // iteration limit below.
    countSpin->setRange(0, kv::WORKFLOW_MAX_LOOP_COUNT);
    countSpin->setSpecialValueText(q(kv::tr("无限")));
    maxIterationsSpin = new fluent::SpinBox(form_);
    maxIterationsSpin->setRange(0, kv::WORKFLOW_MAX_LOOP_COUNT);
    maxIterationsSpin->setSpecialValueText(q(kv::tr("无限")));
    includeCheck = new fluent::CheckBox(q(kv::tr("使用包含匹配")), form_);
    screenshotCheck = new fluent::CheckBox(q(kv::tr("发送截图")), form_);
    keyEdit = new fluent::LineEdit(form_);
    keyEdit->setPlaceholderText(q(kv::tr("输入按键名，如 enter, space, a, b 等")));
    keyDurationSpin = new fluent::DoubleSpinBox(form_);
    keyDurationSpin->setRange(0.0, 60.0);
    keyDurationSpin->setDecimals(2);
    keyDurationSpin->setSingleStep(0.1);
    keyActionCombo = new fluent::ComboBox(form_);
    clickActionCombo = new fluent::ComboBox(form_);
    // These items carry no data: `load` and `get_step_data` translate between index and action
    // through `kActions`, so the label order must stay the same as there.
    for (auto* combo : {keyActionCombo, clickActionCombo})
        for (const char* label : {tr_noop("点击"), tr_noop("按下"), tr_noop("松开")}) combo->addItem(q(kv::tr(label)));
    pressDurationSpin = new fluent::DoubleSpinBox(form_);
    pressDurationSpin->setRange(0.0, 60.0);
    pressDurationSpin->setDecimals(2);
    pressDurationSpin->setSingleStep(0.1);

    // The order of these calls is the order of the rows on screen, and the keys are the names
    // `rowsOfKind` uses.
    addRow("type", tr_noop("步骤类型"), {typeCombo});
    addRow("condition", tr_noop("条件类型"), {conditionCombo});
    addRow("template", tr_noop("模板路径"), {templateEdit, templateBrowseButton});
    addRow("text", tr_noop("目标文字"), {textEdit});
    addRow("audio", tr_noop("音频路径"), {audioEdit, audioBrowseButton});
    addRow("target_screen", tr_noop("目标界面"), {screenCombo});
    addRow("crop", tr_noop("检测区域"), {cropEdit});
    addRow("threshold", tr_noop("图片阈值"), {thresholdSpin});
    addRow("retries", tr_noop("重试次数"), {retriesSpin});
    addRow("seconds", tr_noop("等待秒数"), {secondsSpin});
    addRow("count", tr_noop("循环次数"), {countSpin});
    addRow("max_iterations", tr_noop("最大循环次数"), {maxIterationsSpin});
    addRow("include", tr_noop("文字匹配"), {includeCheck});
    addRow("with_screenshot", tr_noop("发送截图"), {screenshotCheck});
    addRow("key", tr_noop("按键名"), {keyEdit});
    addRow("key_duration", tr_noop("按键时长"), {keyDurationSpin});
    addRow("key_action", tr_noop("按键动作"), {keyActionCombo});
    addRow("click_action", tr_noop("点击动作"), {clickActionCombo});
    addRow("press_duration", tr_noop("按下时长"), {pressDurationSpin});
    // The captions as wide as the UI language's texts need (96 px where that holds them all).
    std::vector<Caption> captions;
    // Finds the captions by the object name `addRow` gives them, so all rows must exist by now.
    for (QLabel* caption : form_->findChildren<QLabel*>(QStringLiteral("rowLabel")))
        captions.push_back({caption, 96, {}});
    fit_caption_column(captions);

    okButton = yesButton();
    okButton->setText(q(kv::tr("确定")));
    // The qualified call is needed because the member `cancelButton` hides the inherited method of
    // that name.
    cancelButton = MessageBoxBase::cancelButton();
    cancelButton->setText(q(kv::tr("取消")));

    // The order matters: `load` selects a target among the screens filled in here, and the visible
    // rows depend on the kind it loads. The combos are connected afterwards, so loading does not
    // trigger row updates.
    fillScreens();
    load(incoming_);
    updateVisibleRows();

    connect(typeCombo, &QComboBox::currentIndexChanged, this, [this] { updateVisibleRows(); });
    connect(conditionCombo, &QComboBox::currentIndexChanged, this, [this] { updateVisibleRows(); });
    connect(templateBrowseButton, &QPushButton::clicked, this, [this] { browseTemplate(); });
    connect(audioBrowseButton, &QPushButton::clicked, this, [this] { browseAudio(); });
}

// Builds one caption-and-fields row and registers it under `key`, which `updateVisibleRows` uses
// to show or hide it. The fields were created as children of the form and move into the row, so
// hiding the row hides them too.
QWidget* StepEditDialog::addRow(const QString& key, const char* label, const QList<QWidget*>& widgets) {
    auto* row = new QWidget(form_);
    row->setObjectName(key + QStringLiteral("Row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* caption = new QLabel(q(kv::tr(label)), row);
    caption->setObjectName(QStringLiteral("rowLabel"));
    layout->addWidget(caption);
    for (QWidget* w : widgets) {
        w->setParent(row);
        // Fields stretch; buttons keep their size.
        layout->addWidget(w, qobject_cast<QPushButton*>(w) ? 0 : 1);
    }
    form_->layout()->addWidget(row);
    rows_.insert(key, row);
    rowOrder_ << key;
    return row;
}

// Returns an empty text for a key that has no row.
QString StepEditDialog::rowLabel(const QString& key) const {
    QWidget* r = rows_.value(key);
    if (!r) return QString();
    auto* caption = r->findChild<QLabel*>(QStringLiteral("rowLabel"));
    return caption ? caption->text() : QString();
}

// Shows each target as "name (id)" and keeps the bare id as item data, which is what gets stored.
void StepEditDialog::fillScreens() {
    for (const auto& [id, name] : get_switchable_screen_targets())
        screenCombo->addItem(q(name) + QStringLiteral(" (") + q(id) + QStringLiteral(")"), q(id));
}

// Fills all fields whatever the kind, so that switching kinds in the dialog reveals the step's
// values. An unknown kind or condition is shown as the first item of its combo.
void StepEditDialog::load(const WorkflowStep& s) {
    const int kind = indexIn(STEP_TYPES(), s.type);
    typeCombo->setCurrentIndex(kind >= 0 ? kind : 0);
    const int condition = indexIn(CONDITION_TYPES(), s.condition_type);
    conditionCombo->setCurrentIndex(condition >= 0 ? condition : 0);
    templateEdit->setText(q(s.template_path));
    textEdit->setText(q(s.text));
    audioEdit->setText(q(s.audio_path));
    cropEdit->setText(cropText(s.crop));
    thresholdSpin->setValue(s.threshold);
    retriesSpin->setValue(s.max_retries);
    secondsSpin->setValue(s.seconds);
    countSpin->setValue(s.count);
    maxIterationsSpin->setValue(s.max_iterations);
    includeCheck->setChecked(s.include);
    screenshotCheck->setChecked(s.with_screenshot);
    keyEdit->setText(q(s.key));
    keyDurationSpin->setValue(s.key_duration);
    keyActionCombo->setCurrentIndex(actionIndex(s.key_action));
    clickActionCombo->setCurrentIndex(actionIndex(s.click_action));
    pressDurationSpin->setValue(s.press_duration);

    // A blank target selects the first screen, if there is one.
    const QString id = q(s.target_screen).trimmed();
    if (id.isEmpty()) {
        if (screenCombo->count() > 0) screenCombo->setCurrentIndex(0);
    } else if (!screenCombo->setCurrentValue(id)) {
        // A stored target the graph cannot reach stays visible, so the user sees what is stored.
        const QString name = q(get_switchable_screen_name(id.toStdString()));
        // Uses the same "name (id)" form as the other entries, or the bare id when no name is
        // known.
        screenCombo->addItem(name.isEmpty() ? id : name + QStringLiteral(" (") + id + QStringLiteral(")"), id);
        screenCombo->setCurrentIndex(screenCombo->count() - 1);
    }
}

// An index outside the list, such as -1 for no selection, gives the first kind, so callers can
// count on a valid name.
std::string StepEditDialog::currentType() const {
    const int i = typeCombo->currentIndex();
    return i >= 0 && i < static_cast<int>(STEP_TYPES().size()) ? STEP_TYPES()[i] : STEP_TYPES().front();
}

// Here the fallback is named outright and does not depend on the table's order.
std::string StepEditDialog::currentCondition() const {
    const int i = conditionCombo->currentIndex();
    return i >= 0 && i < static_cast<int>(CONDITION_TYPES().size()) ? CONDITION_TYPES()[i] : "text_exists";
}

// The kind row is in no kind's list and is kept visible by the explicit test; otherwise the user
// could not change the kind.
void StepEditDialog::updateVisibleRows() {
    const QStringList shown = rowsOfKind(currentType(), currentCondition());
    for (auto it = rows_.begin(); it != rows_.end(); ++it)
        it.value()->setVisible(it.key() == QStringLiteral("type") || shown.contains(it.key()));
}

// Lists the shown rows in the order they were added, without the kind row. `isHidden` is used
// because `isVisible` is false for every row as long as the dialog itself is not on screen.
QStringList StepEditDialog::visibleRows() const {
    QStringList out;
    for (const QString& key : rowOrder_)
        if (key != QStringLiteral("type") && !rows_.value(key)->isHidden()) out << key;
    return out;
}

// Returns the first problem found, or an empty text when the step can be saved. Just the fields
// the current kind needs are tested, and a field with only spaces counts as blank. The area is
// required for `click_crop` alone; for other kinds a blank one means the full screen.
QString StepEditDialog::validationError() const {
    const std::string type = currentType();
    auto blank = [](const fluent::LineEdit* edit) { return edit->text().trimmed().isEmpty(); };
    if ((type == "find_image" || type == "click_image") && blank(templateEdit)) return q(kv::tr("请选择模板图片"));
    if ((type == "find_text" || type == "click_text") && blank(textEdit)) return q(kv::tr("请输入目标文字"));
    if (type == "click_crop" && blank(cropEdit)) return q(kv::tr("点击坐标需要填写检测区域"));
    if (type == "play_audio" && blank(audioEdit)) return q(kv::tr("请输入音频文件路径"));
    if (type == "send_message" && blank(textEdit)) return q(kv::tr("请输入消息内容"));
    if (type == "switch_screen") {
        const QString id = screenCombo->currentValue().toString().trimmed();
        if (id.isEmpty()) return q(kv::tr("请选择目标界面"));
        // `load` keeps an unreachable stored target in the list, and it is refused here until the
        // user picks another one.
        if (!can_change_to_screen_from_main(id.toStdString())) return q(kv::tr("目标界面不可切换"));
    }
    if (type == "press_key" && blank(keyEdit)) return q(kv::tr("请输入按键名"));
    if (type == "if" || type == "while") {
        // A condition that is neither image nor text needs no further field.
        const std::string condition = currentCondition();
        if (isImageCondition(condition) && blank(templateEdit)) return q(kv::tr("图片条件需要选择模板图片"));
        if (isTextCondition(condition) && blank(textEdit)) return q(kv::tr("文字条件需要填写目标文字"));
    }
    return QString();
}

void StepEditDialog::showError(const QString& text) {
    fluent::InfoBar::error(q(kv::tr("保存失败")), text, this, 3000, true);
}

// Shows the error as a side effect; use `validationError` to test the form silently.
bool StepEditDialog::validate() {
    const QString error = validationError();
    if (error.isEmpty()) return true;
    showError(error);
    return false;
}

// Does not check the fields: `validate` is a separate call. Texts are trimmed, and the area is
// passed on as the text typed, blank included.
WorkflowStep StepEditDialog::get_step_data() const {
    const std::string type = currentType();
    auto text = [](const fluent::LineEdit* edit) { return edit->text().trimmed().toStdString(); };
    // `qBound` keeps the action index within the three entries, so a combo without a selection
    // (-1) gives `press_and_release`.
    nlohmann::ordered_json step = {
        {"type", type},
        {"text", text(textEdit)},
        {"audio_path", text(audioEdit)},
        {"target_screen", screenCombo->currentValue().toString().trimmed().toStdString()},
        {"template_path", text(templateEdit)},
        {"threshold", thresholdSpin->value()},
        {"crop", text(cropEdit)},
        {"include", includeCheck->isChecked()},
        {"max_retries", retriesSpin->value()},
        {"seconds", secondsSpin->value()},
        {"count", countSpin->value()},
        {"condition_type", currentCondition()},
        {"max_iterations", maxIterationsSpin->value()},
        {"children", nlohmann::ordered_json::array()},
        {"with_screenshot", screenshotCheck->isChecked()},
        {"key", text(keyEdit)},
        {"key_duration", keyDurationSpin->value()},
        {"key_action", kActions[qBound(0, keyActionCombo->currentIndex(), 2)]},
        {"click_action", kActions[qBound(0, clickActionCombo->currentIndex(), 2)]},
        {"press_duration", pressDurationSpin->value()},
    };
    // The form does not edit child steps, so they are copied from the incoming step. Turning an
    // `if` into a `while` keeps them; turning a `for` into a `wait` drops them.
    if (is_control_step_type(type))
        for (const auto& child : incoming_.children) step["children"].push_back(step_to_json(child));
    return normalize_step(step);
}

// Finding the start folder can throw; the error is then shown and no file dialog opens.
void StepEditDialog::browseTemplate() {
    QString folder;
    try {
        folder = q(get_asset_directory("template", workflow_).string());
    } catch (const std::exception& e) {
        showError(q(e.what()));
        return;
    }
    const QString chosen = choose_file(this, q(kv::tr("选择模板图片")), folder,
                                       q(kv::tr("图片文件")) + QStringLiteral(" (*.png *.jpg *.jpeg *.bmp *.webp)"));
    if (chosen.isEmpty()) return;
    try {
        // The chosen file is imported first, and the field gets the path the import returns, not
        // the one picked.
        templateEdit->setText(q(import_asset_to_workflow(chosen.toStdString(), "template", workflow_)));
    } catch (const std::exception& e) {
        // The field keeps its value: nothing was brought into the workflow.
        showError(q(e.what()));
    }
}

// Unlike a template image, the audio file is not imported: the field just takes the path
// `to_workflow_relative_path` returns for it. Cancelling the file dialog leaves the field as it
// was.
void StepEditDialog::browseAudio() {
    const QString folder = q((workflow_environment().working_dir / "assets" / "audio").string());
    const QString chosen = choose_file(this, q(kv::tr("选择音频文件")), folder,
                                       q(kv::tr("音频文件")) + QStringLiteral(" (*.mp3 *.wav *.ogg *.flac *.m4a);;") + q(kv::tr("所有文件")) + QStringLiteral(" (*)"));
    if (chosen.isEmpty()) return;
    audioEdit->setText(q(to_workflow_relative_path(chosen.toStdString(), workflow_)));
}

}  // namespace kv
