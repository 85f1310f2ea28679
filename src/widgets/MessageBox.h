// The agent's message boxes. Tests answer them through SetNextAnswer instead of a user.
#pragma once

#include <QMessageBox>
#include <QString>

class MessageBox {
public:
    // A modal box with the given buttons; returns the button pressed.
    static QMessageBox::StandardButton Show(QWidget* parent, const QString& text,
                                            const QString& caption, QMessageBox::Icon icon,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton);
    // The next box is not shown: it returns answer at once.
    static void SetNextAnswer(QMessageBox::StandardButton answer);
    // The text of the last box shown or answered; for tests.
    static QString LastText();
};
