#pragma once

#include <QSlider>

namespace kv::fluent {

// A slider in the kit's look (theme-colour filled part and handle ring); horizontal by default.
class Slider : public QSlider {
    Q_OBJECT
public:
    explicit Slider(QWidget* parent = nullptr) : Slider(Qt::Horizontal, parent) {}
    explicit Slider(Qt::Orientation orientation, QWidget* parent = nullptr);
};

}  // namespace kv::fluent
