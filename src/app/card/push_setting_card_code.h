#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

#include "app/card/fetch_latest_codes_worker.h"
#include "app/card/push_setting_card.h"

namespace kv {

class MessageBoxEditCode;

// The codes kept from a code dialog's text: per line only the ASCII letters and digits and the
// CJK unified ideographs (U+4E00 to U+9FFF), in order; lines left empty are dropped, duplicates
// kept.
QStringList filter_redemption_codes(const QString& text);

// Edits the codes the runner's task "redemption" redeems. Its dialog fetches the currently
// valid codes on a thread of its own (one per fetch, belonging to the dialog that asked), shows
// and clears the codes already used, and on acceptance stores the filtered codes and starts the
// task.
class PushSettingCardCode : public CustomPushSettingCard {
    Q_OBJECT
public:
    // `page`: the page the card is built for; it carries the warning about an empty list.
    PushSettingCardCode(const QString& text, const QIcon& icon, const QString& title, const QString& configname,
                        QWidget* page);

    // The code dialog opened last.
    QPointer<MessageBoxEditCode> message_box;
    // Where the valid codes come from; null: the published list.
    FetchLatestCodesWorker::Fetch fetch_codes;
    // The player's server kind; null: `current_game_server` on the store and the game's registry.
    std::function<std::optional<std::string>()> server_kind;

private:
    void openDialog();
    void _connect_buttons(MessageBoxEditCode* box);
    void _connect_lifecycle(MessageBoxEditCode* box);
    void _fetch_latest(MessageBoxEditCode* box);
    void _on_fetch_finished(MessageBoxEditCode* box, const QStringList& codes, const QString& error);
    void _show_used(MessageBoxEditCode* box);
    void _clear_used(MessageBoxEditCode* box);
    void _save_codes(MessageBoxEditCode* box);
    std::optional<QString> _get_server(MessageBoxEditCode* box);
    static bool _is_fetching(MessageBoxEditCode* box);
    static void _mark_cancelled(MessageBoxEditCode* box);
    static void _cleanup_fetch(MessageBoxEditCode* box);
    static void _info_warning(const QString& title, const QString& content, QWidget* parent);
    static void _info_success(const QString& title, const QString& content, QWidget* parent);

    QPointer<QWidget> page_;
};

}  // namespace kv
