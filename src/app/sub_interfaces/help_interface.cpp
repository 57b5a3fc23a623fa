/*
 * Builds a page whose tabs are text browsers held in a stacked widget and chosen from a pivot. The
 * constructor turns each document into HTML, fills the browsers and then registers them as tabs.
 * Pivot and stack steer each other: a click on a tab switches the stack, and the stack's change
 * signal marks the tab and scrolls the new page to its top. The object name given to a browser
 * ties the two together. A theme change renders three of the tabs again from their kept light
 * HTML.
 */
#include "app/sub_interfaces/help_interface.h"

#include <QEasingCurve>
#include <QLabel>
#include <QScrollBar>
#include <QScroller>
#include <QScrollerProperties>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "app/common/desktop_opener.h"
#include "app/common/help_documents.h"
#include "app/common/qt_text.h"
#include "app/common/style_sheet.h"
#include "app/ui_language.h"
#include "fluent/pivot.h"
#include "fluent/style_sheet.h"
#include "fluent/text_browser.h"
#include "fluent/theme.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"

namespace kv {

namespace {

// addSubInterface passes this one sheet for both the light and the dark theme, so a colour changed
// here has to work on either background.
const char* const kBrowserQss =
    "QTextBrowser { background-color: transparent; border: none; selection-background-color: #f18cb9; }"
    "QTextBrowser:hover, QTextBrowser:focus { background-color: transparent; border: none; }"
    "QScrollBar:vertical { width: 12px; background: transparent; margin: 0px; }"
    "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 150); border-radius: 5px; border-width: 1px;"
    " width: 10px; min-height: 30px; margin: 2px 1px 2px 1px; }"
    "QScrollBar::handle:vertical:hover { background: rgba(128, 128, 128, 200); }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }";

// `html` must be the light version. In the light theme it comes back unchanged, and a dark result
// passed in again would be converted twice.
QString themed(const QString& html) {
    return fluent::isDarkTheme() ? q(dark_variant(html.toStdString())) : html;
}

// Shows `html`; the browser also keeps it as its "sourceHtml" property (the document rewrites it).
void show_html(QTextBrowser* browser, const QString& html) {
    browser->setProperty("sourceHtml", html);
    browser->setHtml(html);
}

}  // namespace

HelpInterface::HelpInterface(QWidget* parent) : fluent::ScrollArea(parent) {
    scrollWidget_ = new QWidget(this);
    scrollWidget_->setObjectName(QStringLiteral("scrollWidget"));
    auto* layout = new QVBoxLayout(scrollWidget_);
    // Title and pivot are children of the page rather than of scrollWidget_, so they stay in place
    // while the content scrolls.
    helpLabel_ = new QLabel(q(kv::tr("帮助")), this);
    helpLabel_->setObjectName(QStringLiteral("helpLabel"));
    pivot_ = new fluent::Pivot(this);
    stackedWidget_ = new QStackedWidget(this);

    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The 140 pixels kept free above the viewport hold the title (y = 30) and the pivot (y = 80),
    // which would otherwise cover the text.
    setViewportMargins(0, 140, 0, 5);
    setWidget(scrollWidget_);
    setWidgetResizable(true);
    setObjectName(QStringLiteral("helpInterface"));
    StyleSheet(StyleSheet::HELP_INTERFACE).apply(this);

    QScroller::grabGesture(viewport(), QScroller::LeftMouseButtonGesture);
    QScroller* scroller = QScroller::scroller(viewport());
    QScrollerProperties props = scroller->scrollerProperties();
    // Dragging or flinging past an end may overshoot by a twentieth of the viewport's size at
    // most.
    props.setScrollMetric(QScrollerProperties::OvershootDragDistanceFactor, 0.05);
    props.setScrollMetric(QScrollerProperties::OvershootScrollDistanceFactor, 0.05);
    props.setScrollMetric(QScrollerProperties::DecelerationFactor, 0.5);
    scroller->setScrollerProperties(props);

    // The contents, in tab order.
    auto makeBrowser = [this] { return new fluent::TextBrowser(this); };
    tutorialLabel = makeBrowser();
    // The member keeps the HTML as it was before themed(), because themeChanged derives both looks
    // from it; with a dark copy stored here there would be no way back to light.
    tutorial_content = documentHtml(static_cast<int>(HelpDocument::Tutorial));
    show_html(tutorialLabel, themed(tutorial_content));
    workflowLabel = makeBrowser();
    workflow_content = documentHtml(static_cast<int>(HelpDocument::Workflow));
    show_html(workflowLabel, themed(workflow_content));
    faqLabel = makeBrowser();
    // Goes in without themed() and without a kept copy, so this tab has the same HTML in both
    // themes, as has the change log below.
    show_html(faqLabel, documentHtml(static_cast<int>(HelpDocument::Faq)));
    tasksLabel = makeBrowser();
    tasks_content = q(daily_training_html(ui_language_now()));
    show_html(tasksLabel, themed(tasks_content));
    changelogLabel = makeBrowser();
    show_html(changelogLabel, documentHtml(static_cast<int>(HelpDocument::Changelog)));

    // With setOpenLinks(false) a click no longer makes the browser load the target in place of the
    // document; it only emits anchorClicked. tasksLabel is not in this list and keeps Qt's default
    // link handling.
    for (QTextBrowser* browser : {tutorialLabel, workflowLabel, faqLabel, changelogLabel}) {
        browser->setOpenLinks(false);
        connect(browser, &QTextBrowser::anchorClicked, this, &HelpInterface::open_url);
    }

    helpLabel_->move(36, 30);
    pivot_->move(40, 80);
    layout->setSpacing(0);
    layout->setContentsMargins(36, 0, 36, 0);
    layout->addWidget(stackedWidget_, 1);
    stackedWidget_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    addSubInterface(tutorialLabel, QStringLiteral("tutorialLabel"), q(kv::tr("使用教程")));
    addSubInterface(workflowLabel, QStringLiteral("workflowLabel"), q(kv::tr("流程编排")));
    addSubInterface(faqLabel, QStringLiteral("faqLabel"), q(kv::tr("常见问题")));
    addSubInterface(tasksLabel, QStringLiteral("tasksLabel"), q(kv::tr("每日实训")));
    addSubInterface(changelogLabel, QStringLiteral("changelogLabel"), q(kv::tr("更新日志")));
    // Connected only after the tabs are in: the first widget added to an empty stack becomes
    // current at once and emits currentChanged, which would run the slot while the tabs are still
    // being set up.
    connect(stackedWidget_, &QStackedWidget::currentChanged, this, &HelpInterface::onCurrentIndexChanged);
    stackedWidget_->setCurrentWidget(tutorialLabel);
    // Needed although the slot normally does this: the tutorial page is already current, so the
    // line above changes nothing and emits no signal.
    pivot_->setCurrentItem(tutorialLabel->objectName());
    pivot_->adjustSize();

    connect(&fluent::ThemeManager::instance(), &fluent::ThemeManager::themeChanged, this, &HelpInterface::themeChanged);
}

// Reads the language at the time of the call, so a page already built keeps the texts it was built
// with. `which` must be the number of a HelpDocument value.
QString HelpInterface::documentHtml(int which) {
    const auto doc = static_cast<HelpDocument>(which);
    const std::string base = help_document_base(doc);
    const auto path = localized_doc_path(base, ui_language_now());
    const std::optional<std::string> text = read_help_document(path);
    if (!text) {
        log().warning("Help document missing, unreadable or not UTF-8: " + path.string());
        // The caller hands the result to setHtml, so the message is escaped like any plain text: a
        // path with "a&b" becomes "a&amp;b" and shows correctly.
        return (q(kv::tr("文档缺失：")) + q(path.lexically_normal().string())).toHtmlEscaped();
    }
    return q(help_document_html(doc, *text, cfg().get_string("help_docs_site")));
}

void HelpInterface::addSubInterface(QTextBrowser* browser, const QString& objectName, const QString& title) {
    // The pivot item gets the same name as its key, and onCurrentIndexChanged looks the tab up by
    // it, so each tab needs a name of its own.
    browser->setObjectName(objectName);
    browser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    browser->document()->setDocumentMargin(10);
    fluent::setCustomStyleSheet(browser, QString::fromLatin1(kBrowserQss), QString::fromLatin1(kBrowserQss));
    stackedWidget_->addWidget(browser);
    pivot_->addItem(objectName, title, [this, browser] { stackedWidget_->setCurrentWidget(browser); });
}

void HelpInterface::onCurrentIndexChanged(int index) {
    QWidget* page = stackedWidget_->widget(index);
    // The index is -1 when the stack has no page left, and widget() then returns null.
    if (!page) return;
    pivot_->setCurrentItem(page->objectName());
    if (auto* browser = qobject_cast<QTextBrowser*>(page)) browser->verticalScrollBar()->setValue(0);
}

void HelpInterface::themeChanged() {
    show_html(tutorialLabel, themed(tutorial_content));
    show_html(workflowLabel, themed(workflow_content));
    show_html(tasksLabel, themed(tasks_content));
}

void HelpInterface::open_url(const QUrl& url) {
    // The kv:: is required: inside the class the bare name finds this member, not the free
    // function that takes text.
    kv::open_url(url.toString());
}

}  // namespace kv
