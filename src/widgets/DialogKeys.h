// Enter and Esc do nothing in the agent's windows: they neither press a button nor close a dialog,
// so a stray key never ends registration or hides the task list.
#pragma once

class QWidget;

// Consumes every Enter, Return and Esc key event addressed to window or one of its children.
void IgnoreEnterAndEsc(QWidget& window);
