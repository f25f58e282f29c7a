/*
 * Forms the base of the module panels. A panel is bound to one element of the project's DOM model
 * through a persistent index and exchanges messages with its module: outgoing ones are stamped
 * with origin "GUI", and incoming ones go through msgIn, which applies property messages before
 * the subclass's processIn. Panel state (visibility, drag-and-drop mode, stored documents) is kept
 * as attributes and children of the bound element. Link anchors become messages, and a project
 * page must ask before it starts a program or script or opens a local file. Log views get lines
 * cut, old text trimmed and a delayed scroll to the end.
 */
#include "zorpanel.h"

#include "pythonruntime.h"
#include "zorabstractdommodel.h"
#include "zorapplservices.h"
#include "zorquestionbox.h"
#include "zorxmltext.h"

#include <QAbstractSlider>
#include <QDebug>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSignalMapper>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVariant>

namespace {

// This dynamic property marks views that show a project page. handleAnchor asks before running
// links from such views.
const char *const ProjectPageProperty = "zorProjectPage";
const QString DocsTag = QStringLiteral("docs");
const QString ModuleTag = QStringLiteral("module");

QString nodeText(const QDomNode &node)
{
    // The serialised form used to compare documents and elements by content.
    return ZorXmlText::write(node, 0);
}

} // namespace

ZorPanel::ZorPanel(QWidget *parent)
    : QWidget(parent)
    , m_propertyMapper(new QSignalMapper(this))
    , m_scrollTimer(new QTimer(this))
{
    connect(m_propertyMapper, &QSignalMapper::mappedString, this, &ZorPanel::propertyEdited);
    m_scrollTimer->setSingleShot(true);
    // Pending scrolls are collected and done together 500 ms later.
    m_scrollTimer->setInterval(500);
    connect(m_scrollTimer, &QTimer::timeout, this, &ZorPanel::doTheScrollToEnd);
    qDebug() << "ZorPanel created";
}

ZorPanel::~ZorPanel()
{
    // QWidget's destructor still hides the panel, and a line edit that loses
    // the focus then would commit its text to a panel whose members are gone.
    disconnect(m_propertyMapper, nullptr, this, nullptr);
    // These connections would forward typing into the half-destroyed panel in the same way.
    for (const QMetaObject::Connection &c : qAsConst(m_typingConnections))
        disconnect(c);
    // So would a widget of its own that sends through it (the access-key
    // field sets its key as it loses the focus).
    for (QObject *child : findChildren<QObject *>())
        disconnect(child, nullptr, this, nullptr);
    savePanelVisibility();
    qDebug().noquote() << "ZorPanel" << panelName() << "destroyed";
}

// --- binding and naming

bool ZorPanel::setupZorPanel(const QPersistentModelIndex &index, ZorAbstractDomModel *model)
{
    // Index and model are stored even on failure, so isBound and the name getters reflect what was
    // passed.
    m_index = index;
    m_model = model;
    // Fails on a null model, an invalid index, an index of another model, or a node that is not an
    // element.
    if (!isBound() || !m_model->nodeFromIndex(m_index).isElement()) {
        qDebug().noquote() << "setupZorPanel failed for" << panelName();
        return false;
    }
    // Asks the module for its info text and status, so the panel can show its first state.
    sendGuiMsg(ZorMessage(KM_INFOTEXT, KS_REQUEST));
    sendGuiMsg(ZorMessage(KM_STATUS, KS_REQUEST));
    qDebug().noquote() << "setupZorPanel for" << panelName();
    return true;
}

QString ZorPanel::commitPanelSettings()
{
    return QString();
}

bool ZorPanel::usesSlavePort()
{
    return true;
}

QString ZorPanel::panelName()
{
    // Empty for an invalid index, as are the other getters below.
    return m_index.isValid() ? m_index.data(Qt::DisplayRole).toString() : QString();
}

QString ZorPanel::panelUserData()
{
    return m_index.isValid() ? m_index.data(ZorAbstractDomModel::TypeRole).toString() : QString();
}

QString ZorPanel::panelItemText37()
{
    if (!m_index.isValid())
        return QString();
    // Column 0 of the same row holds the description.
    return m_index.sibling(m_index.row(), 0).data(ZorAbstractDomModel::DescriptionRole).toString();
}

bool ZorPanel::isBound() const
{
    return m_model && m_index.isValid() && m_index.model() == m_model.data();
}

QString ZorPanel::statusStyleSheet(int status)
{
    if (status == 0)
        return QStringLiteral("color:black");
    if (status < 1000)
        return QStringLiteral("background-color: #5EBE37; color:black");
    if (status < 2000)
        return QStringLiteral("background-color: #FEE600; color:black");
    return QStringLiteral("background-color: #FF6052; color:black");
}

bool ZorPanel::noteStatus(int status)
{
    // The first status is always new. Example: 5, 5, 7 returns true, false, true.
    if (m_hasStatus && status == m_lastStatus)
        return false;
    m_hasStatus = true;
    m_lastStatus = status;
    return true;
}

QString ZorPanel::askOpenFileName(const QString &title, const QString &start, const QString &filter)
{
    return QFileDialog::getOpenFileName(this, title, start, filter);
}

QString ZorPanel::askSaveFileName(const QString &title, const QString &start, const QString &filter)
{
    return QFileDialog::getSaveFileName(this, title, start, filter);
}

void ZorPanel::setGuiMode(int mode)
{
    m_guiMode = mode;
    // Only modes above 0 clear the margins; going back to 0 does not restore them.
    if (layout() && mode > 0)
        layout()->setContentsMargins(0, 0, 0, 0);
}

void ZorPanel::setUserLevel(int level)
{
    m_userLevel = level;
}

// --- message ports

void ZorPanel::sendGuiMsg(const ZorMessage &msg)
{
    // msg is const, so a copy carries the origin "GUI".
    ZorMessage copy(msg);
    copy.setOrigin(QStringLiteral("GUI"));
    emit msgOut(copy);
}

void ZorPanel::msgIn(const ZorMessage &in)
{
    // Messages arrive through queued connections from module threads; work on
    // a copy of our own so the hand-over is one visible step (the copy is
    // what thread checks see as taking the message over).
    const ZorMessage msg(in);
    // The base applies property messages first, and the subclass's processIn still sees the same
    // message.
    if (msg.msgType() == KM_GETPROPERTY || msg.msgType() == KM_SETPROPERTY)
        applyPropertyMessage(msg);
    processIn(msg);
}

void ZorPanel::processIn(const ZorMessage &msg)
{
    Q_UNUSED(msg);
}

// --- panel state in the project element

QDomElement ZorPanel::boundElement() const
{
    if (!isBound())
        return QDomElement();
    return m_model->nodeFromIndex(m_index).toElement();
}

void ZorPanel::noteDocumentEdited()
{
    if (m_model)
        m_model->noteDocumentEdited();
}

bool ZorPanel::setElementAttribute(const QString &attribute, const QString &value, bool edit)
{
    QDomElement element = boundElement();
    if (element.isNull())
        return false;
    // A missing attribute is written even when value is empty. The document is marked edited only
    // when edit is set and something changed.
    if (element.attribute(attribute) != value || !element.hasAttribute(attribute)) {
        element.setAttribute(attribute, value);
        if (edit)
            noteDocumentEdited();
    }
    return true;
}

void ZorPanel::commitUserChanges()
{
    commitPanelSettings();
}

bool ZorPanel::savePanelVisibility()
{
    // "panelVisible" is the normal layout's record of which docks were open.
    // The layouts of the other GUI modes show one page of the panel stack at
    // a time, which says nothing of those docks.
    if (m_guiMode != 0)
        return isBound();
    // "1" or "0". It fails only when the panel is unbound.
    return setElementAttribute(QStringLiteral("panelVisible"),
                               isVisible() ? QStringLiteral("1") : QStringLiteral("0"));
}

QString ZorPanel::savePanelState()
{
    // An unbound panel saves nothing and returns empty.
    if (!savePanelVisibility())
        return QString();
    return commitPanelSettings();
}

bool ZorPanel::setDragDropMode(int mode)
{
    setAcceptDrops(mode > 0);
    // The mode is stored without marking the document edited.
    return setElementAttribute(QStringLiteral("dragDropMode"), QString::number(mode), false);
}

// --- panel documents

void ZorPanel::keepDocForm(const QString &name, const QDomDocument &doc)
{
    // Remembers the serialised form of the last document kept under this name. A null document
    // forgets it.
    if (doc.documentElement().isNull())
        m_docForms.remove(name);
    else
        m_docForms.insert(name, nodeText(doc.documentElement()));
}

bool ZorPanel::isDocFormKept(const QString &name, const QDomDocument &doc) const
{
    const auto form = m_docForms.constFind(name);
    // Kept only when the stored form matches the document's current serialised text.
    return form != m_docForms.constEnd() && !doc.documentElement().isNull()
           && nodeText(doc.documentElement()) == *form;
}

bool ZorPanel::saveDoc(const QDomDocument &doc, const QString &name)
{
    QDomElement element = boundElement();
    if (element.isNull())
        return false;
    // The document already stored with this form is left as it is.
    if (isDocFormKept(name, doc))
        return true;
    // The kept form is forgotten, so the next save compares against the element again unless
    // keepDocForm is called.
    m_docForms.remove(name);
    QDomDocument project = element.ownerDocument();
    // The "docs" container is created on the first save.
    QDomElement docs = element.firstChildElement(DocsTag);
    bool changed = false;
    if (docs.isNull()) {
        docs = element.appendChild(project.createElement(DocsTag)).toElement();
        changed = true;
    }
    // The old entry is removed and the new one appended, so a re-saved document moves to the end
    // of "docs".
    const QDomElement old = docs.firstChildElement(name);
    QString oldText;
    if (!old.isNull()) {
        oldText = nodeText(old);
        docs.removeChild(old);
    }
    if (!doc.documentElement().isNull()) {
        QDomElement stored = project.createElement(name);
        stored.appendChild(project.importNode(doc.documentElement(), true));
        docs.appendChild(stored);
        // Rewriting the same content does not mark the document edited.
        changed = changed || nodeText(stored) != oldText;
    } else {
        // A null document deletes the stored one and counts as a change only if one existed.
        changed = changed || !old.isNull();
    }
    if (changed)
        noteDocumentEdited();
    return true;
}

QDomDocument ZorPanel::loadDoc(const QString &name) const
{
    const QDomElement element = boundElement();
    if (element.isNull())
        return QDomDocument();
    const QDomElement docs = element.firstChildElement(DocsTag);
    if (docs.isNull())
        return QDomDocument();
    const QDomElement stored = docs.firstChildElement(name);
    if (stored.isNull())
        return QDomDocument();
    // A stored entry without a child element gives an empty document with the doctype name, not a
    // null document.
    QDomDocument result(name);
    const QDomElement content = stored.firstChildElement();
    if (!content.isNull())
        result.appendChild(result.importNode(content, true));
    return result;
}

bool ZorPanel::loadDocToTextEdit(QTextEdit *edit, const QString &name)
{
    if (!edit)
        return false;
    const QDomDocument doc = loadDoc(name);
    if (doc.isNull())
        return false;
    // Written with indent 1, with macros expanded, then shown as HTML. The edit is marked as a
    // project page so its links ask first.
    edit->setHtml(ZorApplServices::expandMacros(ZorXmlText::write(doc, 1)));
    markAsProjectPage(edit);
    return true;
}

void ZorPanel::markAsProjectPage(QObject *view, bool projectPage)
{
    if (view)
        view->setProperty(ProjectPageProperty, projectPage);
}

bool ZorPanel::isProjectPage(const QObject *view)
{
    return view && view->property(ProjectPageProperty).toBool();
}

// --- project queries

QStringList ZorPanel::moduleLabels() const
{
    QStringList labels;
    for (const auto &pair : moduleLabelsAndTypes())
        labels.append(pair.first);
    return labels;
}

QList<QPair<QString, QString>> ZorPanel::moduleLabelsAndTypes() const
{
    QList<QPair<QString, QString>> result;
    const QDomElement element = boundElement();
    if (element.isNull())
        return result;
    // elementsByTagName finds module elements at any depth below the element, in document order.
    const QDomNodeList modules = element.elementsByTagName(ModuleTag);
    for (int i = 0; i < modules.size(); ++i) {
        const QDomElement module = modules.at(i).toElement();
        result.append(qMakePair(module.attribute(QStringLiteral("label")),
                                module.attribute(QStringLiteral("type"))));
    }
    return result;
}

// --- links

ZorMessage ZorPanel::messageForAnchor(const QUrl &url)
{
    // KM_UNDEFINED means the anchor triggers nothing.
    const ZorMessage nothing(KM_UNDEFINED, KS_INFO);
    if (!url.hasFragment())
        return nothing;
    const QString anchor = url.fragment(QUrl::FullyDecoded).trimmed();

    // Everything after the first ':' becomes the data, e.g. "app:openurl,x" gives "openurl,x".
    if (anchor.startsWith(QLatin1String("app:"), Qt::CaseInsensitive))
        return ZorMessage(KM_APPLICATION_CONTROL, KS_REQUEST,
                          anchor.section(QLatin1Char(':'), 1));

    if (anchor.startsWith(QLatin1String("KM_"))) {
        // A "KM_…" anchor is parsed as a whole message; an unknown type gives nothing.
        ZorMessage msg(anchor);
        return msg.msgType() == KM_UNDEFINED ? nothing : msg;
    }

    if (anchor.startsWith(QLatin1String("python:"), Qt::CaseInsensitive)) {
        const QString code = anchor.section(QLatin1Char(':'), 1);
        if (code.endsWith(QLatin1String(".py"), Qt::CaseInsensitive)) {
            // A bare file name is opened relative to the working folder. The
            // module's start request takes a script file by its path and
            // reads it itself (a text after "1," is a path to it, never the
            // script); an unreadable or empty file starts nothing.
            QFile file(code);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text)
                || PythonRuntime::scriptText(file.readAll()).isEmpty())
                return nothing;
            return ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST,
                              QStringLiteral("1,%1").arg(QFileInfo(file).absoluteFilePath()));
        }
        // Other code is sent inline as "1,append:<code>".
        return ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, QStringLiteral("1,append:%1").arg(code));
    }
    return nothing;
}

bool ZorPanel::startsProgramOrScript(const ZorMessage &msg)
{
    const QString data = msg.data().toString();
    // True when the first comma field is "startprocess", in any case.
    if (msg.msgType() == KM_APPLICATION_CONTROL)
        return data.section(QLatin1Char(','), 0, 0).trimmed().toLower()
               == QLatin1String("startprocess");
    // True when the first comma field is "1", the script start request.
    if (msg.msgType() == KM_SCRIPT_CONTROL)
        return data.section(QLatin1Char(','), 0, 0).trimmed() == QLatin1String("1");
    return false;
}

bool ZorPanel::opensLocalFile(const ZorMessage &msg)
{
    if (msg.msgType() != KM_APPLICATION_CONTROL)
        return false;
    const QString data = msg.data().toString();
    const int comma = data.indexOf(QLatin1Char(','));
    if (comma < 0 || data.left(comma).trimmed().toLower() != QLatin1String("openurl"))
        return false;
    // As the main window reads the command.
    const QString scheme = QUrl(data.mid(comma + 1).trimmed()).scheme();
    // Example: "openurl,/home/a.pdf" has no scheme and counts as local; an https link does not.
    return scheme.isEmpty() || scheme.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
}

bool ZorPanel::handleAnchor(const QUrl &url, bool fromProjectPage)
{
    const ZorMessage msg = messageForAnchor(url);
    if (msg.msgType() == KM_UNDEFINED)
        return false;
    // Only links from project pages are asked about; others are sent at once.
    if (fromProjectPage && (startsProgramOrScript(msg) || opensLocalFile(msg))) {
        // The target is everything after the first comma.
        const QString target = msg.data().toString().section(QLatin1Char(','), 1);
        ZorQuestionBox::Question question;
        question.icon = QMessageBox::Warning;
        question.title = tr("Project page");
        // An empty target is a bare start request with no file or code.
        if (msg.msgType() == KM_SCRIPT_CONTROL && target.isEmpty())
            question.text = tr("A page of this project wants to start the Python script of "
                               "its module.\n\nDo you want to start it?");
        else if (msg.msgType() == KM_SCRIPT_CONTROL && !target.startsWith(QLatin1String("append:")))
            question.text = tr("A page of this project wants to run the Python script\n\n%1\n\n"
                               "Do you want to run it?")
                                .arg(target);
        else if (msg.msgType() == KM_SCRIPT_CONTROL)
            question.text = tr("A page of this project wants to run Python code:\n\n%1\n\n"
                               "Do you want to run it?")
                                .arg(target.mid(7).left(500));
        else if (opensLocalFile(msg))
            question.text = tr("A page of this project wants to open a local file:\n\n%1\n\n"
                               "Do you want to open it?")
                                .arg(target.trimmed());
        else
            question.text = tr("A page of this project wants to start a program:\n\n%1\n\n"
                               "Do you want to start it?")
                                .arg(target);
        // Any answer but Yes sends nothing and returns false.
        if (ZorQuestionBox::ask(this, question) != QMessageBox::Yes)
            return false;
    }
    sendGuiMsg(msg);
    return true;
}

void ZorPanel::processAnchorClicked(const QUrl &url)
{
    // The clicked view's project-page property decides whether to ask.
    handleAnchor(url, isProjectPage(sender()));
}

// --- log views

QString ZorPanel::cutLogLines(const QString &text)
{
    // Text within the limit as a whole is returned unchanged.
    if (text.size() <= MaxLogLineChars)
        return text;
    QString cut;
    int start = 0;
    while (start <= text.size()) {
        int end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        const int length = end - start;
        if (length > MaxLogLineChars) {
            cut += text.midRef(start, MaxLogLineChars);
            cut += tr(" [... %n more characters not shown]", nullptr, length - MaxLogLineChars);
        } else {
            cut += text.midRef(start, length);
        }
        if (end < text.size())
            cut += QLatin1Char('\n');
        start = end + 1;
    }
    return cut;
}

void ZorPanel::appendLogText(QPlainTextEdit *view, const QString &text, bool withTime)
{
    if (text.isEmpty() || !view)
        return;
    // A log has nothing to undo; kept, the history would hold every line.
    view->setUndoRedoEnabled(false);
    const QString shown = cutLogLines(text);
    if (withTime)
        view->appendPlainText(ZorApplServices::currentDateTimeText() + QLatin1Char(' ') + shown);
    else
        view->appendPlainText(shown);
    QTextDocument *document = view->document();
    if (document->characterCount() > MaxLogViewChars) {
        // Down to three quarters, from the start of a line: the trimming
        // then runs once per many appended lines.
        const QTextBlock keep = document->findBlock(document->characterCount() - MaxLogViewChars * 3 / 4);
        QTextCursor cursor(document);
        cursor.setPosition(keep.position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    scrollToEndLater(view);
}

void ZorPanel::scrollToEndLater(QPlainTextEdit *view)
{
    if (!view)
        return;
    // Each view is queued once. The timer is not restarted, so the scroll comes 500 ms after the
    // first pending append, not the last.
    if (!m_pendingScroll.contains(view))
        m_pendingScroll.append(view);
    if (!m_scrollTimer->isActive())
        m_scrollTimer->start();
}

void ZorPanel::doTheScrollToEnd()
{
    // The list is copied and cleared first, so views queued during the loop wait for the next run.
    // Deleted views read as null and are skipped.
    const QList<QPointer<QPlainTextEdit>> pending = m_pendingScroll;
    m_pendingScroll.clear();
    for (const QPointer<QPlainTextEdit> &view : pending) {
        if (!view)
            continue;
        QTextCursor cursor = view->textCursor();
        cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor);
        view->setTextCursor(cursor);
    }
}

// --- shortcuts and drops

QShortcut *ZorPanel::addShortcut(const QKeySequence &key, const char *slot)
{
    auto *shortcut = new QShortcut(key, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, SIGNAL(activated()), this, slot);
    // An ambiguous key still runs the slot.
    connect(shortcut, SIGNAL(activatedAmbiguously()), this, slot);
    return shortcut;
}

void ZorPanel::dropEvent(QDropEvent *event)
{
    // The drop's text goes in as a KM_DROP_DATA request, so the subclass handles it in processIn
    // like a module message.
    msgIn(ZorMessage(KM_DROP_DATA, KS_REQUEST, event->mimeData()->text()));
    event->acceptProposedAction();
}
