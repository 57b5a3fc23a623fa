#pragma once

#include <QWidget>

#include <optional>

#include "app/components/overlay_text.h"

class QLabel;

namespace kv {

// A small read-only panel over the lower-left corner of the game window while a task runs: the
// console's last 14 output lines, the program's version, a badge for a detected release and the
// stop-hotkey hint. It never takes focus and lets every click through to the window below.
class GameLogOverlay : public QWidget {
    Q_OBJECT
public:
    // `version`: the program's version text, shown in its badge.
    explicit GameLogOverlay(const QString& version, QWidget* parent = nullptr);

    // A version (empty counts as none) shows the update badge; none hides it.
    void setDetectedUpdateVersion(const std::optional<QString>& version);
    void setHotkeyText(const QString& hotkey);
    void clear_logs();
    void append_log(const QString& text);
    // Places the panel over a client rectangle given in physical screen pixels.
    void update_geometry(int left, int top, int right, int bottom);
    void show_overlay();
    void hide_overlay();

    // For tests and the console.
    QString bodyText() const;
    QString hintText() const;
    QString updateBadgeText() const;
    bool updateBadgeShown() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _apply_click_through();
    double screen_scale() const;

    OverlayLines lines_;
    std::optional<QString> update_version_;
    QLabel* title_ = nullptr;
    QLabel* version_badge_ = nullptr;
    QLabel* update_badge_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* body_ = nullptr;
};

}  // namespace kv
