#include "app/desktop/Autostart.h"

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
    QString escaped;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    return u'"' + escaped.replace(QStringLiteral("%"), QStringLiteral("%%")) + u'"';
}

// A string value of a desktop entry: only the backslash needs an escape in a path.
QString stringValue(const QString& text)
{
    QString escaped = text;
    return escaped.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
}

QString entryText(const QString& executable)
{
    QString text;
    QTextStream out(&text);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=OrvoPrintService\n"
        << "Name[zh_CN]=鹭岑车务打印服务\n"
        << "Exec=" << quotedProgram(executable) << "\n"
        << "TryExec=" << stringValue(executable) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    return text;
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

QString AutostartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/OrvoPrintService.desktop");
}

bool UserServiceEnabled()
{
    const QString link =
        QStringLiteral("/systemd/user/default.target.wants/OrvoPrintService.service");
    // exists() follows the link: a link left after the unit file was removed enables nothing.
    return QFileInfo::exists(
               QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + link) ||
           QFileInfo::exists(QStringLiteral("/etc") + link);
}

int RegisterAutostart(const QString& executable)
{
    const QString path = AutostartEntryPath();
    if (UserServiceEnabled()) {
        QFile::remove(path);
        return 0;
    }
    const QString text = entryText(executable);
    if (readText(path) == text)
        return 0;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    file.write(text.toUtf8());
    return file.commit() ? 1 : 0;
}
