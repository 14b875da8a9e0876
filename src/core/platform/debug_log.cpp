#include "debug_log.h"

#include "private_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
#ifdef Q_OS_WIN
// In the MinGW build a thread that matched a QRegularExpression frees its PCRE2 JIT stack
// when it ends, and that crashed the process (worker threads log, and pool threads end
// when idle). The expressions here are small: the interpreter does. Set before any is made.
[[maybe_unused]] const bool g_regexJitOff = [] {
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", "0");
    return true;
}();
#endif

std::function<void(const QString &)> &sink()
{
    static std::function<void(const QString &)> s;
    return s;
}

struct LogFile
{
    std::mutex mutex; // debugLog runs on worker threads too
    QFile file;
    QString path;
    qint64 maxBytes = 0;
};

LogFile &logFile()
{
    static LogFile f;
    return f;
}

QtMessageHandler &previousQtHandler()
{
    static QtMessageHandler h = nullptr;
    return h;
}

// A library's message may quote a request or an answer: mask what would let a
// reader of the log act as the user.
QString masked(QString line)
{
    // Group 1 keeps the name, separator and opening quote, so code=abc&x=1 becomes
    // code=<hidden>&x=1 and the line stays readable.
    static const QRegularExpression keyed(
        QLatin1String(R"re(\b((?:access_token|refresh_token|id_token|client_secret|code_verifier|code)"?\s*[=:]\s*"?)[^\s"&,;}]+)re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QLatin1String(R"re((Bearer\s+)\S+)re"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression googleToken(QLatin1String(R"re(\bya29\.[\w.-]+|\b1//[\w.-]+)re"));
    line.replace(keyed, QStringLiteral("\\1<hidden>"));
    line.replace(bearer, QStringLiteral("\\1<hidden>"));
    line.replace(googleToken, QStringLiteral("<hidden>"));
    return line;
}

// Caller holds the mutex.
void appendLocked(LogFile &f, const QByteArray &bytes)
{
    if (f.path.isEmpty())
        return;
    if (f.file.isOpen() && f.file.size() > 0 && f.file.size() + bytes.size() > f.maxBytes) {
        f.file.close();
        QFile::remove(f.path + QStringLiteral(".1"));
        QFile::rename(f.path, f.path + QStringLiteral(".1"));
    }
    if (!f.file.isOpen()) {
        f.file.setFileName(f.path);
        // The log names notes and folders: the user's alone, like the notes. A rotated
        // file keeps its mode (a rename), and so does a file already stricter.
#ifdef Q_OS_WIN
        const bool opened = f.file.open(QIODevice::WriteOnly | QIODevice::Append);
#else
        const bool opened = f.file.open(QIODevice::WriteOnly | QIODevice::Append,
                                        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
        if (!opened)
            return; // nowhere to say so but standard error, which has the line anyway
        keepFilePrivate(f.path); // one made before this rule
    }
    f.file.write(bytes);
    f.file.flush(); // a crash right after still leaves the line
}

void appendToFile(const QString &line)
{
    LogFile &f = logFile();
    const std::lock_guard lock(f.mutex);
    if (f.path.isEmpty())
        return;
    const QString stamp = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    appendLocked(f, (stamp + QLatin1Char(' ') + line + QLatin1Char('\n')).toUtf8());
}

QString oneLine(QString line)
{
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return masked(line);
}

std::atomic<bool> &chatterLogged()
{
    static std::atomic<bool> on = false;
    return on;
}

// Below warning, Qt's libraries only chat: the media back end alone probes every
// hardware decoder at each start. The app's own lines come through debugLog.
bool isChatter(QtMsgType type, const QMessageLogContext &context)
{
    if (type == QtDebugMsg)
        return true;
    return type == QtInfoMsg && context.category && qstrncmp(context.category, "qt.", 3) == 0;
}

void qtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    static const char *const names[] = {"debug", "warning", "critical", "fatal", "info"};
    const int index = int(type);
    const QString kind = QLatin1String(index >= 0 && index < 5 ? names[index] : "message");
    if (chatterLogged() || !isChatter(type, context))
        appendToFile(oneLine(QStringLiteral("Qt %1: %2").arg(kind, message)));
    if (QtMessageHandler previous = previousQtHandler())
        previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}
} // namespace

void debugLog(const QString &line)
{
    if (sink()) {
        sink()(line);
        return;
    }
    const QString text = oneLine(line);
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    appendToFile(text);
}

void setDebugLogSink(std::function<void(const QString &)> s)
{
    sink() = std::move(s);
}

void enableLogFile(const QString &directory, qint64 maxBytes)
{
    LogFile &f = logFile();
    const std::lock_guard lock(f.mutex);
    f.file.close();
    f.maxBytes = maxBytes;
    if (directory.isEmpty()) {
        f.path.clear();
        return;
    }
    makePrivateFolder(directory);
    f.path = QDir(directory).filePath(QStringLiteral("nuvra.log"));
}

void installQtMessageLogging()
{
    chatterLogged() = qEnvironmentVariableIntValue("NUVRA_DEBUG_LOG") > 0;
    QtMessageHandler previous = qInstallMessageHandler(qtMessage);
    if (previous != qtMessage)
        previousQtHandler() = previous;
}
