// Tallimor: one window over one page file at a time; or, with --export, a page file's pages as
// CSV on standard output, and with --import, pages brought into one from CSV, with no window.
#include "editor/start_folder.h"
#include "export/page_csv.h"
#include "export/page_import.h"
#include "window/form1.h"
#include "window/qt_translations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

void PrintError(const QString &message)
{
    std::fprintf(stderr, "tallimor: %s\n", message.toLocal8Bit().constData());
}

// The folder Tallimor works in, where the journals of the page files it changes lie.
QString PageFolderOfThisProgram()
{
    return tallimor::PageFolder(QCoreApplication::applicationDirPath(),
                                QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

int ExportToStandardOutput(const QString &fileName)
{
    const tallimor::ExportReport report =
        tallimor::ExportPages(fileName, STDOUT_FILENO, PageFolderOfThisProgram());
    for (const QString &message : report.messages)
        PrintError(message);
    return report.ok ? 0 : 1;
}

// Adds the rows of the CSV `csvName` ("-": standard input) to the page file `fileName` as pages.
// How far it has come is shown on standard error, when that is a terminal and the import takes
// longer than a second.
int ImportFromCsv(const QString &csvName, const QString &fileName, bool replace)
{
    int in = STDIN_FILENO;
    if (csvName != QLatin1String("-")) {
        in = ::open(QFile::encodeName(csvName).constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            PrintError(QStringLiteral("%1 cannot be read: %2.").arg(csvName, qt_error_string(errno)));
            return 1;
        }
    }
    const tallimor::CsvReader::Source source = [in](char *data, std::int64_t size) -> std::int64_t {
        for (;;) {
            const ssize_t n = ::read(in, data, static_cast<std::size_t>(size));
            if (n >= 0)
                return n;
            if (errno != EINTR)
                return -errno;
        }
    };
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const auto started = std::chrono::steady_clock::now();
    bool shown = false;
    const tallimor::ImportProgress progress = [&](std::int64_t bytes, std::int64_t pages) {
        if (!terminal || std::chrono::steady_clock::now() - started < std::chrono::seconds(1))
            return;
        std::fprintf(stderr, "\rtallimor: %lld pages read (%lld MB of CSV)", static_cast<long long>(pages),
                     static_cast<long long>(bytes >> 20));
        shown = true;
    };
    const tallimor::ImportReport report =
        tallimor::ImportPages(source, fileName, replace, tallimor::HostFileSystem(), progress);
    if (shown)
        std::fprintf(stderr, "\n");
    if (in != STDIN_FILENO)
        ::close(in);
    for (const QString &message : report.messages)
        PrintError(message);
    return report.ok ? 0 : 1;
}

// Qt's own options for a window: QGuiApplication's, QApplication's and the X11 platform's. The
// window system takes them out of the command line for itself, with one dash or two; a value
// comes as the next argument or after "=".
struct QtOption {
    const char *name;
    bool takesValue;
};
constexpr QtOption QtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"geometry", true},
    {"qwindowtitle", true},
    {"title", true},
    {"qwindowicon", true},
    {"icon", true},
    {"reverse", false},
    {"session", true},
    {"style", true},
    {"stylesheet", true},
    {"widgetcount", false},
    {"display", true},
    {"name", true},
    {"visual", true},
    {"nograb", false},
    {"dograb", false},
};

// The command line as the program reads it: Qt's own options are left out, each with its value.
struct CommandLine {
    QStringList arguments;
    bool platformNamed = false;  // -platform or -display
    QString error;
};

CommandLine WithoutQtOptions(const QStringList &arguments)
{
    CommandLine line;
    const qsizetype optionsEnd = arguments.indexOf(QStringLiteral("--"));
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const bool option = i > 0 && (optionsEnd < 0 || i < optionsEnd) && argument.size() > 1 &&
                            argument.startsWith(QLatin1Char('-'));
        const QString body = argument.mid(argument.startsWith(QLatin1StringView("--")) ? 2 : 1);
        const qsizetype equals = body.indexOf(QLatin1Char('='));
        const QString name = body.left(equals);
        const auto qt =
            std::find_if(std::begin(QtOptions), std::end(QtOptions),
                         [&name](const QtOption &known) { return name == QLatin1StringView(known.name); });
        if (!option || qt == std::end(QtOptions)) {
            line.arguments << argument;
            continue;
        }
        if (qt->takesValue && equals < 0 && ++i == arguments.size()) {
            line.error = QStringLiteral("Missing value after '%1'.").arg(argument);
            break;
        }
        line.platformNamed = line.platformNamed || name == QLatin1StringView("platform") ||
                             name == QLatin1StringView("display");
    }
    return line;
}

// Whether a window can be shown at all: a display named, or a platform chosen for Qt.
bool GraphicalSessionNamed(const CommandLine &line)
{
    return line.platformNamed || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// While the window system starts, Qt's messages are held back. A display that cannot be reached
// ends the program with one line and status 1, not with Qt's abort.
QtMessageHandler previousHandler = nullptr;
QStringList heldMessages;

void WhileConnecting(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtFatalMsg) {
        heldMessages << message;
        return;
    }
    PrintError(QStringLiteral("the window needs a graphical session, and the display cannot be reached (%1)")
                   .arg(heldMessages.value(0, message).simplified()));
    std::_Exit(1);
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
    // Help of our own rather than Qt's, whose --help-all would list Qt's options (a QML debugger
    // this program has no use for): --help-all, which users try, is kept out of sight and shows
    // the same help.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays help on commandline options."));
    QCommandLineOption helpAllOption(QStringLiteral("help-all"), QStringLiteral("The same as --help."));
    helpAllOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(helpOption);
    parser.addOption(helpAllOption);
    parser.addVersionOption();
    const QCommandLineOption exportOption(
        QStringLiteral("export"),
        QStringLiteral("Write the pages of <file> to standard output as CSV; no window."),
        QStringLiteral("file"));
    parser.addOption(exportOption);
    const QCommandLineOption importOption(
        QStringLiteral("import"),
        QStringLiteral("Add a page to FILE for each row of the CSV <csv> (\"-\": standard input), all of "
                       "them or, where any row is wrong, none; no window."),
        QStringLiteral("csv"));
    parser.addOption(importOption);
    const QCommandLineOption replaceOption(
        QStringLiteral("replace"), QStringLiteral("With --import: FILE holds the imported pages alone."));
    parser.addOption(replaceOption);
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("The page file to open at once; with --import, the one the pages go to."),
        QStringLiteral("[FILE]"));

    // The whole command line is read before any application object exists, so that a fault in it
    // is one line and status 1, with or without a display. Help, the version and the export
    // need no display: they get a core application, not a window system.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = WithoutQtOptions(arguments);
    if (!line.error.isEmpty() || !parser.parse(line.arguments)) {
        PrintError(line.error.isEmpty() ? parser.errorText() : line.error);
        return 1;
    }
    const bool help = parser.isSet(helpOption) || parser.isSet(helpAllOption);
    const bool importing = parser.isSet(importOption);
    const bool noWindow = parser.isSet(exportOption) || importing || help ||
                          parser.isSet(QStringLiteral("version"));
    if (!help && parser.isSet(replaceOption) && !importing) {
        PrintError(QStringLiteral("--replace goes with --import"));
        return 1;
    }
    if (noWindow) {
        QCoreApplication app(argc, argv);
        if (help)
            parser.showHelp();           // ends here
        parser.process(line.arguments);  // the version ends here
        if (importing) {
            if (parser.isSet(exportOption)) {
                PrintError(QStringLiteral("--import and --export cannot be given together"));
                return 1;
            }
            if (parser.positionalArguments().size() != 1) {
                PrintError(QStringLiteral("--import takes one FILE, the page file the pages go to"));
                return 1;
            }
            // A journal that cannot lie beside the page file lies in the folder Tallimor works in,
            // where the window looks for it too: that folder becomes current, once the names given
            // are taken from the folder the program was started in.
            const QDir started(startFolder);
            const QString csv = parser.value(importOption);
            const QString csvPath = csv == QLatin1String("-") ? csv : started.absoluteFilePath(csv);
            const QString filePath = started.absoluteFilePath(parser.positionalArguments().constFirst());
            static_cast<void>(QDir::setCurrent(PageFolderOfThisProgram()));  // where it exists
            return ImportFromCsv(csvPath, filePath, parser.isSet(replaceOption));
        }
        if (!parser.positionalArguments().isEmpty()) {
            PrintError(QStringLiteral("--export takes its FILE alone; no other FILE can be given"));
            return 1;
        }
        return ExportToStandardOutput(parser.value(exportOption));
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        PrintError(QStringLiteral("give at most one FILE"));
        return 1;
    }
    if (!GraphicalSessionNamed(line)) {
        PrintError(
            QStringLiteral("the window needs a graphical session, and there is none (DISPLAY and "
                           "WAYLAND_DISPLAY are unset); --export reads a page file without one"));
        return 1;
    }

    previousHandler = qInstallMessageHandler(WhileConnecting);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);
    for (const QString &message : std::exchange(heldMessages, {}))
        qWarning("%s", qUtf8Printable(message));
    // Qt's own buttons in the desktop's language; the program's texts stay as they are.
    const tallimor::QtTranslations qtTranslations(QLocale::system());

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
    if (!window.PageEditor().StartUp(PageFolderOfThisProgram(), fileName))
        return 1;
    if (window.PageEditor().Ended() || window.ProgramEnded())
        return 0;
    return app.exec();
}
