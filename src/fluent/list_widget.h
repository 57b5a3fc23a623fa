#pragma once

#include <QListWidget>

namespace kv::fluent {

// A list widget in the kit's look (selected row marked with the theme colour).
class ListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit ListWidget(QWidget* parent = nullptr);
};

}  // namespace kv::fluent
