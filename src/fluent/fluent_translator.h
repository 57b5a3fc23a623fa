#pragma once

#include <QLocale>
#include <QTranslator>

namespace kv::fluent {

// Translates the kit's own texts (the message-box base's yes and cancel defaults) from a table in
// code. Locales: zh_CN, zh_TW, ja_JP, ko_KR, en_US; any other locale gets Chinese (China).
// The application installs it with QCoreApplication::installTranslator.
class FluentTranslator : public QTranslator {
    Q_OBJECT
public:
    explicit FluentTranslator(const QLocale& locale = QLocale(), QObject* parent = nullptr);

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
    // The table language in use ("zh_CN", "zh_TW", "ja_JP", "ko_KR" or "en_US").
    QString tableLanguage() const { return language_; }

    // The translation context of the kit's texts.
    static constexpr const char* kContext = "kv::fluent";

private:
    QString language_;  // one of the five table languages
};

// The kit's text `source` through the installed translators (context FluentTranslator::kContext).
QString fluentTr(const char* source);

}  // namespace kv::fluent
