/*
 * Checks the pivot's tabs: their order, selection by route key, creation through an overridable
 * factory, size and removal. A route key names one item; inserting returns the new item, or null
 * if the key is empty or taken. Clicking an item runs its callback and makes it the current one,
 * while setCurrentItem() selects from code and reports an unknown key by returning false.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "fluent/pivot.h"

namespace kv::fluent {
namespace {

// The launcher's kind of tab, brought in through the pivot's item factory.
class CustomItem : public PivotItem {
public:
    using PivotItem::PivotItem;
    int selections = 0;
    void setSelected(bool selected) override {
        // Compared before the base class call, which updates isSelected(); afterwards the two
        // would be equal and nothing would be counted.
        if (selected != isSelected()) ++selections;
        PivotItem::setSelected(selected);
    }
};

class CustomPivot : public Pivot {
protected:
    PivotItem* createItem(const QString& text, const QIcon&) override { return new CustomItem(text); }
};

TEST(Pivot, InsertionOrderAndIndex) {
    Pivot pivot;
    std::vector<QString> clicks;
    struct Insert {
        int index;
        QString key;
    };
    // Appends, an insertion at the front, one in the middle and one far past the end.
    for (const Insert& in : {Insert{-1, "b"}, Insert{-1, "d"}, Insert{0, "a"}, Insert{2, "c"}, Insert{99, "e"}}) {
        PivotItem* item =
            pivot.insertItem(in.index, in.key, in.key.toUpper(), [&clicks, k = in.key] { clicks.push_back(k); });
        ASSERT_NE(item, nullptr) << in.key.toStdString();
        EXPECT_EQ(item->parent(), &pivot) << "items are the pivot's child widgets";
    }
    EXPECT_EQ(pivot.routeKeys(), QStringList({"a", "b", "c", "d", "e"}));
    EXPECT_EQ(pivot.item("c")->text(), "C");
    EXPECT_EQ(pivot.items().size(), 5);

    // A taken key: nothing is returned and nothing changes.
    PivotItem* before = pivot.item("b");
    EXPECT_EQ(pivot.insertItem(0, "b", "again"), nullptr);
    EXPECT_EQ(pivot.insertItem(0, "", "no key"), nullptr);
    EXPECT_EQ(pivot.routeKeys(), QStringList({"a", "b", "c", "d", "e"}));
    EXPECT_EQ(pivot.item("b"), before);
    EXPECT_EQ(before->text(), "B");

    pivot.item("d")->click();
    EXPECT_EQ(clicks, std::vector<QString>{"d"});
    EXPECT_EQ(pivot.currentRouteKey(), "d");
}

TEST(Pivot, CurrentItemByRouteKey) {
    Pivot pivot;
    for (const char* k : {"PowerInterface", "DailyInterface", "verticalBar", "AboutInterface"}) pivot.addItem(k, k);
    QSignalSpy changed(&pivot, &Pivot::currentItemChanged);
    ASSERT_TRUE(pivot.setCurrentItem("DailyInterface"));
    EXPECT_EQ(pivot.currentItem(), pivot.item("DailyInterface"));
    EXPECT_TRUE(pivot.item("DailyInterface")->isSelected());
    EXPECT_TRUE(pivot.item("DailyInterface")->property("isSelected").toBool());
    EXPECT_FALSE(pivot.item("PowerInterface")->isSelected());
    EXPECT_FALSE(pivot.setCurrentItem("nothing"));
    EXPECT_EQ(pivot.currentRouteKey(), "DailyInterface");
    ASSERT_TRUE(pivot.setCurrentItem("AboutInterface"));
    EXPECT_FALSE(pivot.item("DailyInterface")->isSelected());
    // Two successful switches give two signals; the unknown key in between must not add one.
    EXPECT_EQ(changed.count(), 2);
}

TEST(Pivot, ItemsComeFromTheFactory) {
    CustomPivot pivot;
    pivot.addItem("one", "体力");
    pivot.addItem("two", "日常");
    for (PivotItem* item : pivot.items()) EXPECT_NE(dynamic_cast<CustomItem*>(item), nullptr);
    pivot.setCurrentItem("one");
    pivot.setCurrentItem("one");  // already selected: not selected again
    pivot.setCurrentItem("two");
    // The repeated selection of "one" adds nothing, so its count holds only the switch on and the
    // switch off caused by "two".
    EXPECT_EQ(static_cast<CustomItem*>(pivot.item("one"))->selections, 2);  // on, then off
    EXPECT_EQ(static_cast<CustomItem*>(pivot.item("two"))->selections, 1);
}

TEST(Pivot, SizeHintCoversEveryItem) {
    QWidget narrow;
    narrow.resize(300, 60);
    auto* pivot = new Pivot(&narrow);
    QStringList texts{"体力", "日常",   "货币战争", "差分宇宙", "逐光捡金", "|",
                      "程序", "云游戏", "推送",     "杂项",     "关于"};
    int sum = 0;
    for (int i = 0; i < texts.size(); ++i) sum += pivot->addItem(QString::number(i), texts[i])->sizeHint().width();
    EXPECT_GE(pivot->sizeHint().width(), sum);
    // The hint must not be cut to the parent's 300 px, or the tabs would be squeezed.
    EXPECT_GT(pivot->sizeHint().width(), narrow.width());
    // Resized to its hint inside a narrow parent, every tab is laid out in full, side by side.
    pivot->resize(pivot->sizeHint());
    narrow.show();
    QApplication::processEvents();
    // Starts at -1 so that a first tab at x = 0 passes the strict comparison. From then on each
    // tab must begin beyond the last pixel of the one before, which rules out overlap.
    int right = -1;
    for (const QString& key : pivot->routeKeys()) {
        PivotItem* item = pivot->item(key);
        EXPECT_GT(item->x(), right) << key.toStdString();
        EXPECT_GE(item->width(), item->sizeHint().width()) << key.toStdString();
        right = item->geometry().right();
    }
    // right() is inclusive, so the last pixel inside the pivot is width() - 1.
    EXPECT_LE(right, pivot->width() - 1);
}

TEST(Pivot, RemovingAnItem) {
    Pivot pivot;
    pivot.addItem("a", "A");
    pivot.addItem("b", "B");
    pivot.setCurrentItem("a");
    EXPECT_TRUE(pivot.removeItem("a"));
    EXPECT_FALSE(pivot.removeItem("a"));
    EXPECT_EQ(pivot.routeKeys(), QStringList({"b"}));
    // Removing the current item leaves nothing selected; the selection does not move on to "b".
    EXPECT_EQ(pivot.currentItem(), nullptr);
}

}  // namespace
}  // namespace kv::fluent
