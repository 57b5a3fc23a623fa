/*
 * Serves a small built-in table of texts through Qt's translator chain. The constructor settles on
 * one table language, translate looks up rows for the kit's context only, and fluentTr enters
 * through QCoreApplication, so the table takes effect only once a FluentTranslator is installed.
 */
#include "fluent/fluent_translator.h"

#include <QCoreApplication>
#include <cstring>

namespace kv::fluent {

namespace {

struct Row {
    const char* source;
    const char* zh_CN;
    const char* zh_TW;
    const char* ja_JP;
    const char* ko_KR;
    const char* en_US;
};

// Source texts are the English ones; every locale has an entry.
constexpr Row kTable[] = {
    {"OK", "确定", "確定", "OK", "확인", "OK"},
    {"Cancel", "取消", "取消", "キャンセル", "취소", "Cancel"},
    {"Close", "关闭", "關閉", "閉じる", "닫기", "Close"},
};

// The whole name has to match, language and territory: "en_US" is kept, while "en_GB" falls
// through to "zh_CN".
QString pickLanguage(const QLocale& locale) {
    const QString name = locale.name();  // e.g. "zh_CN"
    for (const char* known : {"zh_CN", "zh_TW", "ja_JP", "ko_KR", "en_US"})
        if (name == QLatin1String(known)) return name;
    return QStringLiteral("zh_CN");
}

}  // namespace

FluentTranslator::FluentTranslator(const QLocale& locale, QObject* parent)
    : QTranslator(parent), language_(pickLanguage(locale)) {}

QString FluentTranslator::translate(const char* context, const char* sourceText, const char*, int) const {
    // A null string tells Qt that this translator has no answer, so other translators and finally
    // the source text get their turn.
    if (!context || !sourceText || std::strcmp(context, kContext) != 0) return {};
    for (const Row& row : kTable) {
        if (std::strcmp(row.source, sourceText) != 0) continue;
        const char* text = row.zh_CN;
        if (language_ == QLatin1String("zh_TW"))
            text = row.zh_TW;
        else if (language_ == QLatin1String("ja_JP"))
            text = row.ja_JP;
        else if (language_ == QLatin1String("ko_KR"))
            text = row.ko_KR;
        else if (language_ == QLatin1String("en_US"))
            text = row.en_US;
        return QString::fromUtf8(text);
    }
    return {};
}

// Without an installed translator that knows the text, the source comes back unchanged, which is
// why sources are readable English.
QString fluentTr(const char* source) {
    return QCoreApplication::translate(FluentTranslator::kContext, source);
}

}  // namespace kv::fluent
