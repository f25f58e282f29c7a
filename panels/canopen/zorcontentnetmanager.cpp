/*
 * Builds the network manager panel in code and drives it: tool bar actions send start and stop
 * requests through sendGuiMsg, and processIn feeds status and info texts back into the state line,
 * the message log and, while it exists, the monitor model. The configuration table is a
 * ZorObjEditModel loaded from and stored as the panel document. The node monitor copies its
 * objects once per scanned node id into a second model, which ZorStatusProxy turns into a grid and
 * ZorContentNetManagerMarks decorates. Models are replaced rather than reset: old ones are
 * released only after the view holds the new ones. While Scan or Node Monitor is checked, the
 * other jobs are disabled by the toggled handlers wired in the constructor.
 */
#include "zorcontentnetmanager.h"

#include "zorcontentnetmanagermarks.h"
#include "zoreditsession.h"
#include "zorobjeditmodel.h"
#include "zorpanelicons.h"
#include "zorstatusproxy.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initNetManagerIconResources()
{
    Q_INIT_RESOURCE(zornetmanagericons);
}

namespace {

const QString EditorObjectsDoc = QStringLiteral("EditorObjects");
const QString ScanIdsProperty = QStringLiteral("LastScanIds");
const QString ConfigurableIdsProperty = QStringLiteral("ConfigurableIds");
// Cap on the message log; setMaximumBlockCount drops the oldest lines beyond it.
const int LogLines = 1000;

} // namespace

ZorContentNetManager::ZorContentNetManager(QWidget *parent)
    : ZorPanel(parent)
{
    ZorPanelIcons::init();
    // call_once runs the resource registration only for the first panel constructed, however many
    // are built, and before buildForm creates actions from resource paths.
    static std::once_flag once;
    std::call_once(once, initNetManagerIconResources);
    buildForm();

    // The clipboard keys are bound here because the clipboard actions are never put on the tool
    // bar, so their own shortcuts would not fire.
    addShortcut(QKeySequence::Cut, SLOT(on_actionCut_triggered()));
    addShortcut(QKeySequence::Copy, SLOT(on_actionCopy_triggered()));
    addShortcut(QKeySequence::Paste, SLOT(on_actionPaste_triggered()));
    addShortcut(QKeySequence::Delete, SLOT(on_actionDelete_triggered()));

    // While a scan or the node monitor runs, the other jobs wait.
    connect(actionScan, &QAction::toggled, this, [this](bool on) {
        for (QAction *a : {actionStatus, actionBuild, actionConfig})
            a->setEnabled(!on);
    });
    connect(actionStatus, &QAction::toggled, this, [this](bool on) {
        for (QAction *a : {actionScan, actionBuild, actionConfig})
            a->setEnabled(!on);
    });
    // Binds the on_<objectName>_<signal> slots to the actions buildForm named; it must run after
    // buildForm, since it only finds children that already exist.
    QMetaObject::connectSlotsByName(this);

    // The configuration group starts hidden to match the unchecked Node Mon. Config action.
    groupBoxObjList->hide();
    updateGroupVisibility();
    // An empty model first, so the configuration view and the clipboard slots have a model before
    // setupZorPanel loads the stored document.
    setUpConfigurationModel(QDomDocument());
}

ZorContentNetManager::~ZorContentNetManager()
{
    savePanelState();
    // Stops the monitor model's cyclic reading; the models themselves are children of the panel
    // and are deleted with it.
    stopStatusMonitor();
}

ZorObjEditModel *ZorContentNetManager::configurationModel() const
{
    return m_configModel.data();
}

ZorObjEditModel *ZorContentNetManager::monitorModel() const
{
    return m_monitorModel.data();
}

ZorStatusProxy *ZorContentNetManager::statusProxy() const
{
    return m_proxy.data();
}

ZorContentNetManagerMarks *ZorContentNetManager::monitorMarks() const
{
    return m_marks.data();
}

// The object name matters: connectSlotsByName finds the on_<name>_triggered slots by it. An empty
// tool tip leaves Qt's default, which is the text.
QAction *ZorContentNetManager::newAction(const char *name, const QString &text, const QString &icon,
                                         bool checkable, const QString &toolTip)
{
    auto *action = new QAction(QIcon(icon), text, this);
    action->setObjectName(QLatin1String(name));
    action->setCheckable(checkable);
    if (!toolTip.isEmpty())
        action->setToolTip(toolTip);
    return action;
}

// Lays the panel out top to bottom: tool bar, three labelled fields, node grid, message log,
// configuration group; the stretch factors give the grid and the log one share each and the
// configuration group two.
void ZorContentNetManager::buildForm()
{
    setWindowTitle(QStringLiteral("ZorContentNetManager"));
    const QString icons = QStringLiteral(":/Toolbar/Icons/");
    actionScan = newAction("actionScan", tr("Scan Network"), icons + "toolbar_busScan_32x32.png", true);
    actionBuild = newAction("actionBuild", tr("Build Project"), icons + "toolbar_build_project_32x32.png", false,
                            tr("Build or rebuild the project using the Configurable Node IDs list"));
    actionConfig = newAction("actionConfig", tr("Node Mon. Config"), icons + "Toolbars2/DataTable.png", true,
                             tr("Configure Node Status Monitoring"));
    actionStatus = newAction("actionStatus", tr("Node Monitor"), icons + "toolbar_player_32x32_Play.png", true,
                             tr("Display status monitoring for the Scanned Node IDs"));
    actionDelete = newAction("actionDelete", tr("Delete"), icons + "toolbar_deleteFromEditor_32x32.png", false,
                             tr("Delete selected data objects"));
    actionCopy = newAction("actionCopy", tr("Copy"), ZorPanelIcons::ClipboardCopy, false,
                           tr("Copy selected data objects to clipboard"));
    actionPaste = newAction("actionPaste", tr("Paste"), ZorPanelIcons::ClipboardPaste, false,
                            tr("Paste data objects from clipboard"));
    actionCut = newAction("actionCut", tr("Cut"), icons + "Clipboard Cut.png", false,
                          tr("Cut selected data objects to clipboard"));

    toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("toolBar"));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar->addAction(actionScan);
    toolBar->addAction(actionBuild);
    toolBar->addAction(actionConfig);
    toolBar->addAction(actionStatus);

    auto *fields = new QGridLayout;
    // Creates a label and an edit in one grid row and writes both into the member pointers passed
    // by reference.
    const auto addRow = [&](int row, QLabel *&label, const char *labelName, const QString &text,
                            QLineEdit *&edit, const char *editName) {
        label = new QLabel(text, this);
        label->setObjectName(QLatin1String(labelName));
        edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(editName));
        fields->addWidget(label, row, 0);
        fields->addWidget(edit, row, 1);
    };
    addRow(0, labelState, "labelState", tr("Network Status"), lineEditState, "lineEditState");
    addRow(1, labelScanList, "labelScanList", tr("Scanned Node IDs"), lineEditScanList, "lineEditScanList");
    addRow(2, labelProjectList, "labelProjectList", tr("Configurable Node IDs"), lineEditProjectList,
           "lineEditProjectList");
    lineEditState->setReadOnly(true);
    lineEditState->setEnabled(false);

    tableViewNodeStatus = new QTableView(this);
    tableViewNodeStatus->setObjectName(QStringLiteral("tableViewNodeStatus"));

    groupBoxStatus = new QGroupBox(tr("Network Manager Messages"), this);
    groupBoxStatus->setObjectName(QStringLiteral("groupBoxStatus"));
    plainTextEditStatus = new QPlainTextEdit(groupBoxStatus);
    plainTextEditStatus->setObjectName(QStringLiteral("plainTextEditStatus"));
    plainTextEditStatus->setReadOnly(true);
    plainTextEditStatus->setMaximumBlockCount(LogLines);
    auto *statusLayout = new QVBoxLayout(groupBoxStatus);
    statusLayout->addWidget(plainTextEditStatus);

    groupBoxObjList = new QGroupBox(tr("Node Monitor Configuration / Data Object List"), this);
    groupBoxObjList->setObjectName(QStringLiteral("groupBoxObjList"));
    tableViewObjEditor = new QTableView(groupBoxObjList);
    tableViewObjEditor->setObjectName(QStringLiteral("tableViewObjEditor"));
    tableViewObjEditor->setItemDelegate(new ZorCellEditDelegate(tableViewObjEditor));
    auto *objLayout = new QVBoxLayout(groupBoxObjList);
    objLayout->addWidget(tableViewObjEditor);

    // Both tables accept drops as copies, select whole rows and show rows in model order, since
    // sorting is off.
    for (QTableView *view : {tableViewNodeStatus, tableViewObjEditor}) {
        view->setDragEnabled(true);
        view->setDragDropMode(QAbstractItemView::DragDrop);
        view->setDefaultDropAction(Qt::CopyAction);
        takeOpenEntriesBeforeDrops(view);
        view->setAlternatingRowColors(false);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSortingEnabled(false);
        view->horizontalHeader()->setDefaultSectionSize(50);
    }

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(toolBar);
    layout->addLayout(fields);
    layout->addWidget(tableViewNodeStatus, 1);
    layout->addWidget(groupBoxStatus, 1);
    layout->addWidget(groupBoxObjList, 2);
}

// Deletion is deferred with deleteLater, so signals still being delivered in the current event do
// not reach a deleted object; clearing makes later checks on the pointer false. A null pointer is
// only cleared.
template<class T>
void ZorContentNetManager::release(QPointer<T> &pointer)
{
    if (pointer)
        pointer->deleteLater();
    pointer.clear();
}

// Hides and fits columns by their positions in the object model's layout; it is called after each
// new model has been set on the view.
void ZorContentNetManager::setItemViewAppearance(QTableView &view)
{
    view.horizontalHeader()->setHighlightSections(false);
    view.verticalHeader()->setHighlightSections(false);
    for (int column : {7, 2, 12, 9, 10, 6})
        view.setColumnHidden(column, true);
    for (int column : {3, 5, 0, 1, 8})
        view.resizeColumnToContents(column);
}

// The old model and selection are kept until the view has switched to the new ones and then
// released, selection before model, so the view never refers to a deleted object.
void ZorContentNetManager::setUpConfigurationModel(const QDomDocument &doc)
{
    QPointer<ZorObjEditModel> oldModel = m_configModel;
    QPointer<QItemSelectionModel> oldSelection = m_configSelection;
    m_configModel = new ZorObjEditModel(doc, true, this);
    m_configSelection = new QItemSelectionModel(m_configModel, this);
    ZorEditSession::setViewModel(tableViewObjEditor, m_configModel);
    tableViewObjEditor->setSelectionModel(m_configSelection);
    setItemViewAppearance(*tableViewObjEditor);
    tableViewObjEditor->setColumnHidden(ZorDeviceDescModel::DataObjectIdColumn, true);
    // Clears any node id lock, as initStatusMonitor also does after its loop.
    m_configModel->setLockedNodeId(QString());
    release(oldSelection);
    release(oldModel);
}

bool ZorContentNetManager::setupZorPanel(const QPersistentModelIndex &index, ZorAbstractDomModel *model)
{
    const bool bound = ZorPanel::setupZorPanel(index, model);
    const QDomDocument doc = loadDoc(EditorObjectsDoc);
    // A null document, when nothing was stored, keeps the empty model from the constructor.
    if (!doc.isNull())
        setUpConfigurationModel(doc);
    // Binds the two id fields to their module properties.
    registerLineEdit(ScanIdsProperty, lineEditScanList);
    registerLineEdit(ConfigurableIdsProperty, lineEditProjectList);
    // What was loaded, in the form this panel writes it: storing it again
    // unchanged is no edit.
    keepDocForm(EditorObjectsDoc, configDoc());
    return bound;
}

// Round-trips the model's XML text through readXml, so the result is exactly what would be stored;
// with no model the document is null.
QDomDocument ZorContentNetManager::configDoc() const
{
    QDomDocument doc;
    if (m_configModel)
        ZorDeviceDescModel::readXml(m_configModel->toXml(), doc);
    return doc;
}

QString ZorContentNetManager::commitPanelSettings()
{
    const QDomDocument doc = configDoc();
    // A document without a root element is not saved, so a missing configuration never overwrites
    // the stored one.
    if (!doc.documentElement().isNull())
        saveDoc(doc, EditorObjectsDoc);
    return QString();
}

void ZorContentNetManager::setUserLevel(int level)
{
    ZorPanel::setUserLevel(level);
}

void ZorContentNetManager::processIn(const ZorMessage &msg)
{
    const int state = msg.msgState();
    // Only info and answer messages change the state line and log; every message, whatever its
    // state, is also handed to the monitor model for its object updates.
    if (state == KS_INFO || state == KS_ANSWER) {
        if (msg.msgType() == KM_STATUS) {
            setState(msg.data().toInt());
        } else if (msg.msgType() == KM_INFOTEXT) {
            const QString text = msg.data().toString();
            lineEditState->setText(text);
            appendLogText(plainTextEditStatus, text, true);
        }
    }
    if (m_monitorModel)
        m_monitorModel->objectUpdateIn(msg);
}

// Refusals appear like module texts, in the state line and the log; the action name is not shown.
void ZorContentNetManager::showActionRefused(const QString &, const QString &text)
{
    lineEditState->setText(text);
    appendLogText(plainTextEditStatus, text, true);
}

void ZorContentNetManager::setState(int status)
{
    // Repeats are ignored, so the style and the job reset run only on a change; m_lastStatus
    // starts at -1, so the first status always applies.
    if (status == m_lastStatus)
        return;
    m_lastStatus = status;
    lineEditState->setStyleSheet(statusStyleSheet(status));
    if (status == 0 || status == 2000) {
        // The module is idle or failed: no job runs any more.
        stopStatusMonitor();
        // setChecked emits toggled, not triggered: the constructor's handlers re-enable the other
        // jobs, but no stop request is sent.
        for (QAction *a : {actionStatus, actionScan, actionBuild})
            a->setChecked(false);
        updateGroupVisibility();
    }
}

void ZorContentNetManager::on_actionScan_triggered(bool checked)
{
    if (checked) {
        stopStatusMonitor();
        // The monitor's reads stop before the start request goes out; Scan sends 1 with its start,
        // Build Project 2, Node Monitor nothing.
        sendGuiMsg(ZorMessage(KM_START, KS_REQUEST, 1));
        // Unchecking by setChecked does not run the Node Monitor slot, so the module gets no stop
        // request for it.
        actionStatus->setChecked(false);
        actionBuild->setChecked(false);
    } else {
        sendGuiMsg(ZorMessage(KM_STOP, KS_REQUEST));
    }
    updateGroupVisibility();
}

void ZorContentNetManager::on_actionBuild_triggered()
{
    // The line as it stands counts, also when the user did not leave it.
    if (!takeOpenEntries(tr("Build Project"), {ConfigurableIdsProperty}))
        return;
    stopStatusMonitor();
    // Build is not checkable, so nothing unchecks it later; the other two actions are unchecked
    // without sending a stop.
    sendGuiMsg(ZorMessage(KM_START, KS_REQUEST, 2));
    actionStatus->setChecked(false);
    actionScan->setChecked(false);
    updateGroupVisibility();
}

void ZorContentNetManager::on_actionStatus_triggered(bool checked)
{
    // The monitor reads the objects of the table as they show, for the
    // node ids of the line.
    if (checked && !takeOpenEntries(tr("Node Monitor"))) {
        // Unchecks the action the user has just checked, since no monitor was started.
        actionStatus->setChecked(false);
        return;
    }
    if (checked) {
        sendGuiMsg(ZorMessage(KM_START, KS_REQUEST));
        actionScan->setChecked(false);
        actionBuild->setChecked(false);
        // The monitor is built after the start request; the configuration editor is then closed by
        // calling its slot directly, because setChecked alone would not hide the group.
        initStatusMonitor();
        actionConfig->setChecked(false);
        on_actionConfig_triggered(false);
    } else {
        sendGuiMsg(ZorMessage(KM_STOP, KS_REQUEST));
        stopStatusMonitor();
    }
    updateGroupVisibility();
}

void ZorContentNetManager::on_actionConfig_triggered(bool checked)
{
    groupBoxObjList->setVisible(checked);
    updateGroupVisibility();
}

void ZorContentNetManager::updateGroupVisibility()
{
    // The message log shows only while neither the monitor nor the configuration editor is
    // checked.
    groupBoxStatus->setVisible(!actionStatus->isChecked() && !actionConfig->isChecked());
}

void ZorContentNetManager::initStatusMonitor()
{
    // Rebuilds the whole monitor chain on every start: old marks, proxy and model are released
    // first, the view's model being replaced below.
    release(m_marks);
    release(m_proxy);
    release(m_monitorModel);

    m_monitorModel = new ZorObjEditModel(QDomDocument(), false, this);
    m_proxy = new ZorStatusProxy(this);
    m_proxy->setSourceModel(m_monitorModel);
    m_marks = new ZorContentNetManagerMarks(this);
    tableViewNodeStatus->setModel(m_marks);

    // Each scanned id gets one copy of the configured objects, taken while the configuration model
    // is locked to that id. Example: "3, x, 0, 5" yields copies for 3 and 5 only, since "x" is no
    // number and 0 is outside 1..127; empty parts from ",," are skipped.
    for (const QString &part : lineEditScanList->text().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int node = part.trimmed().toInt(&ok);
        if (!ok || node < 1 || node > 127)
            continue;
        m_configModel->setLockedNodeId(QString::number(node));
        QMimeData *objects = m_configModel->allObjectsMimeData();
        if (objects) {
            m_monitorModel->dropMimeData(objects, Qt::CopyAction, 0, 0, QModelIndex());
            // The mime data is owned here and deleted once dropped.
            delete objects;
        }
    }
    m_configModel->setLockedNodeId(QString());

    // The grid is laid out only after the model holds every copy.
    m_proxy->setup();
    m_marks->setGrid(m_proxy);
    // Header text or values, whichever is wider (the view's own sizing).
    tableViewNodeStatus->resizeColumnsToContents();
    // Values arrive after the grid has been laid out.
    connect(m_marks, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                fitStatusColumns(topLeft.column(), bottomRight.column());
            });
    // Read requests the model emits go out as GUI messages; initObjectUpdate starts them, so it
    // comes last, after everything is connected.
    connect(m_monitorModel, &ZorObjEditModel::objectUpdateOut, this, &ZorPanel::sendGuiMsg);
    m_monitorModel->initObjectUpdate();
}

void ZorContentNetManager::fitStatusColumns(int first, int last)
{
    QHeaderView *header = tableViewNodeStatus->horizontalHeader();
    const QAbstractItemView *view = tableViewNodeStatus;   // its size hint is public there
    // Columns only grow: one already wide enough keeps its width. The range is clipped to 0 and
    // the header's count, so a signal with an out-of-range column changes nothing.
    for (int column = qMax(first, 0); column <= last && column < header->count(); ++column) {
        const int wanted = qMax(view->sizeHintForColumn(column), header->sectionSizeHint(column));
        if (wanted > header->sectionSize(column))
            header->resizeSection(column, wanted);
    }
}

void ZorContentNetManager::stopStatusMonitor()
{
    // Before the first monitor start there is no model and this does nothing.
    if (m_monitorModel)
        m_monitorModel->stopObjectUpdate();
}

void ZorContentNetManager::on_actionDelete_triggered()
{
    // When the open entries cannot be taken, the action is dropped and the table stays as it was.
    if (!takeOpenEntries(tr("Delete")))
        return;
    // An empty selection would stand for every row.
    const QModelIndexList selected = m_configSelection ? m_configSelection->selectedIndexes() : QModelIndexList();
    if (m_configModel && !selected.isEmpty())
        m_configModel->removeRows(selected);
}

void ZorContentNetManager::on_actionCopy_triggered()
{
    if (!takeOpenEntries(tr("Copy")))
        return;
    const QModelIndexList selected = m_configSelection ? m_configSelection->selectedIndexes() : QModelIndexList();
    if (!m_configModel || selected.isEmpty())
        return;
    if (QMimeData *data = m_configModel->mimeData(selected))
        QApplication::clipboard()->setMimeData(data);
}

void ZorContentNetManager::on_actionCut_triggered()
{
    if (!takeOpenEntries(tr("Cut")))
        return;
    // Copy runs before delete, so the clipboard holds exactly the rows removed; with no selection
    // both do nothing.
    on_actionCopy_triggered();
    on_actionDelete_triggered();
}

void ZorContentNetManager::on_actionPaste_triggered()
{
    if (!takeOpenEntries(tr("Paste")))
        return;
    const QMimeData *data = QApplication::clipboard()->mimeData();
    // The clipboard's objects are dropped as copies with row and column 0 and no parent; an empty
    // clipboard does nothing.
    if (m_configModel && data)
        m_configModel->dropMimeData(data, Qt::CopyAction, 0, 0, QModelIndex());
}
