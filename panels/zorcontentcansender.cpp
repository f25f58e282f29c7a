/*
 * Implements the send-sequence panel, which talks to its module only through request messages
 * (send wraps each one as KS_REQUEST) and reacts to the answers and reports in processIn.
 * setupZorPanel fills the selector with numbered items and asks for every name. Choosing an item
 * stores back an edited text and then asks for the new one, and an answer is matched by property
 * name against m_currentSequence. The toggled signal of Play switches the whole locked or unlocked
 * layout, and KM_STATUS reports set Play's checked state. m_modified and m_typedNames keep the
 * user's input from being overwritten by answers that come late.
 */
#include "zorcontentcansender.h"

#include "programlabelvalidator.h"
#include "zorpanelicons.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolBar>

namespace {

// Property names get the sequence index appended: NameProperty + "3" names the fourth item, which
// the box shows as "04: ...".
const QString NameProperty = QStringLiteral("SendSeqName");
const QString TextProperty = QStringLiteral("SendSequence");

} // namespace

ZorContentCanSender::ZorContentCanSender(QWidget *parent)
    : ZorPanel(parent)
{
    // Runs before buildForm, which passes the ZorPanelIcons values to the actions' icons.
    ZorPanelIcons::init();
    buildForm();

    // While Play is checked the player runs: selector and editor are locked.
    // The focus stays in the panel (on the panel itself), so that Esc stops.
    setFocusPolicy(Qt::ClickFocus);
    connect(m_actionPlay, &QAction::toggled, this, [this](bool on) {
        if (on && isAncestorOf(QApplication::focusWidget()))
            setFocus(Qt::OtherFocusReason);
    });
    // Play disables itself while checked and is enabled again only when it unchecks, for example
    // from a KM_STATUS report that is not playing. The four player actions follow the opposite
    // state.
    connect(m_actionPlay, &QAction::toggled, m_actionPlay, &QAction::setDisabled);
    connect(m_actionPlay, &QAction::toggled, m_comboBoxSeq, &QWidget::setDisabled);
    connect(m_actionPlay, &QAction::toggled, m_plainTextEditSeq, &QWidget::setDisabled);
    for (QAction *a : {m_actionStop, m_actionPause, m_actionSkip, m_actionBack})
        connect(m_actionPlay, &QAction::toggled, a, &QAction::setEnabled);

    // Start in the stopped state.
    m_actionPlay->setChecked(true);
    // Checking and then unchecking makes toggled(false) run through every connection above, so
    // each widget starts in its stopped state. A setChecked(false) on an action that is already
    // unchecked would emit nothing.
    m_actionPlay->setChecked(false);
    m_actionStop->setChecked(true);

    // F5 goes through playShortcut, which tests whether Play is enabled. Esc calls Stop's slot
    // directly, so it sends a stop request even while Stop is disabled.
    addShortcut(QKeySequence(Qt::Key_F5), SLOT(playShortcut()));
    addShortcut(QKeySequence(Qt::Key_Escape), SLOT(on_actionStop_triggered()));
    m_modified = false;
    m_currentSequence = 0;
    m_comboBoxSeq->setValidator(new ProgramLabelValidator(m_comboBoxSeq));
    // textEdited comes of the user's keys only.
    connect(m_comboBoxSeq->lineEdit(), &QLineEdit::textEdited, this,
            [this] { m_typedNames.insert(m_comboBoxSeq->currentIndex()); });

    // Matches each on_<objectName>_<signal> slot to the children named in buildForm, so it must
    // run after buildForm has set those object names.
    QMetaObject::connectSlotsByName(this);
}

ZorContentCanSender::~ZorContentCanSender()
{
    savePanelState();
}

void ZorContentCanSender::buildForm()
{
    setWindowTitle(QStringLiteral("ZorContentCanSender"));
    resize(400, 300);
    // Each action is parented to the panel. Its objectName is what connectSlotsByName matches
    // against the slot names.
    auto action = [this](const char *name, const QString &text, const QString &tip,
                         const QString &icon, bool checkable) {
        auto *a = new QAction(QIcon(icon), text, this);
        a->setObjectName(QLatin1String(name));
        a->setToolTip(tip);
        a->setCheckable(checkable);
        return a;
    };
    m_actionPlay = action("actionPlay", tr("Play"), tr("Start CAN Sender (F5)"),
                          ZorPanelIcons::Play, true);
    m_actionStop = action("actionStop", tr("Stop"), tr("Stop CAN Sender (Esc)"),
                          ZorPanelIcons::Stop, true);
    m_actionStop->setEnabled(false);
    m_actionPause = action("actionPause", tr("Pause"), tr("Pause CAN Sender"),
                           ZorPanelIcons::Pause, true);
    m_actionPause->setEnabled(false);
    m_actionSkip = action("actionSkip", tr("Skip"), tr("Skip to next line"),
                          ZorPanelIcons::FastFwd, false);
    m_actionBack = action("actionBack", tr("Back"), tr("Back one line"), ZorPanelIcons::FastRev,
                          false);

    m_gridLayout = new QGridLayout(this);
    m_gridLayout->setObjectName(QStringLiteral("gridLayout"));
    m_gridLayout->setSpacing(6);
    m_gridLayout->setContentsMargins(11, 11, 11, 11);

    m_frameToolbarContainer = new QFrame(this);
    m_frameToolbarContainer->setObjectName(QStringLiteral("frameToolbarContainer"));
    auto *toolbarLayout = new QHBoxLayout(m_frameToolbarContainer);
    toolbarLayout->setContentsMargins(0, 0, 0, 0);
    m_toolBar = new QToolBar(m_frameToolbarContainer);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->setIconSize(QSize(32, 32));
    for (QAction *a : {m_actionPlay, m_actionStop, m_actionPause, m_actionBack, m_actionSkip})
        m_toolBar->addAction(a);
    toolbarLayout->addWidget(m_toolBar);
    m_gridLayout->addWidget(m_frameToolbarContainer, 0, 0);

    m_comboBoxSeq = new QComboBox(this);
    m_comboBoxSeq->setObjectName(QStringLiteral("comboBoxSeq"));
    m_comboBoxSeq->setEditable(true);
    // The cap equals the number of items that setupZorPanel adds. With InsertAtCurrent, entering
    // text replaces the current item instead of adding one, so the count stays at SequenceCount.
    m_comboBoxSeq->setMaxCount(SequenceCount);
    m_comboBoxSeq->setInsertPolicy(QComboBox::InsertAtCurrent);
    m_gridLayout->addWidget(m_comboBoxSeq, 1, 0);

    m_plainTextEditSeq = new QPlainTextEdit(this);
    m_plainTextEditSeq->setObjectName(QStringLiteral("plainTextEditSeq"));
    QFont font(QStringLiteral("Lucida Console"), 10);
    font.setStyleHint(QFont::TypeWriter);
    m_plainTextEditSeq->setFont(font);
    // With no wrapping, each text block is one line of the sequence, which is the unit that
    // highlightLine counts.
    m_plainTextEditSeq->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_gridLayout->addWidget(m_plainTextEditSeq, 2, 0);
    m_gridLayout->setRowStretch(2, 1);

    setTabOrder(m_comboBoxSeq, m_plainTextEditSeq);
}

QString ZorContentCanSender::itemPrefix(int index)
{
    // Zero-padded to two digits and counted from one: index 4 gives "05: " and index 9 gives "10:
    // ".
    return QStringLiteral("%1: ").arg(index + 1, 2, 10, QLatin1Char('0'));
}

void ZorContentCanSender::send(int type, const QVariant &data)
{
    sendGuiMsg(ZorMessage(type, KS_REQUEST, data));
}

// --- binding and storing

bool ZorContentCanSender::setupZorPanel(const QPersistentModelIndex &index,
                                        ZorAbstractDomModel *model)
{
    const bool bound = ZorPanel::setupZorPanel(index, model);
    {
        // Filling the box must not commit or ask for texts item by item.
        const QSignalBlocker blocker(m_comboBoxSeq);
        m_comboBoxSeq->clear();
        for (int i = 0; i < SequenceCount; ++i) {
            m_comboBoxSeq->addItem(QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')));
            send(KM_GETPROPERTY, NameProperty + QString::number(i));
        }
        m_comboBoxSeq->setCurrentIndex(0);
    }
    // Called by hand because the blocker swallowed the index change. It stores any pending edit
    // under the previous m_currentSequence and then asks for the text of sequence 0.
    on_comboBoxSeq_currentIndexChanged(0);
    return bound;
}

QString ZorContentCanSender::commitPanelSettings()
{
    // currentIndex can be -1 on an empty box, and then nothing is stored. For sequence 2 the
    // message reads "SendSequence2=" followed by the whole editor text.
    if (m_modified && m_currentSequence >= 0) {
        send(KM_SETPROPERTY, TextProperty + QString::number(m_currentSequence) + QLatin1Char('=')
                                 + m_plainTextEditSeq->toPlainText());
        m_modified = false;
    }
    // Runs on every call, even when no text was stored, because the typed names were already sent
    // keystroke by keystroke.
    m_typedNames.clear();
    return QString();
}

// --- user actions

void ZorContentCanSender::on_actionPlay_triggered()
{
    // A false return stops the play before anything is stored or sent.
    if (!takeOpenEntries(tr("Play")))
        return;
    // The text is stored before the open and play requests, so the module plays what the editor
    // shows.
    commitPanelSettings();
    send(KM_COMM_OPEN, QString());
    send(KM_PLAYERCMD_PLAY, m_comboBoxSeq->currentIndex());
}

void ZorContentCanSender::playShortcut()
{
    if (m_actionPlay->isEnabled())
        m_actionPlay->trigger();
}

void ZorContentCanSender::on_actionStop_triggered()
{
    send(KM_PLAYERCMD_STOP, QString());
}

void ZorContentCanSender::on_actionPause_triggered()
{
    // Reads the checked state after the click has toggled it: 1 asks for a pause and 0 asks to
    // resume.
    send(KM_PLAYERCMD_PAUSE, m_actionPause->isChecked() ? 1 : 0);
}

void ZorContentCanSender::on_actionSkip_triggered()
{
    send(KM_PLAYERCMD_SKIP, QString());
}

void ZorContentCanSender::on_actionBack_triggered()
{
    send(KM_PLAYERCMD_BACK, QString());
}

void ZorContentCanSender::on_comboBoxSeq_currentIndexChanged(int index)
{
    // -1 comes from clearing the box.
    if (index < 0)
        return;
    // Commits before m_currentSequence moves, so the edited text is stored under the sequence it
    // was typed for.
    commitPanelSettings();
    m_currentSequence = index;
    send(KM_GETPROPERTY, TextProperty + QString::number(index));
}

void ZorContentCanSender::on_comboBoxSeq_editTextChanged(const QString &text)
{
    const int current = m_comboBoxSeq->currentIndex();
    // A text equal to the item's own text is no user change, as when an item is switched or
    // renamed from an answer.
    if (current < 0 || text == m_comboBoxSeq->itemText(current))
        return;
    // Renaming the item rewrites the line edit; the cursor stays where the
    // user types.
    QLineEdit *edit = m_comboBoxSeq->lineEdit();
    const int cursor = edit ? edit->cursorPosition() : 0;
    m_comboBoxSeq->setItemText(current, text);
    if (edit && edit->text() == text)
        edit->setCursorPosition(cursor);
    // The leading ProgramLabelValidator::PrefixLength characters are not sent, so the number shown
    // in front of the name is not stored as part of it. Each keystroke sends a property message.
    send(KM_SETPROPERTY, NameProperty + QString::number(current) + QLatin1Char('=')
                             + text.mid(ProgramLabelValidator::PrefixLength));
}

void ZorContentCanSender::on_plainTextEditSeq_textChanged()
{
    // Also runs when processIn calls setPlainText, which is why processIn resets m_modified after
    // it.
    m_currentSequence = m_comboBoxSeq->currentIndex();
    m_modified = true;
}

// --- module reports

void ZorContentCanSender::highlightLine(int line)
{
    QTextCursor cursor(m_plainTextEditSeq->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::MoveAnchor, line);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    m_plainTextEditSeq->setTextCursor(cursor);
}

void ZorContentCanSender::processIn(const ZorMessage &msg)
{
    const int type = msg.msgType();
    const int state = msg.msgState();
    if (state == KS_INFO || state == KS_ANSWER) {
        if (type == KM_STATUS) {
            const int status = msg.data().toInt();
            // Status 2 or 3 counts as playing, and 3 also checks Pause.
            const bool playing = status == 2 || status == 3;
            // Checking Play here runs the toggled wiring, which locks or unlocks the selector, the
            // editor and the player actions without sending anything.
            m_actionPlay->setChecked(playing);
            m_actionStop->setChecked(!playing);
            m_actionPause->setChecked(status == 3);
        } else if (type == KM_PLAYER_STATUS) {
            const int line = msg.data().toInt();
            if (line >= 0)
                highlightLine(line);
        }
    }
    if (state != KS_ANSWER)
        return;
    if (type == KM_GETPROPERTY) {
        const QString text = msg.data().toString();
        // "SendSeqName3=Foo" splits into the name "SendSeqName3" and the value "Foo". Without '=',
        // the whole text is the name and the value is empty.
        const int eq = text.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? text : text.left(eq);
        const QString value = eq < 0 ? QString() : text.mid(eq + 1);
        for (int i = 0; i < SequenceCount; ++i) {
            if (name == NameProperty + QString::number(i)) {
                // A name the user typed since the last commit keeps the user's text.
                if (i < m_comboBoxSeq->count() && !m_typedNames.contains(i))
                    m_comboBoxSeq->setItemText(i, itemPrefix(i) + value);
                break;
            }
        }
        // Only the text of the sequence in the editor: a late answer for
        // one chosen before must not overwrite it, nor may any answer
        // overwrite what the user typed and has not stored back yet.
        if (name == TextProperty + QString::number(m_currentSequence) && !m_modified) {
            if (m_plainTextEditSeq->toPlainText() != value)
                m_plainTextEditSeq->setPlainText(value);
            // Clears the flag that textChanged set while setPlainText ran.
            m_modified = false;
        }
    } else if (type == KM_PLAYERCMD_PLAY) {
        bool ok = false;
        // Takes the first comma-separated field: data "4,x" gives 4. Selecting that item fires
        // currentIndexChanged, which commits the editor and asks for sequence 4's text.
        const int played = msg.data().toString().section(QLatin1Char(','), 0, 0).toInt(&ok);
        if (ok && played != m_comboBoxSeq->currentIndex() && played >= 0
            && played < m_comboBoxSeq->count())
            m_comboBoxSeq->setCurrentIndex(played);
    }
}
