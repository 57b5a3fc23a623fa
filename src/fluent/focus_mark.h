#pragma once

namespace kv::fluent {

// Draws the kit's focus mark, a rounded ring in the text colour of the theme, whole around whichever
// control of the application has the keyboard focus when it was reached by the keyboard (Tab,
// Shift+Tab, a shortcut); focus given otherwise, or a mouse press, hides it. A
// control that hands its focus to an inner field (an editable combo box, a spin box) is ringed
// whole. Installed once for the application; later calls do nothing.
void installFocusMarks();

}  // namespace kv::fluent
