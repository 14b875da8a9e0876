#pragma once

#include <QString>
#include <QStringList>

// What the command line asks of this launch. It is read before the application object
// exists, so `--help` and `--version` work in a terminal without a display.
struct LaunchOptions
{
    enum class Action { Run, ShowHelp, ShowVersion, Fail };
    Action action = Action::Run;
    // Absolute and created; empty means the per-user default folder.
    QString dataFolder;
    // For Fail: what was wrong, in a sentence for the user.
    QString error;
};

// `arguments` as main() gets them, the program first. Qt's own window-system options
// (-platform, -style, …) are let through for QGuiApplication to take.
LaunchOptions parseLaunchOptions(const QStringList &arguments);

QString launchHelpText();
QString launchVersionText();

// The process's arguments, decoded as Qt would decode them, before the application exists.
QStringList rawArguments(int argc, char *argv[]);

// Prints a text for the user: standard output (standard error for an error) in a terminal;
// a message box on Windows when started without a console.
void showLaunchText(const QString &text, bool isError);
