#include "widgets/ModalDialog.h"

#include <QDialog>
#include <deque>

namespace {

// Only the user-interface thread runs dialogs, so the queue needs no lock.
std::deque<ModalDialog::Answer>& answers()
{
    static std::deque<ModalDialog::Answer> queue;
    return queue;
}

}  // namespace

int ModalDialog::Run(QDialog& dialog)
{
    if (answers().empty())
        return dialog.exec();
    const Answer answer = std::move(answers().front());
    answers().pop_front();
    return answer(dialog);
}

void ModalDialog::SetNextAnswer(Answer answer)
{
    answers().push_back(std::move(answer));
}

void ModalDialog::ClearAnswers()
{
    answers().clear();
}
