/*
 * Routes every message box through one function that records its text and, when a test has set an
 * answer, returns that answer once instead of showing a box.
 */
#include "widgets/MessageBox.h"

#include <optional>

namespace {

// Message boxes appear on the user-interface thread only.
std::optional<QMessageBox::StandardButton> g_nextAnswer;
QString g_lastText;

}  // namespace

QMessageBox::StandardButton MessageBox::Show(QWidget* parent, const QString& text,
                                             const QString& caption, QMessageBox::Icon icon,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton)
{
    // Recorded before the answer check, so LastText also covers boxes that were answered without
    // being shown.
    g_lastText = text;
    if (g_nextAnswer) {
        const QMessageBox::StandardButton answer = *g_nextAnswer;
        // Reset so that a set answer serves only one box; the next box runs modally again.
        g_nextAnswer.reset();
        return answer;
    }
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void MessageBox::SetNextAnswer(QMessageBox::StandardButton answer)
{
    g_nextAnswer = answer;
}

QString MessageBox::LastText()
{
    return g_lastText;
}
