// Draws the agent's own icon (app/desktop/AppIcon) into the icon theme's folders for the package,
// so that the menu shows the picture the window and the tray show:
//   orvo-icon-files <folder>   writes <folder>/<n>x<n>/apps/OrvoPrintService.png for every size
#include <QDir>
#include <QImage>
#include <cstdio>

#include "app/desktop/AppIcon.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvo-icon-files <folder>\n");
        return 2;
    }
    for (const int side : AppIconSizes()) {
        const QString folder =
            QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(side);
        const QString path = folder + QStringLiteral("/OrvoPrintService.png");
        if (!QDir().mkpath(folder) || !AppIconImage(side).save(path, "PNG")) {
            std::fprintf(stderr, "orvo-icon-files: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
