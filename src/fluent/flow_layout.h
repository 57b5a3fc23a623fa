#pragma once

#include <QLayout>
#include <QList>

namespace kv::fluent {

// Lays its widgets out left to right and wraps them onto a new row when the available width is
// used up. Its height depends on its width (heightForWidth), so a parent layout gives it the
// room its rows need.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr);
    ~FlowLayout() override;

    void setHorizontalSpacing(int spacing);
    int horizontalSpacing() const { return hSpacing_; }
    void setVerticalSpacing(int spacing);
    int verticalSpacing() const { return vSpacing_; }

    // Takes every item out of the layout and returns their widgets in order; the widgets keep
    // their parent, the caller decides what becomes of them.
    QList<QWidget*> takeAllWidgets();

    // Takes every item out and schedules its widget for deletion.
    void removeAllWidgets();

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items inside `rect` (only measures when `apply` is false); returns the height
    // used, margins included.
    int doLayout(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int hSpacing_ = 10;
    int vSpacing_ = 10;
};

}  // namespace kv::fluent
