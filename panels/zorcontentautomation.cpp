/*
 * Builds the automation panel's toolbar, sends Start and Stop to the module as KM_SCRIPT_CONTROL
 * requests, and turns the module's messages into the state line, the time-stamped log and the
 * enabled state of Start and Stop. On binding it asks for the LogHistory property. processIn
 * passes the answer to restoreLogHistory, which rewrites each stored line through shownHistoryLine
 * before the log shows it. setState keeps m_running, which the stop-key predicate set up in
 * on_actionPlay_triggered reads.
 */
#include "zorcontentautomation.h"
#include "ui_zorcontentautomation.h"

#include "zorstopkey.h"

#include <QLayout>
#include <QRegularExpression>
#include <QTextCursor>
#include <QToolBar>

namespace {

// Removes only trailing whitespace, so a traceback keeps its indentation but loses the newline
// that ends it: "  File x\n" becomes "  File x". An all-blank text becomes empty, and appendToLog
// then drops it.
QString trimmedEnd(QString text)
{
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

} // namespace

// The panels' own pictures live in this library's resources.
static void initPanelResources()
{
    Q_INIT_RESOURCE(zorpanels);
}

ZorContentAutomation::ZorContentAutomation(QWidget *parent)
    : ZorPanel(parent)
    , ui(new Ui::ZorContentAutomationClass)
    , m_toolBar(new QToolBar(this))
{
    initPanelResources();
    // setupUi also connects the on_action..._triggered slots to the form's actions by their object
    // names (QMetaObject::connectSlotsByName), so the toolbar buttons need no connect of their
    // own.
    ui->setupUi(this);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->addAction(ui->actionPlay);
    m_toolBar->addAction(ui->actionStop);
    // Index 0 places the toolbar above everything the form put in its vertical layout.
    ui->verticalLayout->insertWidget(0, m_toolBar);

    // The keys work while the focus is anywhere in the panel, also when the
    // action itself is disabled.
    addShortcut(QKeySequence(QStringLiteral("F5")), SLOT(on_actionPlay_triggered()));
    addShortcut(QKeySequence(QStringLiteral("Esc")), SLOT(on_actionStop_triggered()));

    ui->actionPlay->setChecked(true);
    ui->actionPlay->setChecked(false);
    ui->actionStop->setChecked(true);
}

ZorContentAutomation::~ZorContentAutomation()
{
    savePanelState();
    delete ui;
}

bool ZorContentAutomation::setupZorPanel(const QPersistentModelIndex &index,
                                         ZorAbstractDomModel *model)
{
    const bool bound = ZorPanel::setupZorPanel(index, model);
    // The request goes out after the base has bound the panel; the answer comes back through
    // processIn as a KM_GETPROPERTY message.
    sendGuiMsg(ZorMessage(KM_GETPROPERTY, KS_REQUEST, QStringLiteral("LogHistory")));
    return bound;
}

void ZorContentAutomation::on_actionPlay_triggered()
{
    // Esc stops it wherever the focus is (the window's stop stops every
    // script, this one among them).
    ZorStopKey::watch(this, [this] { return m_running; }, [this] { on_actionStop_triggered(); },
                      ZorStopKey::WithinWindowStop);
    // "1" asks the module to start; no button changes here, and the panel waits for the KM_STATUS
    // that setState handles.
    sendGuiMsg(ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, QStringLiteral("1")));
}

void ZorContentAutomation::on_actionStop_triggered()
{
    sendGuiMsg(ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, QStringLiteral("0")));
}

void ZorContentAutomation::processIn(const ZorMessage &msg)
{
    const int type = msg.msgType();
    // Property answers are taken in any message state and split at the first "=":
    // "LogHistory=a\nb" gives the history "a\nb", and a bare "LogHistory" restores an empty
    // history.
    if (type == KM_GETPROPERTY) {
        const QString data = msg.data().toString();
        const int eq = data.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? data : data.left(eq);
        if (name == QLatin1String("LogHistory"))
            restoreLogHistory(eq < 0 ? QString() : data.mid(eq + 1));
        return;
    }
    // Every other message counts only as an info or an answer; requests and other states are
    // ignored.
    if (msg.msgState() != KS_INFO && msg.msgState() != KS_ANSWER)
        return;
    switch (type) {
    case KM_STATUS:
        setState(msg.data().toInt());
        break;
    case KM_INFOTEXT:
        ui->lineEditState->setText(msg.data().toString());
        appendToLog(msg.data().toString());
        break;
    case KM_SCRIPT_MSG: {
        // "<line>,StdOut:<text>": only the script's standard output is shown.
        const QString data = msg.data().toString();
        // Example: "12,StdOut:done" has its comma at index 2, so output is "StdOut:done" and the
        // log gets "done". Data without a comma is dropped.
        const int comma = data.indexOf(QLatin1Char(','));
        if (comma < 0)
            break;
        const QString output = data.mid(comma + 1);
        // Standard output comes line by line; standard error is the
        // traceback of a script that raised, shown as one block.
        QString text;
        if (output.startsWith(QLatin1String("StdOut:")))
            text = output.mid(output.indexOf(QLatin1Char(':')) + 1);
        else if (output.startsWith(QLatin1String("StdErr:")))
            text = trimmedEnd(output.mid(output.indexOf(QLatin1Char(':')) + 1));
        // Output with neither prefix leaves text empty, and appendToLog ignores it.
        appendToLog(text);
        break;
    }
    default:
        break;
    }
}

QString ZorContentAutomation::shownHistoryLine(const QString &line)
{
    // Group 1 is the time stamp with its trailing space, so "<stamp> 7,StdErr:boom" becomes
    // "<stamp> boom". Being a static local, the expression is compiled once.
    static const QRegularExpression output(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} )\\d+,Std(?:Out|Err):"));
    const QRegularExpressionMatch match = output.match(line);
    if (!match.hasMatch())
        return line;
    return match.captured(1) + line.mid(match.capturedEnd());
}

void ZorContentAutomation::appendToLog(const QString &text)
{
    if (text.isEmpty())
        return;
    appendLogText(ui->plainTextEditStatus, text, true);
}

void ZorContentAutomation::restoreLogHistory(const QString &history)
{
    QPlainTextEdit *log = ui->plainTextEditStatus;
    QStringList lines = history.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = shownHistoryLine(line);
    // setPlainText replaces the whole log, so live lines appended before this answer arrived are
    // replaced by the history.
    log->setPlainText(cutLogLines(lines.join(QLatin1Char('\n'))));
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    scrollToEndLater(log);
}

void ZorContentAutomation::setState(int status)
{
    // When the base's noteStatus refuses the status, the stylesheet and both actions stay as they
    // were.
    if (!noteStatus(status))
        return;
    ui->lineEditState->setStyleSheet(statusStyleSheet(status));
    // Example: 1500 counts as running, so Play is checked and disabled and Stop is enabled; 0 or
    // 10000 give the reverse.
    const bool running = status >= 1 && status <= 9999;
    // This is the flag the stop-key predicate set up in on_actionPlay_triggered reads.
    m_running = running;
    ui->actionPlay->setChecked(running);
    ui->actionPlay->setEnabled(!running);
    ui->actionStop->setChecked(!running);
    ui->actionStop->setEnabled(running);
}
