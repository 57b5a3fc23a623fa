#pragma once

// Shared by the setting-card tests: a scratch store with the shipped defaults that the cards
// edit, the file's bytes and typed values, and answering the next dialog a card opens.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "app/card/card_config.h"
#include "module/config/config.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kv::test {

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::string shipped_defaults() {
    return read_bytes(kv::test::source_dir() / "assets/config/config.example.yaml");
}

inline std::string without_lines(const std::string& text, const std::string& prefix) {
    if (prefix.empty()) return text;
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) != 0) out += line + "\n";
    return out;
}

// A store in a temporary folder over the shipped defaults; the cards built meanwhile use it.
class CardStore {
public:
    // `extra_defaults`: YAML lines appended to the shipped defaults (keys of a test's own);
    // `drop_prefix`: shipped lines starting with it are left out first.
    explicit CardStore(const std::string& extra_defaults = {}, const std::string& drop_prefix = {})
        : scratch_(dir_.path(), without_lines(shipped_defaults(), drop_prefix) + extra_defaults),
          scope_(scratch_.get()) {}

    Config& config() { return scratch_.get(); }
    std::filesystem::path file() const { return dir_ / "config.yaml"; }
    std::string bytes() const { return read_bytes(file()); }
    // The value as the file holds it (YAML types kept), null when the file lacks the key.
    nlohmann::json stored(const std::string& key) {
        auto doc = scratch_.get().read_file_config();
        if (!doc || !doc->contains(key)) return nullptr;
        return nlohmann::json((*doc)[key]);
    }

private:
    TempDir dir_{"korvell-cards"};
    ScratchConfig scratch_;
    CardConfigScope scope_;
};

// Runs `answer` on the next visible dialog of type `Dialog` once the card has opened it.
template <typename Dialog>
void answer_next_dialog(std::function<void(Dialog&)> answer) {
    auto* timer = new QTimer();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        for (QWidget* w : QApplication::allWidgets()) {
            auto* dialog = qobject_cast<Dialog*>(w);
            if (!dialog || dialog->isHidden()) continue;
            timer->stop();
            timer->deleteLater();
            answer(*dialog);
            return;
        }
    });
    timer->start();
}

}  // namespace kv::test
