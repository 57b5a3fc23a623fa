#pragma once

#include <QAbstractButton>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace kv::fluent {

// One of the three window buttons of the title bar, drawn in code for the theme in effect.
class TitleBarButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { Minimize, Maximize, Close };
    explicit TitleBarButton(Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    // The maximise button shows the restore glyph while its window is maximised.
    void setMaximized(bool maximized);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Kind kind_;
    bool hovered_ = false;
    bool maximized_ = false;
};

// The title bar of a frameless window: the window icon, the title and a row that callers may
// insert widgets into, then the minimise, maximise and close buttons. Dragging the bar moves the
// window through the window manager; a double click maximises or restores it.
//
// The row's items are: 0 icon, 1 space, 2 title, 3 space, 4 stretch, then the buttons, so a
// widget inserted at index 4 stands right after the title.
class TitleBar : public QWidget {
    Q_OBJECT
public:
    explicit TitleBar(QWidget* parent);

    QHBoxLayout* hBoxLayout() const { return hBoxLayout_; }
    QLabel* iconLabel() const { return iconLabel_; }
    QLabel* titleLabel() const { return titleLabel_; }
    TitleBarButton* minBtn() const { return minBtn_; }
    TitleBarButton* maxBtn() const { return maxBtn_; }
    TitleBarButton* closeBtn() const { return closeBtn_; }

    // Inserts `widget` into the row at `index`; an index past the end (or negative) appends it.
    void insertWidget(int index, QWidget* widget, int stretch = 0, Qt::Alignment alignment = Qt::AlignVCenter);

    void setTitle(const QString& title);
    void setIcon(const QIcon& icon);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void toggleMaximized();
    void applyColors();

    QHBoxLayout* hBoxLayout_;
    QLabel* iconLabel_;
    QLabel* titleLabel_;
    TitleBarButton* minBtn_;
    TitleBarButton* maxBtn_;
    TitleBarButton* closeBtn_;
    // Where a move that the window manager refused started (global position minus window origin).
    QPoint dragOffset_;
    // Where the left button went down on the bar, until the move starts or the button is released.
    QPoint pressPos_;
    bool pressed_ = false;
    bool manualDrag_ = false;
};

}  // namespace kv::fluent
