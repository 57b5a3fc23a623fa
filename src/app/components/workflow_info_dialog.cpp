/*
 * Builds a form from a workflow's optional author, version and description and hands the edited
 * texts back through trimming accessors. The Workflow passed in is only read, so storing the
 * result is left to whoever opened the dialog. Validation reads the same trimmed version text that
 * the accessor returns, so what was checked is what the caller gets.
 */
#include "app/components/workflow_info_dialog.h"

#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/common/qt_text.h"
#include "fluent/line_edit.h"
#include "fluent/plain_text_edit.h"
#include "fluent/push_button.h"
#include "module/localization/localization.h"

namespace kv {

namespace {

// An absent value and an empty one give the same empty text, so the fields do not show which of
// the two the workflow had.
QString q_or_empty(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

}  // namespace

bool is_workflow_version(const QString& version) {
    // Built once, on the first call. Each number is either a lone 0 or starts with 1-9, so
    // "1.02.0" fails: after "1." the 0 matches, but a dot must follow and the 2 stands there.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
                       R"((?:-[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?(?:\+[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?$)"));
    // \d in a Unicode-aware pattern would take other scripts' digits too: ASCII only.
    for (const QChar c : version)
        if (c.unicode() > 0x7f) return false;
    return pattern.match(version).hasMatch();
}

WorkflowInfoDialog::WorkflowInfoDialog(const Workflow& workflow, QWidget* parent)
    : fluent::MessageBoxBase(q(kv::tr("流程信息")), QString(), parent) {
    removeContentLabel();
    textLayout()->setSpacing(8);

    textLayout()->addWidget(new QLabel(q(kv::tr("作者")), widget()));
    authorEdit = new fluent::LineEdit(widget());
    authorEdit->setPlaceholderText(q(kv::tr("作者（可不填）")));
    authorEdit->setClearButtonEnabled(true);
    authorEdit->setText(q_or_empty(workflow.author));
    textLayout()->addWidget(authorEdit);

    textLayout()->addWidget(new QLabel(q(kv::tr("版本号")), widget()));
    versionEdit = new fluent::LineEdit(widget());
    versionEdit->setPlaceholderText(q(kv::tr("例：1.0.0（可不填）")));
    versionEdit->setClearButtonEnabled(true);
    const QString version = q_or_empty(workflow.version);
    // A workflow without a version starts at 1.0.0, and version() returns that unless the user
    // changes it. Clearing the field is how to keep the version empty, which validate() accepts.
    versionEdit->setText(version.isEmpty() ? QStringLiteral("1.0.0") : version);
    textLayout()->addWidget(versionEdit);
    versionHint = new QLabel(q(kv::tr("版本号格式不正确，请使用 SemVer 格式（如 1.0.0）")), widget());
    versionHint->setObjectName(QStringLiteral("versionHint"));
    versionHint->setStyleSheet(QStringLiteral("color: #e74c3c;"));
    versionHint->setWordWrap(true);
    versionHint->hide();
    textLayout()->addWidget(versionHint);

    textLayout()->addWidget(new QLabel(q(kv::tr("使用说明")), widget()));
    descriptionEdit = new fluent::PlainTextEdit(widget());
    descriptionEdit->setFixedHeight(100);
    descriptionEdit->setPlaceholderText(q(kv::tr("使用说明（可不填）")));
    descriptionEdit->setPlainText(q_or_empty(workflow.description));
    textLayout()->addWidget(descriptionEdit);

    widget()->setMinimumWidth(420);
    yesButton()->setText(q(kv::tr("保存")));
    cancelButton()->setText(q(kv::tr("取消")));
}

bool WorkflowInfoDialog::validate() {
    // Text of blanks only is trimmed to empty and passes. The hint is set either way, so it
    // disappears again once a corrected version is checked.
    const bool ok = version().isEmpty() || is_workflow_version(version());
    versionHint->setVisible(!ok);
    return ok;
}

QString WorkflowInfoDialog::author() const {
    return authorEdit->text().trimmed();
}

QString WorkflowInfoDialog::version() const {
    return versionEdit->text().trimmed();
}

QString WorkflowInfoDialog::description() const {
    return descriptionEdit->toPlainText().trimmed();
}

}  // namespace kv
