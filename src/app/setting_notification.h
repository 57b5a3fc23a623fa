#pragma once

#include <QList>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

class QWidget;

namespace kv {

namespace fluent {
class PrimaryPushSettingCard;
class SettingCardGroup;
}  // namespace fluent

class ComboBoxSettingCard2;
class CustomPushSettingCard;
class ExpandableSwitchSettingCard;
class PushSettingCardNotifyTemplate;
class SwitchSettingCard1;

// The channels of the loaded configuration: every key "notify_<name>_enable" in the document's
// order, sorted by their place in the presentation table; channels the table does not know come
// after, by the code points of their names. Toasts ("winotify") exist only on Windows.
std::vector<std::string> getNotifyProviderNames(const nlohmann::ordered_json& config);
std::vector<std::string> getNotifyProviderNames();

// One card per parameter key "notify_<name>_<parameter>" of a channel, in the configuration's
// order: a switch for the table's switch parameters, otherwise a "修改" card whose button edits
// the value as text (onNotifyParamCardClicked).
QList<QWidget*> createNotifyParamCards(const std::string& notifier_name, QWidget* parent = nullptr);

// Edits one text parameter in a one-line box filled with the value's text form (secret parameters
// masked); a confirmed change is stored through parseNotifyValue and the channels are set up
// again. A box confirmed unchanged keeps the stored value and its type.
void onNotifyParamCardClicked(CustomPushSettingCard* card);

// The typed text as the literal it spells (number, True/False, None, quoted text, list, map);
// anything else, the empty text included, as the text itself. Nothing is evaluated.
nlohmann::json parseNotifyValue(const std::string& input_text);

// Sets the launcher's notification channels up again from the store the cards edit; a failure is
// logged and otherwise ignored.
void refreshNotifiers();

// The notification tab's cards, as added to its group.
struct NotificationCards {
    ExpandableSwitchSettingCard* notifyEnableCard = nullptr;
    fluent::PrimaryPushSettingCard* testNotifyCard = nullptr;
    ComboBoxSettingCard2* notifyLevelCard = nullptr;
    SwitchSettingCard1* notifyMergeCard = nullptr;
    SwitchSettingCard1* notifySendImagesCard = nullptr;
    PushSettingCardNotifyTemplate* notifyTemplateCard = nullptr;
    // One card per channel in display order: an expandable switch card with the parameters in
    // its fold-out for a channel of the table that has parameters, a plain switch card otherwise.
    std::vector<QWidget*> notifyEnableGroup;
};

// Builds the master card (with the test button, level, merge, pictures and templates in its
// fold-out) and the channel cards, and adds them to `group` in that order. The page connects the
// expandable ones (the master card and ExpandableSettingCard entries of notifyEnableGroup) to its
// fold-out height handling.
NotificationCards addNotificationCards(fluent::SettingCardGroup* group);

}  // namespace kv
