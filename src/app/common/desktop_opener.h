#pragma once

#include <functional>

class QString;

namespace kv {

// Hands a folder, file or web address to the desktop's default handler ("xdg-open", with the
// address as its one argument; no shell). Returns false when the handler could not be started.
// Tests replace the opener with a recording one.
using DesktopOpener = std::function<bool(const QString& address)>;

bool open_url(const QString& address);
// Replaces the opener (an empty function restores the desktop's).
void set_desktop_opener(DesktopOpener opener);

}  // namespace kv
