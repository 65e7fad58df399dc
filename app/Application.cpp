/*
 * Sets up the application's font and Russian toolkit texts, then runs the main window and its
 * message loop. `runApplication` publishes the window through the global `Form1` for as long as it
 * exists. Any exception that escapes start-up or the loop is shown instead of propagating.
 */
#include "Application.h"

#include "Mainform.h"
#include "platform/ui/MessageBoxes.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kp::app {

// The Wine copy of Tahoma is tried first. Failing that, the first of three named families present
// among Cyrillic-capable fonts is used. With none of them the toolkit's current font is kept.
void installApplicationFont(QApplication &app) {
    QString family;
    const QString tahoma = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
    if (QFile::exists(tahoma)) {
        int id = QFontDatabase::addApplicationFont(tahoma);
        if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty())
            family = QFontDatabase::applicationFontFamilies(id).first();
    }
    if (family.isEmpty()) {
        const QStringList fallbacks = QFontDatabase::families(QFontDatabase::Cyrillic);
        for (const char *f : {"Tahoma", "DejaVu Sans", "Liberation Sans"})
            if (fallbacks.contains(QString::fromLatin1(f))) {
                family = QString::fromLatin1(f);
                break;
            }
    }
    QFont font = family.isEmpty() ? QApplication::font() : QFont(family);
    font.setPixelSize(11);
    app.setFont(font);
}

// The translator belongs to `app`. If loading fails it is deleted at once, so nothing is left
// behind.
bool installRussianTranslation(QApplication &app) {
    auto *translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

int runApplication(QApplication &app, const std::function<void(TForm1 &)> &startup) {
    try {
        // `window` lives only inside the try block. When the block unwinds, `Form1` is reset in
        // the handler so it does not point at a destroyed window.
        TForm1 window;
        Form1 = &window;
        window.show();
        if (startup)
            startup(window);
        else
            window.FormShow();
        app.exec();
    } catch (const std::exception &e) {
        Form1 = nullptr;
        kp::ui::showException(e);
    } catch (...) {
        Form1 = nullptr;
        kp::ui::showExceptionMessage(QString());
    }
    return 0;
}

} // namespace kp::app
