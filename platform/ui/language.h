#pragma once
// Qt's own texts (the folder chooser's buttons and labels, the standard dialog buttons, the
// context menu of a text field) in Brazilian Portuguese, whatever the session's locale: the app
// speaks pt_BR everywhere, and Qt would otherwise follow LANG, which is often C or English.

namespace platform {

// Installs Qt's pt_BR catalogues (qtbase, from Debian's qt6-translations-l10n) into the running
// application. Call once after the application object is made; false when none was found, and
// Qt then keeps its English texts.
bool speakPortuguese();

}  // namespace platform
