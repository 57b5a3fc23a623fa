#pragma once

#include <QString>

#include "fluent/scroll_area.h"

class QLabel;
class QStackedWidget;
class QTextBrowser;
class QUrl;

namespace kv {

namespace fluent {
class Pivot;
}

// The help page: five read-only rich-text tabs (tutorial, workflow guide, questions, the
// daily-training table and the change log) under a tab bar. The documents come from
// ./assets/docs in the UI language in effect and are converted once, when the page is built; the
// page follows the kit's light and dark theme.
class HelpInterface : public fluent::ScrollArea {
    Q_OBJECT
public:
    explicit HelpInterface(QWidget* parent = nullptr);

    fluent::Pivot* pivot() const { return pivot_; }
    QStackedWidget* stackedWidget() const { return stackedWidget_; }
    QTextBrowser* tutorialLabel = nullptr;
    QTextBrowser* workflowLabel = nullptr;
    QTextBrowser* faqLabel = nullptr;
    QTextBrowser* tasksLabel = nullptr;
    QTextBrowser* changelogLabel = nullptr;
    // The finished light-theme HTML of the three tabs with tables (for theme changes).
    QString tutorial_content, workflow_content, tasks_content;

    // Hands a link, unchanged, to the desktop's URL opener.
    static void open_url(const QUrl& url);

private:
    void addSubInterface(QTextBrowser* browser, const QString& objectName, const QString& title);
    void onCurrentIndexChanged(int index);
    void themeChanged();
    QString documentHtml(int doc);

    QWidget* scrollWidget_;
    QLabel* helpLabel_;
    fluent::Pivot* pivot_;
    QStackedWidget* stackedWidget_;
};

}  // namespace kv
