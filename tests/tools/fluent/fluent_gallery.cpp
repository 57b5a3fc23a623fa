// The widget kit's gallery: every control, an info bar of each kind, a teaching tip and, once the
// primary button is pressed, a message box, in the theme given on the command line. It reports on
// standard output (one line each) where its parts are, the switch's signal and the message box's
// result, so a test can drive it with real input and read its window.
//   fluent_gallery [--theme light|dark] [--color #rrggbb] [--navigation]
// With --navigation it opens the kit's navigation window instead (navigation_gallery.h).
#include <QApplication>
#include <QGridLayout>
#include <QStringList>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "fluent/body_label.h"
#include "fluent/check_box.h"
#include "fluent/combo_box.h"
#include "fluent/double_spin_box.h"
#include "fluent/editable_combo_box.h"
#include "fluent/fluent_style_sheet.h"
#include "fluent/fluent_translator.h"
#include "fluent/indeterminate_progress_bar.h"
#include "fluent/info_bar.h"
#include "fluent/line_edit.h"
#include "fluent/message_box.h"
#include "fluent/progress_bar.h"
#include "fluent/push_button.h"
#include "fluent/slider.h"
#include "fluent/spin_box.h"
#include "fluent/style_sheet.h"
#include "fluent/subtitle_label.h"
#include "fluent/switch_button.h"
#include "fluent/teaching_tip.h"
#include "fluent/theme.h"
#include "fluent/tool_button.h"
#include "navigation_gallery.h"

using namespace kv::fluent;

namespace {

// Flushes after each line because stdout is block-buffered when it is a pipe: without this, a test
// waiting for "ready" would see nothing until the buffer filled or the program ended.
void report(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// "x y w h" of `r` (in `w`'s coordinates) in the window's coordinates.
QString rectText(QWidget* w, QWidget* window, QRect r = QRect()) {
    // A left-out `r` is the null rectangle (width and height both 0) and stands for the whole
    // widget. A caller passes its own rectangle to report only a part, as main does for the
    // switch's indicator.
    if (r.isNull()) r = w->rect();
    // Only the corner is mapped, since moving between widget coordinates shifts a rectangle
    // without resizing it. For a widget at (40, 300) in the window, the part (4, 6, 30, 20) is
    // printed as "44 306 30 20". `window` must be `w` or one of its ancestors.
    const QPoint tl = w->mapTo(window, r.topLeft());
    return QStringLiteral("%1 %2 %3 %4").arg(tl.x()).arg(tl.y()).arg(r.width()).arg(r.height());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Gives the argument that follows `name`, or `def` when the name is absent or is the last
    // argument and so has nothing after it. With "--theme dark", `i` is the index of "--theme" and
    // the result is "dark"; with "--theme" alone at the end, `i + 1` equals the size and the
    // default is used.
    auto option = [&](const QString& name, const QString& def) {
        const int i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : def;
    };
    FluentTranslator translator{QLocale(QStringLiteral("zh_CN"))};
    // Installing does not hand over ownership, so the translator is a local of main that lives as
    // long as the event loop. It goes in before any widget is built, so text translated during
    // construction already finds it.
    QApplication::installTranslator(&translator);
    // Colour and theme are set ahead of the branch to the navigation window, so both galleries get
    // them, and ahead of every widget, because some read the theme only while being built
    // (pageTitle in the navigation gallery does).
    setThemeColor(QColor(option(QStringLiteral("--color"), QStringLiteral("#f18cb9"))));
    // Just the exact word "dark" selects the dark theme; another value, or none, gives the light
    // one.
    setTheme(option(QStringLiteral("--theme"), QStringLiteral("light")) == QLatin1String("dark") ? Theme::Dark
                                                                                                 : Theme::Light);
    if (args.contains(QStringLiteral("--navigation"))) return runNavigationGallery(app);

    QWidget window;
    window.setObjectName(QStringLiteral("gallery"));
    window.setWindowTitle(QStringLiteral("Korvell Fluent Gallery"));
    window.setAttribute(Qt::WA_StyledBackground);
    // The first sheet is for the light theme, the second for the dark one. The selector matches
    // the object name set above, so the two must change together, and it keeps the fill off the
    // child controls.
    setCustomStyleSheet(&window, QStringLiteral("QWidget#gallery { background-color: #f3f3f3; }"),
                        QStringLiteral("QWidget#gallery { background-color: #202020; }"));

    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(40, 260, 40, 30);
    column->setSpacing(14);
    column->addWidget(new SubtitleLabel(QString::fromUtf8("控件"), &window));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(14);
    column->addLayout(grid);

    auto* push = new PushButton(FluentIcon::Folder, QString::fromUtf8("打开文件夹"), &window);
    auto* primary = new PrimaryPushButton(QString::fromUtf8("立即更新"), &window);
    primary->setMinimumWidth(160);
    auto* tool = new ToolButton(FluentIcon::Setting, &window);
    auto* sw = new SwitchButton(QString::fromUtf8("关"), &window);
    auto* check = new CheckBox(QString::fromUtf8("记住我的选择"), &window);
    check->setChecked(true);
    auto* combo = new ComboBox(&window);
    combo->addItem(QString::fromUtf8("简体中文"), QStringLiteral("zh_CN"));
    combo->addItem(QString::fromUtf8("英语"), QStringLiteral("en_US"));
    auto* editable = new EditableComboBox(&window);
    editable->addItems({QString::fromUtf8("拟造花萼（金）"), QString::fromUtf8("凝滞虚影")});
    auto* spin = new SpinBox(&window);
    spin->setRange(0, 99);
    spin->setSuffix(QString::fromUtf8(" 次"));
    spin->setValue(6);
    auto* decimal = new DoubleSpinBox(&window);
    decimal->setRange(0, 5);
    decimal->setDecimals(1);
    decimal->setValue(1.5);
    auto* slider = new Slider(&window);
    slider->setRange(0, 100);
    slider->setValue(60);
    auto* edit = new LineEdit(&window);
    edit->setPlaceholderText(QString::fromUtf8("搜索"));
    edit->setText(QStringLiteral("abc"));
    auto* progress = new ProgressBar(&window);
    progress->setRange(0, 100);
    progress->setValue(40);
    auto* busy = new IndeterminateProgressBar(&window);
    auto* target = new PushButton(QString::fromUtf8("目标"), &window);
    auto* table = new QTableWidget(2, 2, &window);
    table->setHorizontalHeaderLabels({QString::fromUtf8("时间"), QString::fromUtf8("任务")});
    table->setFixedHeight(110);
    // The table is Qt's own widget rather than one of the kit's, so the kit's sheet for views is
    // applied to it here by hand.
    FluentStyleSheet(FluentStyleSheet::Views).apply(table);

    grid->addWidget(push, 0, 0);
    grid->addWidget(primary, 0, 1);
    grid->addWidget(tool, 0, 2, Qt::AlignLeft);
    grid->addWidget(sw, 1, 0, Qt::AlignLeft);
    grid->addWidget(check, 1, 1);
    grid->addWidget(new BodyLabel(QString::fromUtf8("正文标签"), &window), 1, 2);
    grid->addWidget(combo, 2, 0);
    grid->addWidget(editable, 2, 1);
    grid->addWidget(edit, 2, 2);
    grid->addWidget(spin, 3, 0);
    grid->addWidget(decimal, 3, 1);
    grid->addWidget(slider, 3, 2);
    grid->addWidget(progress, 4, 0);
    grid->addWidget(busy, 4, 1);
    grid->addWidget(target, 5, 1);
    grid->addWidget(table, 5, 2);
    column->addStretch(1);

    // The label changes before the line is printed, so a test that has read "checked 1" can expect
    // the switch to have the text for on. The captured references stay valid because main waits in
    // exec() while the handlers run.
    QObject::connect(sw, &SwitchButton::checkedChanged, &window, [&](bool on) {
        sw->setText(on ? QString::fromUtf8("开") : QString::fromUtf8("关"));
        report(QStringLiteral("checked %1").arg(on ? 1 : 0));
    });
    // The primary button opens the message box; its result ends the gallery.
    QObject::connect(primary, &QPushButton::clicked, &window, [&] {
        MessageBox box(QString::fromUtf8("确认操作"), QString::fromUtf8("是否继续执行所选任务？"), &window);
        box.buttonGroup()->setMinimumWidth(420);
        // exec() below does not return until the box is closed, so the positions must be queued
        // beforehand. The timer fires inside the box's own event loop, when the box is already
        // shown and its buttons can be measured; with `box` as context it cannot run after the box
        // is gone.
        QTimer::singleShot(0, &box, [&] {
            report(QStringLiteral("box yes %1 cancel %2")
                       .arg(rectText(box.yesButton(), &window), rectText(box.cancelButton(), &window)));
        });
        // Runs a nested event loop until the user answers. The line after it prints 1 for an
        // accepted box and 0 for every other way of closing it.
        const int result = box.exec();
        report(QStringLiteral("accepted %1").arg(result == QDialog::Accepted ? 1 : 0));
        // Queued instead of called directly, so this handler returns and the box on its stack is
        // destroyed before the main loop is told to quit.
        QTimer::singleShot(0, &app, &QApplication::quit);
    });

    window.resize(1100, 820);
    window.show();
    InfoBar::success(QString::fromUtf8("成功"), QString::fromUtf8("设置已保存"), &window, -1);
    InfoBar::warning(QString::fromUtf8("警告"), QString::fromUtf8("任务正在运行"), &window, -1);
    InfoBar::error(QString::fromUtf8("错误"), QString::fromUtf8("输入错误"), &window, -1);
    InfoBar::info(QString::fromUtf8("提示"), QString::fromUtf8("已复制到剪贴板"), &window, -1);
    // The delay gives the event loop time to show and lay out the window, so the rectangles below
    // are those on screen. "ready" is printed after the tip is created, which makes it the cue
    // that the tip exists as well.
    QTimer::singleShot(50, &window, [&] {
        TeachingTip::create(target, QString::fromUtf8("已添加"), QString(), FluentIcon::Success, false, -1);
        report(QStringLiteral("ready switch %1 primary %2")
                   .arg(rectText(sw, &window, sw->indicatorRect()), rectText(primary, &window)));
    });
    return app.exec();
}
