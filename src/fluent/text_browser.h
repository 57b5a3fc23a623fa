#pragma once

#include <QTextBrowser>

namespace kv::fluent {

// A rich-text browser in the kit's look; callers style it further with setCustomStyleSheet.
class TextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit TextBrowser(QWidget* parent = nullptr);
};

}  // namespace kv::fluent
