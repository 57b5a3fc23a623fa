#pragma once

#include <QLabel>

namespace kv::fluent {

// A section subtitle: 20 px semi-bold, theme text colour.
class SubtitleLabel : public QLabel {
    Q_OBJECT
public:
    explicit SubtitleLabel(QWidget* parent = nullptr);
    explicit SubtitleLabel(const QString& text, QWidget* parent = nullptr);
};

}  // namespace kv::fluent
