// The languages the agent speaks besides its own Chinese texts: Qt's standard texts (the buttons of
// a question, a line edit's menu, a socket's error) from Qt's Chinese catalogue, and the language
// a command line's user asked for.
#pragma once

class QCoreApplication;

// Installs Qt's Chinese catalogue (qtbase_zh_CN.qm of Debian's qt6-translations-l10n) into app.
// false when it is not installed: Qt's own texts are then English.
bool InstallQtChinese(QCoreApplication& app);

// Whether the user's locale asks for Chinese messages: the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty, as POSIX orders them, starts with "zh".
bool ChineseMessagesWanted();
