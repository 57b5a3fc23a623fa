#include "app/ui_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace kv {

bool install_qt_translations(const std::string& ui_language) {
    static std::unique_ptr<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    if (ui_language == "en_US") return true;
    auto translator = std::make_unique<QTranslator>();
    // "qt_<locale>" names the translations of every Qt module that has them.
    if (!translator->load(kit_locale_for(ui_language), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
    return true;
}

std::string& ui_language_now() {
    static std::string language;
    return language;
}

QLocale kit_locale_for(const std::string& ui_language) {
    if (ui_language == "zh_TW") return QLocale(QLocale::Chinese, QLocale::Taiwan);
    if (ui_language == "ja_JP") return QLocale(QLocale::Japanese, QLocale::Japan);
    if (ui_language == "ko_KR") return QLocale(QLocale::Korean, QLocale::SouthKorea);
    if (ui_language == "en_US") return QLocale(QLocale::English, QLocale::UnitedStates);
    return QLocale(QLocale::Chinese, QLocale::China);
}

std::string resolve_ui_language(const std::string& configured, const std::string& detected) {
    if (configured.empty()) return "zh_CN";
    return configured == "auto" ? detected : configured;
}

}  // namespace kv
