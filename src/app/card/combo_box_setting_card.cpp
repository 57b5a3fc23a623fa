/*
 * Setting cards that offer a fixed list of entries in a combo box and write the chosen one to the
 * configuration. The base card selects the entry matching the stored value, and writeEntry saves a
 * new choice or rolls the box back. The other cards build on it, adding a log folder button, a
 * language signal or an update check after a successful write.
 */
#include "app/card/combo_box_setting_card.h"

#include <QDir>
#include <QHBoxLayout>

#include "app/card/card_config.h"
#include "app/common/desktop_opener.h"
#include "app/common/signal_bus.h"
#include "app/update/update_thread.h"
#include "fluent/combo_box.h"
#include "fluent/push_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"

namespace kv {

namespace {
// The shown text doubles as the stored value.
ComboEntries text_entries(const QStringList& texts) {
    ComboEntries entries;
    for (const QString& text : texts) entries.emplace_back(text, text.toStdString());
    return entries;
}
}  // namespace

ComboBoxSettingCard2::ComboBoxSettingCard2(const QString& configname_, const QIcon& icon, const QString& title,
                                           const QString& content, ComboEntries entries, QWidget* parent)
    : fluent::SettingCard(icon, title, content, parent), configname(configname_), entries_(std::move(entries)) {
    comboBox = new fluent::ComboBox(this);
    // Reads the member entries_, since the parameter has been moved from by now.
    for (const auto& entry : entries_) comboBox->addItem(entry.first);
    const nlohmann::json stored = card_config().get_value(configname.toStdString());
    // Stays -1 when no entry matches, which leaves the box without a selection. If several entries
    // match, the last one wins.
    int selected = -1;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (stored_value_matches(stored, entries_[i].second)) selected = static_cast<int>(i);
    comboBox->setCurrentIndex(selected);
    // Remembers the entry to return to if a later write fails.
    written_index_ = selected;
    hBoxLayout()->addWidget(comboBox, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(16);
    // Connected after the initial selection, so building the card writes nothing.
    connect(comboBox, &QComboBox::currentIndexChanged, this, [this](int index) { onIndexChanged(index); });
}

// Gives true only when the value was stored. An index outside the list, such as -1 for a cleared
// selection, writes nothing.
bool ComboBoxSettingCard2::writeEntry(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return false;
    if (write_setting(this, configname.toStdString(), entries_[static_cast<std::size_t>(index)].second)) {
        written_index_ = index;
        return true;
    }
    // With signals blocked, going back does not count as another choice and starts no second
    // write. If entry 0 is stored and writing entry 2 fails, the box shows entry 0 again.
    const bool blocked = comboBox->blockSignals(true);
    comboBox->setCurrentIndex(written_index_);
    comboBox->blockSignals(blocked);
    return false;
}

void ComboBoxSettingCard2::onIndexChanged(int index) {
    writeEntry(index);
}

ComboBoxSettingCard1::ComboBoxSettingCard1(const QString& configname, const QIcon& icon, const QString& title,
                                           const QString& content, const QStringList& texts, QWidget* parent)
    : ComboBoxSettingCard2(configname, icon, title, content, text_entries(texts), parent) {}

ComboBoxSettingCardLog::ComboBoxSettingCardLog(const QString& configname, const QIcon& icon, const QString& title,
                                               const QString& content, ComboEntries entries, QWidget* parent)
    : ComboBoxSettingCard2(configname, icon, title, content, std::move(entries), parent) {
    button = new fluent::PrimaryPushButton(qs(kv::tr("打开日志文件夹")), this);
    // The button takes the combo box's place and moves it on by one; the gap then goes between
    // them. From place 4 this gives button 4, gap 5 and box 6.
    const int at = hBoxLayout()->indexOf(comboBox);
    hBoxLayout()->insertWidget(at, button, 0, Qt::AlignRight);
    hBoxLayout()->insertSpacing(at + 1, 10);
    connect(button, &QPushButton::clicked, this,
            [] { open_url(QDir::current().absoluteFilePath(QStringLiteral("logs"))); });
}

void ComboBoxSettingCardLanguage::onIndexChanged(int index) {
    if (index < 0 || index >= static_cast<int>(entries().size())) return;
    const nlohmann::json& chosen = entries()[static_cast<std::size_t>(index)].second;
    // Choosing the language already stored neither writes nor signals.
    if (stored_value_matches(card_config().get_value(configname.toStdString()), chosen)) return;
    if (!writeEntry(index)) return;
    // Sent only after the write succeeded. A string goes out as it is, because dump would put
    // quotes around it.
    emit signalBus().uiLanguageChanged(chosen.is_string() ? qs(chosen.get<std::string>()) : qs(chosen.dump()));
}

ComboBoxSettingCardUpdateSource::ComboBoxSettingCardUpdateSource(const QString& configname, const QIcon& icon,
                                                                 const QString& title, QWidget* main_window,
                                                                 const QString& content, ComboEntries entries,
                                                                 QWidget* parent)
    : ComboBoxSettingCard2(configname, icon, title, content, std::move(entries), parent), main_window_(main_window) {}

void ComboBoxSettingCardUpdateSource::onIndexChanged(int index) {
    // The write comes first, so the check starts with the new source already stored. Without a
    // main window the choice is just saved.
    if (writeEntry(index) && main_window_) checkUpdate(main_window_);
}

}  // namespace kv
