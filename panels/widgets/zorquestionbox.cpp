/*
 * Asks the user a question through a modal message box, or through a hook installed in its place.
 * warn and confirm build a Question and pass it through ask, so the hook answers them as well.
 */
#include "zorquestionbox.h"

#include <QWidget>

namespace {

ZorQuestionBox::Hook &installedHook()
{
    // A function-local static: it is created on first use and stays empty until setHook fills it.
    static ZorQuestionBox::Hook hook;
    return hook;
}

} // namespace

QMessageBox::StandardButton ZorQuestionBox::ask(QWidget *parent, const Question &question)
{
    // An empty std::function tests false, so the box is shown only while no hook is set.
    if (const Hook &hook = installedHook())
        return hook(question);
    QMessageBox box(question.icon, question.title, question.text, question.buttons, parent);
    box.setDefaultButton(question.defaultButton);
    // exec returns the value of the standard button clicked, which is cast back to the enum.
    const int answer = box.exec();
    return static_cast<QMessageBox::StandardButton>(answer);
}

void ZorQuestionBox::warn(QWidget *parent, const QString &title, const QString &text)
{
    Question question;
    question.icon = QMessageBox::Warning;
    question.title = title;
    question.text = text;
    question.buttons = QMessageBox::Ok;
    question.defaultButton = QMessageBox::Ok;
    ask(parent, question);
}

bool ZorQuestionBox::confirm(QWidget *parent, const QString &title, const QString &text,
                             QMessageBox::StandardButton yes)
{
    // Ok selects OK and Cancel with Cancel as the default; any other value selects Yes and No with
    // No as the default.
    const bool ok = yes == QMessageBox::Ok;
    Question question;
    question.icon = QMessageBox::Warning;
    question.title = title;
    question.text = text;
    question.buttons = ok ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Yes | QMessageBox::No;
    question.defaultButton = ok ? QMessageBox::Cancel : QMessageBox::No;
    return ask(parent, question) == yes;
}

ZorQuestionBox::Hook ZorQuestionBox::setHook(Hook hook)
{
    // Handing back the replaced hook lets a caller, such as a test, put it back afterwards.
    Hook previous = installedHook();
    installedHook() = std::move(hook);
    return previous;
}
