#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>

#include "fluent/theme.h"

namespace kv::fluent {

// The kit's icon set: our own SVG line drawings on a 16 x 16 grid, compiled into the library.
// Drawn dark (#202020-ish) in the light theme and light in the dark theme; an icon made with
// icon() follows the theme in effect each time it is painted, so a theme change needs no new icon.
enum class FluentIcon {
    Home,            // house: navigation, home page
    BookShelf,       // book shelf: navigation, help
    Share,           // three linked dots: navigation, share / links
    DeveloperTools,  // wrench: navigation, tools
    Code,            // angle brackets: navigation, workflow / code
    Play,            // triangle: start a task or the game
    CommandPrompt,   // console window: task console
    Heart,           // heart: support / sponsor
    Setting,         // gear: navigation, settings
    Edit,            // pencil: edit buttons and menu items
    Close,           // cross: close buttons
    Delete,          // bin: delete actions
    Add,             // thin plus: add actions
    Refresh,         // circular arrow: reload
    Minus,           // bold minus: slider rows' decrease button
    Plus,            // bold plus: slider rows' increase button
    CodeHost,        // branch graph: source-code host update channel
    Cloud,           // cloud: mirror update channel
    AddTo,           // square with plus: add to a list
    Info,            // i in a circle: details
    Camera,          // camera: screenshots
    Folder,          // folder: open a folder
    Download,        // arrow into a tray: download
    SaveAs,          // disk with pencil: save as
    Sync,            // two arrows in a circle: synchronise / update records
    Pen,             // pen over a line: edit text
    SaveCopy,        // two disks: save a copy / export
    ClippingTool,    // scissors: clipping tool
    SpeedHigh,       // gauge: speed / frame-rate unlock
    Music,           // notes: music / auto-dialogue
    CheckBox,        // ticked box: check lists, options
    Mail,            // envelope: mail notifications
    Success,         // tick in a circle: success bars and tips
    Warning,         // exclamation in a triangle: warnings
    Error,           // cross in a circle: errors
    Information,     // i in a circle: information bars
    ChevronDown,     // down chevron: combo boxes, expanders
    Accept,          // plain tick: done states
    ArrowLeft,       // left arrow: back
    ArrowRight,      // right arrow: forward
    ArrowUp,         // up arrow: parent folder
    FolderAdd,       // folder with plus: new folder
    ViewList,        // lines with dots: list view
    ViewDetails,     // table: details view
    Document,        // page with a folded corner: a file
    Computer,        // monitor: the computer, drives
};

// Every icon of the set, in declaration order.
QList<FluentIcon> allIcons();
// The drawing's name ("home", "book_shelf", ...); also its resource file name without ".svg".
QString iconName(FluentIcon icon);
// ":/kv_fluent/icons/NAME.svg"
QString iconPath(FluentIcon icon);

// An icon drawn in the theme's foreground colour; Auto: the theme in effect at paint time.
QIcon icon(FluentIcon icon, Theme theme = Theme::Auto);
// An icon drawn in a fixed colour (info-bar kinds, icons on the theme colour).
QIcon coloredIcon(FluentIcon icon, const QColor& color);
// The icon by drawing name; an unknown name logs one warning and gives a null icon.
QIcon iconByName(const QString& name, Theme theme = Theme::Auto);
// Renders the icon at `size` px for `theme` (transparent background); null image if no drawing.
QImage renderIcon(FluentIcon icon, int size, Theme theme);
// The foreground colour icons use in `theme` (Auto: the theme in effect).
QColor iconColor(Theme theme);

}  // namespace kv::fluent
