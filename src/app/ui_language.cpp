#include "app/ui_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstring>
#include <memory>
#include <string>

namespace kv {

namespace {

// The kinds Qt's file dialogs write in their type column for what is not a file ("Folder", a
// drive, a shortcut), which Qt's own catalogues leave untranslated, in the UI languages.
class FileKindTranslator : public QTranslator {
public:
    explicit FileKindTranslator(const std::string& ui_language) : language_(ui_language) {}

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* source, const char*, int) const override {
        if (!context || !source || std::strcmp(context, "QAbstractFileIconProvider") != 0) return {};
        struct Kind {
            const char* source;
            const char* zh_CN;
            const char* zh_TW;
            const char* ja_JP;
            const char* ko_KR;
        };
        static const Kind kinds[] = {
            {"Folder", "文件夹", "資料夾", "フォルダー", "폴더"},
            {"File Folder", "文件夹", "資料夾", "フォルダー", "폴더"},
            {"Drive", "驱动器", "磁碟機", "ドライブ", "드라이브"},
            {"Shortcut", "快捷方式", "捷徑", "ショートカット", "바로 가기"},
        };
        for (const Kind& kind : kinds) {
            if (std::strcmp(source, kind.source) != 0) continue;
            if (language_ == "zh_TW") return QString::fromUtf8(kind.zh_TW);
            if (language_ == "ja_JP") return QString::fromUtf8(kind.ja_JP);
            if (language_ == "ko_KR") return QString::fromUtf8(kind.ko_KR);
            return QString::fromUtf8(kind.zh_CN);
        }
        return {};
    }

private:
    std::string language_;
};

}  // namespace

bool install_qt_translations(const std::string& ui_language) {
    static std::unique_ptr<QTranslator> installed;
    static std::unique_ptr<QTranslator> kinds;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    if (kinds) {
        QCoreApplication::removeTranslator(kinds.get());
        kinds.reset();
    }
    // Qt's locale-dependent texts follow the UI language too: the kinds of files in the file
    // dialogs (the MIME database's names), dates and the calendar pop-up's names of months and days.
    QLocale::setDefault(kit_locale_for(ui_language));
    if (ui_language == "en_US") return true;
    // Asked when Qt's catalogue has no text: it answers only the kinds it knows.
    kinds = std::make_unique<FileKindTranslator>(ui_language);
    QCoreApplication::installTranslator(kinds.get());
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
