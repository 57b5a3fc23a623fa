#pragma once

class QApplication;

// The gallery's navigation window (`fluent_gallery --navigation`): a splash, then three pages (a
// home page, a settings page with a setting-card group, an expandable card and a pivot, and a
// page of card panels in a flow layout). It prints where its parts are, one line each, so a test
// can click them and check what it sees. Returns the application's exit status.
int runNavigationGallery(QApplication& app);
