#pragma once

#include <QIcon>
#include <QWidget>

namespace kv::fluent {

// The icon at the left of a setting card, painted at the widget's size.
class CardIcon : public QWidget {
    Q_OBJECT
public:
    explicit CardIcon(const QIcon& icon, QWidget* parent = nullptr);

    void setIcon(const QIcon& icon);
    QIcon icon() const { return icon_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon icon_;
};

}  // namespace kv::fluent
