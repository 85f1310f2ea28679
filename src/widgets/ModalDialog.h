// Every modal dialog of the agent runs through here, so that tests can answer a dialog (fill it,
// press its buttons through its own operations) instead of blocking in its event loop.
#pragma once

#include <functional>

class QDialog;

class ModalDialog {
public:
    // Receives the dialog, ready as exec() would show it, and returns its result.
    using Answer = std::function<int(QDialog&)>;

    // Runs dialog modally and returns its result (QDialog::Accepted or Rejected), or hands it to
    // the answer a test has set.
    static int Run(QDialog& dialog);
    // The next Run calls are answered by answer, in turn, instead of running their dialog.
    static void SetNextAnswer(Answer answer);
    static void ClearAnswers();
};
