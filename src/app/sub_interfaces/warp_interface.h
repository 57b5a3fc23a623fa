#pragma once

#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>

#include "app/tools/warp_fetch.h"
#include "fluent/scroll_area.h"

class QLabel;
class QVBoxLayout;
class QWidget;

namespace kv {

namespace fluent {
class PushButton;
class PrimaryPushButton;
class StateToolTip;
}  // namespace fluent

class WarpThread;
class WarpImportThread;
class WarpInterface;

// Starts a record fetch for the page ("normal" or "full") with its progress tooltip.
void warpExport(WarpInterface* page, const QString& type = QStringLiteral("normal"));

// What the gacha page reaches outside itself; tests replace the dialogs and the fetch's transport.
struct WarpPageHooks {
    // The working folder holding warp.json and assets/config/version.txt.
    std::filesystem::path folder = ".";
    // Open-file and save-file dialogs: the chosen path, or empty when none was chosen.
    std::function<QString(QWidget* parent, const QString& title, const QString& proposed, const QString& filter)>
        openFile;
    std::function<QString(QWidget* parent, const QString& title, const QString& proposed, const QString& filter)>
        saveFile;
    // The modal confirmation of the clear: true when confirmed.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> confirm;
    // What a fetch works with; empty: the configuration's service settings, the user's profile folder,
    // the process-wide transport and clock.
    std::function<WarpFetchEnv()> fetchEnv;
};

// The gacha record page: seven buttons above the statistics of warp.json.
class WarpInterface : public fluent::ScrollArea {
    Q_OBJECT
public:
    explicit WarpInterface(QWidget* parent = nullptr, WarpPageHooks hooks = {});
    // A fetch still running goes on and writes its file; its tooltip, which lives on the window and
    // would hear no more from it, goes with the page. An import still running is told to stop: it
    // writes nothing unless it was already writing (warp.json is replaced whole or not at all).
    ~WarpInterface() override;

    // Renders the statistics from warp.json, or the empty text when it does not load.
    void setContent();

    // The button handlers, in the order of the buttons.
    void onUpdate();
    void onUpdateFull();
    // Asks for the file, then reads, checks, writes and renders it on a worker; the result bar shows
    // when the worker reports back. Import, update and clear stay off until then.
    void onImport();
    void onExport();
    void onExportExcel();
    void onCopyLink();
    void onClear();

    // Opens a folder in the desktop's file browser.
    static bool _start_file(const QString& folder);

    // Whether this system has the game's log and web cache the fetch reads (Windows only).
    static bool fetchAvailable();

    WarpFetchEnv fetchEnv() const;
    const std::filesystem::path& folder() const { return hooks_.folder; }

    QLabel* titleLabel;
    fluent::PrimaryPushButton* updateBtn;
    fluent::PushButton* updateFullBtn;
    fluent::PushButton* importBtn;
    fluent::PushButton* exportBtn;
    fluent::PushButton* exportExcelBtn;
    fluent::PushButton* copyLinkBtn;
    fluent::PushButton* clearBtn;
    QLabel* contentLabel;
    QString warplink;
    QPointer<fluent::StateToolTip> stateTooltip;
    QPointer<WarpThread> warp_thread;
    // The running import (its worker) and its progress tooltip, none when no import runs.
    QPointer<WarpImportThread> import_thread;
    QPointer<fluent::StateToolTip> importTooltip;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeButtons();
    QWidget* buttons_ = nullptr;

    friend void warpExport(WarpInterface* page, const QString& type);

    // Import and clear are held off while a fetch or an import runs, and so is a fetch while an
    // import runs; the three file buttons follow the file.
    void applyButtonStates();
    void showRendering(bool loads, const QString& html);
    // The end of an import: the tooltip goes and the buttons come back.
    void endImport();
    std::filesystem::path warpFile() const { return hooks_.folder / "warp.json"; }

    WarpPageHooks hooks_;
    QWidget* view_;
    QVBoxLayout* vBoxLayout_;
    bool fileLoads_ = false;
    bool fetching_ = false;
    bool importing_ = false;
};

}  // namespace kv
