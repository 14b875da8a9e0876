/*
 * Turns the arguments of the process into a LaunchOptions and delivers the texts that can end a
 * launch early. rawArguments() decodes what the system passed, parseLaunchOptions() sorts it into
 * run, help, version or failure, and showLaunchText() finds a place where the user can read the
 * result. None of them needs an application object. Parsing has one effect on the disk: the folder
 * given with --data-folder is made, so a folder handed back can be used straight away.
 */
#include "command_line.h"

#include "nuvra_version.h"
#include "platform/private_folder.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>
#endif

namespace {

const QString kDataFolder = QStringLiteral("data-folder");

// Window-system options QGuiApplication reads itself: with a value, then without.
const char *const kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                       "qwindowgeometry", "qwindowicon", "qwindowtitle", "style",
                                       "stylesheet", "session", "display", "name", "title", "geometry",
                                       "qmljsdebugger"};
// A name has to stand in the right table: an option with a value takes the next argument whatever
// it is, so with "sync" in the table above, `-sync --help` would lose the --help.
const char *const kQtFlagOptions[] = {"reverse", "nograb", "dograb", "sync"};

} // namespace

QString launchVersionText()
{
    return QStringLiteral("Nuvra Notes " NUVRA_VERSION "\n");
}

QString launchHelpText()
{
    // The parser knows nothing of this text: an option added to parseLaunchOptions() must be
    // written in here too.
    return QStringLiteral(
        "Usage: NuvraNotes [options]\n"
        "Nuvra Notes keeps rich-text notes on this computer.\n"
        "\n"
        "Options:\n"
        "  -h, --help                Show these options and exit.\n"
        "  -v, --version             Show the version and exit.\n"
        "  --data-folder <folder>    Keep the notes, settings, window place, log and lock\n"
        "                            in <folder> instead of the per-user folder (made if\n"
        "                            missing). For a portable copy, or to try things out\n"
        "                            without touching your notes.\n");
}

// The order of the checks decides which request wins: a parse error first, then help, then
// version. `--help --data-folder x` therefore shows the help and makes no folder.
LaunchOptions parseLaunchOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    // "-platform x" as Qt writes it: one dash, a whole word.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption dataFolder(kDataFolder, QString(), QStringLiteral("folder"));
    parser.addOptions({help, version, dataFolder});
    // Declared only so that the parser accepts them; their values are not read here. Undeclared,
    // `-platform offscreen` would end the launch as an unknown option.
    for (const char *name : kQtValueOptions)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    for (const char *name : kQtFlagOptions)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));

    LaunchOptions options;
    // Fills in the shared result and returns a copy. dataFolder is still empty at each call, as it
    // is set last.
    const auto fail = [&](const QString &error) {
        options.action = LaunchOptions::Action::Fail;
        options.error = error;
        return options;
    };
    // The first entry counts as the program's name, so an empty list, which rawArguments() returns
    // if Windows cannot split the command line, gets one and parses as a plain run.
    if (!parser.parse(arguments.isEmpty() ? QStringList{QStringLiteral("NuvraNotes")} : arguments))
        return fail(parser.errorText());
    if (parser.isSet(help)) {
        options.action = LaunchOptions::Action::ShowHelp;
        return options;
    }
    if (parser.isSet(version)) {
        options.action = LaunchOptions::Action::ShowVersion;
        return options;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
    // value() would quietly take the last of several folders.
    if (parser.values(dataFolder).size() > 1)
        return fail(QStringLiteral("--data-folder is given more than once."));
    if (parser.isSet(dataFolder)) {
        const QString given = parser.value(dataFolder);
        // `--data-folder=` gives an empty value, which the next step would turn into the current
        // folder.
        if (given.trimmed().isEmpty())
            return fail(QStringLiteral("--data-folder needs a folder."));
        // Fixed against the folder the launch started in: from /srv/a, `../notes/` becomes
        // /srv/notes, without a trailing slash.
        const QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(given));
        const QFileInfo info(folder);
        if (info.exists() && !info.isDir())
            return fail(QStringLiteral("Cannot keep the notes in %1: it is a file, not a folder.")
                            .arg(QDir::toNativeSeparators(folder)));
        // A folder made here is the user's alone; one that exists keeps the mode they gave it.
        if (!makePrivateFolder(folder))
            return fail(QStringLiteral("Cannot make the folder %1.").arg(QDir::toNativeSeparators(folder)));
        options.dataFolder = folder;
    }
    return options;
}

QStringList rawArguments(int argc, char *argv[])
{
    QStringList arguments;
#ifdef Q_OS_WIN
    // argv is in the ANSI code page there; the wide command line keeps every character.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    int count = 0;
    // The strings lie in one block that LocalFree() releases, so each is copied into a QString
    // first.
    if (wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
    }
#else
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
#endif
    return arguments;
}

#ifdef Q_OS_WIN
namespace {

// A console handle takes the text as UTF-16, whatever the console's code page.
bool writeToConsole(HANDLE handle, const QString &text)
{
    DWORD written = 0;
    // Both counts are in UTF-16 units; a short write counts as failure.
    return WriteConsoleW(handle, text.utf16(), DWORD(text.size()), &written, nullptr) && written == DWORD(text.size());
}

// A pipe or file handed down by the starting program, or its console.
bool writeToHandle(HANDLE handle, const QString &text)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR: {
        // Not every character device is a console: GetConsoleMode() fails for the others, and the
        // caller tries its next way.
        DWORD mode = 0;
        return GetConsoleMode(handle, &mode) && writeToConsole(handle, text);
    }
    case FILE_TYPE_DISK:
    case FILE_TYPE_PIPE: {
        // The length is taken from the encoded bytes, which can outnumber the characters of the
        // text.
        const QByteArray bytes = text.toLocal8Bit();
        DWORD written = 0;
        return WriteFile(handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr)
               && written == DWORD(bytes.size());
    }
    default:
        return false;
    }
}

} // namespace
#endif

void showLaunchText(const QString &text, bool isError)
{
#ifdef Q_OS_WIN
    // A GUI program has no console of its own. Its output goes where the starting
    // program sent it (a pipe, a file), else to the console it was started from; only
    // without either does the text need a window.
    if (writeToHandle(GetStdHandle(isError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), text))
        return;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Opened by name because the standard handles need not refer to a console attached this
        // late. Errors and plain output both go here.
        const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
        const bool written = console != INVALID_HANDLE_VALUE && writeToConsole(console, text);
        if (console != INVALID_HANDLE_VALUE)
            CloseHandle(console);
        // Detached on success and failure alike, after the handle is closed.
        FreeConsole();
        if (written)
            return;
    }
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t *>(text.utf16()), L"Nuvra Notes",
                MB_OK | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
#else
    std::FILE *out = isError ? stderr : stdout;
    std::fputs(text.toLocal8Bit().constData(), out);
    // Flushed here, so the text does not depend on how the process ends.
    std::fflush(out);
#endif
}
