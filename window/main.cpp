// Tallimor: one window over one page file at a time.
#include "window/form1.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tallimor.Tallimor"));
    tallimor::Form1 window;
    QObject::connect(&window, &tallimor::Form1::programEnded, &app, [] { QCoreApplication::exit(0); });
    // What the window does when it loads: the program's own directory, the window centred and
    // shown, the first file asked for.
    window.editor().StartUp(QCoreApplication::applicationDirPath());
    if (window.editor().Ended() || window.ProgramEnded())
        return 0;
    return app.exec();
}
