#include "platform/ui/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace platform {

bool speakPortuguese() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return false;
    // One catalogue for the life of the process, installed again into each new application
    // object (previews and tests make more than one).
    static QTranslator catalogue;
    // Loaded by its file name, never by the locale: the language is the app's, not the session's.
    static const bool loaded =
        catalogue.load(QStringLiteral("qtbase_pt_BR"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (!loaded) return false;
    static QPointer<QCoreApplication> installedInto;
    if (installedInto != application) {
        QCoreApplication::installTranslator(&catalogue);
        installedInto = application;
    }
    return true;
}

}  // namespace platform
