// The step operations of the workflow page: insert, add child, edit, delete, move and the step
// menu, each written at once through the store.
#include <QAction>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

#include "app/common/qt_text.h"
#include "app/components/step_edit_dialog.h"
#include "app/sub_interfaces/workflow_interface.h"
#include "fluent/info_bar.h"
#include "fluent/round_menu.h"
#include "module/localization/localization.h"

namespace kv {

// Puts the step in one of three places, edits the list in memory, then saves: as the last child of
// the selected step, at the end of the top level when nothing is selected, or right after the
// selected step in its own list. Each branch also works out the new step's path so the tree can
// select it.
void WorkflowInterface::insertStep(const WorkflowStep& step, bool asChild) {
    Workflow* w = current();
    if (!w) return;
    const auto selected = selectedPath();
    StepPath newPath;
    if (asChild) {
        if (!selected) return;
        auto* list = listOf(*selected);
        auto& parent = (*list)[static_cast<std::size_t>(selected->back())];
        parent.children.push_back(step);
        newPath = *selected;
        newPath.push_back(static_cast<int>(parent.children.size()) - 1);
    } else if (!selected) {
        w->steps.push_back(step);
        newPath = {static_cast<int>(w->steps.size()) - 1};
    } else {
        auto* list = listOf(*selected);
        // With {0, 2} selected, the step goes in at index 3 of that list and its path becomes {0,
        // 3}; later siblings shift down by one.
        list->insert(list->begin() + selected->back() + 1, step);
        newPath = *selected;
        newPath.back() += 1;
    }
    // A failed save reads the list again from disk, so newPath may no longer lead to this step and
    // must not be used.
    if (save()) _refresh_tree(newPath);
}

void WorkflowInterface::_add_step() {
    if (!editable()) return;
    const auto step = hooks_.editStep(this, std::nullopt, *current());
    if (step) insertStep(*step, false);
}

void WorkflowInterface::_add_child_step() {
    if (!editable()) return;
    const auto selected = selectedPath();
    if (!selected) {
        fluent::InfoBar::warning(q(kv::tr("无法添加子步骤")), q(kv::tr("请先选中一个 if / for / while 节点")), this,
                                 3000);
        return;
    }
    // insertStep does not check the kind of the parent, so this test is what keeps children out of
    // plain steps.
    if (!selectedIsControl()) {
        fluent::InfoBar::warning(q(kv::tr("无法添加子步骤")), q(kv::tr("只有 if / for / while 才能包含子步骤")), this,
                                 3000);
        return;
    }
    const auto step = hooks_.editStep(this, std::nullopt, *current());
    if (step) insertStep(*step, true);
}

void WorkflowInterface::_edit_selected_step() {
    if (!editable()) return;
    const auto selected = selectedPath();
    if (!selected) return;
    const auto step = hooks_.editStep(this, *stepAt(*selected), *current());
    if (!step) return;
    // The confirmed step replaces the old one whole, children included, so nested steps survive
    // only if editStep returns them.
    auto* list = listOf(*selected);
    (*list)[static_cast<std::size_t>(selected->back())] = *step;
    if (save()) _refresh_tree(selected);
}

void WorkflowInterface::_delete_selected_step() {
    if (!editable()) return;
    const auto selected = selectedPath();
    if (!selected) return;
    if (!hooks_.confirmDelete(this, q(kv::tr("删除步骤")), q(kv::tr("确认删除当前步骤吗？")))) return;
    auto* list = listOf(*selected);
    // Nested steps go with it, as they are stored inside the erased step.
    list->erase(list->begin() + selected->back());
    std::optional<StepPath> next;
    if (!list->empty()) {
        next = *selected;
        // Selects the previous sibling: deleting index 2 selects 1, while deleting index 0 stays
        // at 0, now the former second step. An emptied list leaves no path to select.
        next->back() = std::max(0, selected->back() - 1);
    }
    if (save()) _refresh_tree(next);
}

// Swaps the step with a sibling in the same list, so it never changes its parent, and its children
// travel with it. Moving index 0 by -1 gives -1 and returns before anything is saved.
void WorkflowInterface::_move_selected_step(int offset) {
    if (!editable()) return;
    const auto selected = selectedPath();
    if (!selected) return;
    auto* list = listOf(*selected);
    const int from = selected->back();
    const int to = from + offset;
    if (to < 0 || to >= static_cast<int>(list->size())) return;
    std::swap((*list)[static_cast<std::size_t>(from)], (*list)[static_cast<std::size_t>(to)]);
    StepPath moved = *selected;
    moved.back() = to;
    if (save()) _refresh_tree(moved);
}

fluent::RoundMenu* WorkflowInterface::createStepMenu() {
    auto* menu = new fluent::RoundMenu(this);
    const auto selected = selectedPath();
    const bool edit = editable();
    bool above = false, below = false;
    if (selected) {
        const auto* list = listOf(*selected);
        above = selected->back() > 0;
        below = selected->back() + 1 < static_cast<int>(list->size());
    }
    // The texts are only marked at the calls below and translated here, each time a menu is built.
    auto add = [&](const char* text, bool enabled, std::function<void()> action) {
        QAction* a = menu->addAction(q(kv::tr(text)));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, std::move(action));
    };
    add(tr_noop("执行选中步骤"), selected.has_value(), [this] { _run_selected_step(); });
    add(tr_noop("运行流程"), true, [this] { _run_current_workflow(); });
    menu->addSeparator();
    add(tr_noop("添加步骤"), edit, [this] { _add_step(); });
    add(tr_noop("添加子步骤"), edit && selectedIsControl(), [this] { _add_child_step(); });
    add(tr_noop("编辑步骤"), edit && selected.has_value(), [this] { _edit_selected_step(); });
    add(tr_noop("删除步骤"), edit && selected.has_value(), [this] { _delete_selected_step(); });
    menu->addSeparator();
    add(tr_noop("上移"), edit && above, [this] { _move_selected_step(-1); });
    add(tr_noop("下移"), edit && below, [this] { _move_selected_step(1); });
    return menu;
}

void WorkflowInterface::_show_step_context_menu(const QPoint& pos) {
    // The selection must be settled before the menu is built, because createStepMenu derives the
    // enabled entries from it.
    if (QTreeWidgetItem* item = stepTree->itemAt(pos)) {
        stepTree->setCurrentItem(item);
    } else {
        stepTree->clearSelection();
        stepTree->setCurrentItem(nullptr);
    }
    // Deleted on return, after execMenu has waited for the choice; otherwise each menu would stay
    // a child of the page until the page goes.
    std::unique_ptr<fluent::RoundMenu> menu(createStepMenu());
    hooks_.execMenu(*menu, stepTree->viewport()->mapToGlobal(pos));
}

}  // namespace kv
