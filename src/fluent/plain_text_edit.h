#pragma once

#include <QPlainTextEdit>

namespace kv::fluent {

// A plain-text edit in the kit's look (also used read-only as a log or code view).
class PlainTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PlainTextEdit(QWidget* parent = nullptr);
};

}  // namespace kv::fluent
