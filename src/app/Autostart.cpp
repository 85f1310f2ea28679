/*
 * Keeps one desktop entry in the user's autostart folder that starts a given executable.
 * RegisterAutostart takes the entry's current Exec value from execLine and compares it with
 * quotedProgram's form of the executable. Only when they differ does it create the folder and
 * write the whole entry through QSaveFile, so the old file stays in place unless commit succeeds.
 */
#include "app/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace {

// The Exec value of a desktop entry holding just a program: quoted, with the characters that
// must be escaped inside quotes.
QString quotedProgram(const QString& path)
{
    // Example: /opt/a$b becomes "/opt/a\$b", and a % is doubled after escaping, so 50% gives
    // "50%%".
    QString escaped;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    return u'"' + escaped.replace(QStringLiteral("%"), QStringLiteral("%%")) + u'"';
}

QString execLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(QStringLiteral("Exec=")))
            return line.mid(5);
    }
    return {};
}

}  // namespace

QString AutostartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/OrvoPrintService.desktop");
}

int RegisterAutostart(const QString& executable)
{
    const QString path = AutostartEntryPath();
    const QString exec = quotedProgram(executable);
    // The quoted form always holds its quotes, so a missing or unreadable entry, which gives an
    // empty string, never matches and is written.
    if (execLine(path) == exec)
        return 0;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return 0;
    QTextStream out(&file);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=OrvoPrintService\n"
        << "Name[zh_CN]=鹭岑车务打印服务\n"
        << "Exec=" << exec << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    out.flush();
    return file.commit() ? 1 : 0;
}
