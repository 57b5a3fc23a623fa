/*
 * Builds three value dialogs that share one button set-up: sliders for attempt counts, fields for
 * notification templates and fields for channel settings. Each constructor turns stored values
 * into editors and records them by key in a public container, through which the code that opened
 * the dialog can reach them. Nothing here writes a value back. Template text needs one more step
 * on the way out, fieldToTemplate(), because the fields show line breaks in escaped form.
 */
#include "app/components/message_box_challenge_count.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/card/card_config.h"
#include "app/card/push_setting_card.h"
#include "app/common/secret_settings.h"
#include "app/components/slider_with_spin_box.h"
#include "fluent/line_edit.h"
#include "fluent/push_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "tasks/power/instance_types.h"
#include "utils/literal.h"

namespace kv {

namespace {

QLabel* hint_label(const QString& text, QWidget* parent, int point_size = 11) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(point_size);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

}  // namespace

void setup_value_dialog(fluent::MessageBoxBase& box, int bar_width) {
    box.removeContentLabel();
    box.yesButton()->setText(qs(kv::tr("确认")));
    box.cancelButton()->setText(qs(kv::tr("取消")));
    box.buttonGroup()->setMinimumWidth(bar_width);
}

QString capitalized(const QString& text) {
    if (text.isEmpty()) return text;
    // The tail is lowered too, so "userId" becomes "Userid"; for a single character the tail is
    // simply empty.
    return text.left(1).toUpper() + text.mid(1).toLower();
}

MessageBoxInstanceChallengeCount::MessageBoxInstanceChallengeCount(const QString& title, const nlohmann::json& content,
                                                                   QWidget* parent)
    : fluent::MessageBoxBase(title, QString(), parent) {
    setup_value_dialog(*this, 300);
    for (const InstanceType& type : instance_types()) {
        auto* row = new QVBoxLayout();
        row->setContentsMargins(24, 8, 24, 8);
        row->addWidget(hint_label(qs(kv::tr(type.name)), widget()));
        // The slider is itself a layout, so it is created without a parent and gets its owner
        // through addLayout() below.
        auto* slider = new SliderWithSpinBox(1, type.max_attempts, 1);
        int count = 1;
        // contains() must come before the const operator[], which may not be used with an absent
        // key. Any JSON number is accepted and its fraction cut off: 2.9 gives 2, while a string
        // "2" leaves the count at 1.
        if (content.is_object() && content.contains(type.name) && content[type.name].is_number())
            count = static_cast<int>(content[type.name].get<double>());
        slider->setValue(count);
        row->addLayout(slider);
        textLayout()->addLayout(row);
        slider_dict.emplace(type.name, slider);
    }
}

QString MessageBoxNotifyTemplate::fieldToTemplate(const QString& text) {
    QString out = text;
    // The first literal is two characters, a backslash and an n. This undoes the replacement made
    // in the constructor, so a two-line text comes back as two lines.
    return out.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
}

MessageBoxNotifyTemplate::MessageBoxNotifyTemplate(const QString& title, const nlohmann::ordered_json& content,
                                                   QWidget* parent)
    : fluent::MessageBoxBase(title, QString(), parent) {
    setup_value_dialog(*this, 480);
    textLayout()->setContentsMargins(24, 24, 24, 6);
    buttonLayout()->setContentsMargins(24, 10, 24, 10);
    textLayout()->setSpacing(4);
    if (content.is_object()) {
        for (const auto& [id, text] : content.items()) {
            auto* field = new fluent::LineEdit(widget());
            QFont font = field->font();
            font.setPointSize(9);
            field->setFont(font);
            field->setFixedHeight(22);
            // A value that is not a string is shown as its JSON text, for example 5 or true.
            QString shown = text.is_string() ? qs(text.get<std::string>()) : qs(text.dump());
            field->setText(shown.replace(QStringLiteral("\n"), QStringLiteral("\\n")));
            textLayout()->addWidget(field);
            lineEdit_dict.emplace_back(id, field);
        }
    }
    textLayout()->addWidget(hint_label(qs(kv::tr("说明：{ } 中的内容会在实际发送时被替换，\\n 代表换行")), widget()));
}

MessageBoxNotify::MessageBoxNotify(const QString& title,
                                   const std::vector<std::pair<std::string, std::string>>& configlist, QWidget* parent)
    : fluent::MessageBoxBase(capitalized(title), QString(), parent) {
    setup_value_dialog(*this, 480);
    textLayout()->setSpacing(4);
    for (const auto& [parameter, key] : configlist) {
        textLayout()->addWidget(hint_label(capitalized(qs(parameter)), widget(), 10));
        auto* field = new fluent::LineEdit(widget());
        QFont font = field->font();
        font.setPointSize(9);
        field->setFont(font);
        field->setFixedHeight(22);
        field->setText(qs(literal_edit_text(card_config().get_value(key))));
        if (is_secret_setting(key)) {
            field->setEchoMode(QLineEdit::Password);
            auto* reveal = new fluent::PushButton(qs(kv::tr("显示")), widget());
            reveal->setCheckable(true);
            auto* row = new QHBoxLayout();
            row->addWidget(field, 1);
            row->addWidget(reveal);
            textLayout()->addLayout(row);
            // The field is the context object, so the connection ends with it and the lambda
            // cannot run on a deleted field.
            connect(reveal, &QPushButton::toggled, field, [field, reveal](bool shown) {
                field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
                reveal->setText(qs(shown ? kv::tr("隐藏") : kv::tr("显示")));
            });
        } else {
            textLayout()->addWidget(field);
        }
        // Stored under the configuration key, not the parameter name shown in the caption, for
        // masked and plain fields alike.
        lineEdit_dict.emplace_back(key, field);
    }
}

}  // namespace kv
