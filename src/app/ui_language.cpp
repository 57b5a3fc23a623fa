#include "app/ui_language.h"

namespace kv {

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
