// Qt's own texts in Chinese, offscreen: the buttons of the agent's questions and a line edit's menu
// once the catalogue the desktop agent installs is in; and the locales that ask for Chinese
// messages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <cstdlib>

#include "app/core/QtTranslations.h"
#include "widgets/MessageBox.h"

namespace {

QStringList actionTexts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        if (!action->isSeparator())
            texts << action->text().section(QLatin1Char('\t'), 0, 0);  // without the shortcut
    }
    return texts;
}

TEST(QtTranslations, QuestionsAndMenusAreChinese)
{
    ASSERT_TRUE(InstallQtChinese(*qApp)) << "qt6-translations-l10n is not installed";

    // The exit question as the tray's 退出 asks it, shown for real; its buttons are read while
    // it waits, then it is answered with No.
    QStringList buttons;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(MessageBox::Show(nullptr, QStringLiteral("是否真的要退出?"),
                               QStringLiteral("鹭岑车务打印服务"), QMessageBox::Warning,
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
              QMessageBox::No);
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"否(&N)", "是(&Y)"}));

    QMessageBox notice(QMessageBox::Information, {}, {}, QMessageBox::Ok);
    EXPECT_EQ(notice.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));

    // The display name's right-button menu.
    QLineEdit edit;
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    const QStringList texts = actionTexts(*menu);
    for (const char* wanted : {"撤消(&U)", "剪切(&T)", "复制(&C)", "粘贴(&P)", "全选"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(wanted)))
            << wanted << " in " << texts.join(' ').toStdString();
}

TEST(QtTranslations, ChineseMessagesFollowPosixLocaleOrder)
{
    const struct {
        const char* all;
        const char* messages;
        const char* lang;
        bool chinese;
    } cases[] = {
        {nullptr, nullptr, "zh_CN.GBK", true},    {nullptr, nullptr, "zh_TW.UTF-8", true},
        {nullptr, nullptr, "en_US.UTF-8", false}, {nullptr, nullptr, nullptr, false},
        {nullptr, "C", "zh_CN.UTF-8", false},  // LC_MESSAGES before LANG
        {"zh_CN.UTF-8", "C", "C", true},       // LC_ALL before both
        {"", "zh_CN.UTF-8", "C", true},        // an empty value counts as unset
    };
    for (const auto& c : cases) {
        const auto set = [](const char* name, const char* value) {
            value ? setenv(name, value, 1) : unsetenv(name);
        };
        set("LC_ALL", c.all);
        set("LC_MESSAGES", c.messages);
        set("LANG", c.lang);
        EXPECT_EQ(ChineseMessagesWanted(), c.chinese)
            << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

}  // namespace
