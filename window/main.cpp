// Tallimor: one window over one page file at a time; or, with --export, a page file's pages as
// CSV on standard output, with no window.
#include "editor/start_folder.h"
#include "export/page_csv.h"
#include "window/form1.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace {

void PrintError(const QString &message)
{
    std::fprintf(stderr, "tallimor: %s\n", message.toLocal8Bit().constData());
}

int ExportToStandardOutput(const QString &fileName)
{
    const tallimor::ExportReport report = tallimor::ExportPages(fileName, STDOUT_FILENO);
    for (const QString &message : report.messages)
        PrintError(message);
    return report.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    // A relative FILE is meant from the folder the program was started in, which start-up
    // leaves for the folder of the page files.
    const QString startFolder = QDir::currentPath();
    QCoreApplication::setApplicationName(QStringLiteral("tallimor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TALLIMOR_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Keeps one page for each stock you own, in a page file of 109-byte records."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption exportOption(
        QStringLiteral("export"),
        QStringLiteral("Write the pages of <file> to standard output as CSV; no window."),
        QStringLiteral("file"));
    parser.addOption(exportOption);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The page file to open at once."),
                                 QStringLiteral("[FILE]"));

    // A first look, before any application object exists: help, the version and the export need
    // no display, so they get a core application, not a window system.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // An --export whose file is missing is a fault to report, not a reason to open a window.
    const auto optionsEnd = std::find(arguments.begin(), arguments.end(), QStringLiteral("--"));
    const bool exportNamed = std::any_of(arguments.begin(), optionsEnd, [](const QString &argument) {
        return argument == QLatin1StringView("--export") ||
               argument.startsWith(QLatin1StringView("--export="));
    });
    parser.parse(arguments);
    const bool noWindow = exportNamed || parser.isSet(exportOption) || parser.isSet(QStringLiteral("help")) ||
                          parser.isSet(QStringLiteral("help-all")) || parser.isSet(QStringLiteral("version"));
    if (noWindow) {
        QCoreApplication app(argc, argv);
        parser.process(app);  // help, the version and faults in the arguments end here
        if (!parser.positionalArguments().isEmpty()) {
            PrintError(QStringLiteral("--export takes its FILE alone; no other FILE can be given"));
            return 1;
        }
        return ExportToStandardOutput(parser.value(exportOption));
    }

    QApplication app(argc, argv);
    parser.process(app);  // again, without the options the window system took for itself
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        PrintError(QStringLiteral("give at most one FILE"));
        return 1;
    }
    QString fileName = files.value(0);
    if (!fileName.isEmpty() && QDir::isRelativePath(fileName)) {
        if (startFolder.isEmpty()) {
            PrintError(QStringLiteral("%1 cannot be found: the folder Tallimor was started in is gone")
                           .arg(fileName));
            return 1;
        }
        fileName = startFolder + QLatin1Char('/') + fileName;
    }

    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tallimor.Tallimor"));
    tallimor::Form1 window;
    QObject::connect(&window, &tallimor::Form1::programEnded, &app, [] { QCoreApplication::exit(0); });
    // What the window does when it loads: the folder of the page files becomes current, the
    // window is centred and shown, the first file is opened or asked for.
    const QString folder =
        tallimor::PageFolder(QCoreApplication::applicationDirPath(),
                             QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    if (!window.PageEditor().StartUp(folder, fileName))
        return 1;
    if (window.PageEditor().Ended() || window.ProgramEnded())
        return 0;
    return app.exec();
}
