/*
 * Shows a QML screen built from a table of data objects and moves their values between the screen
 * and the module. The table model is made first, then the screen; each load builds a new view,
 * publishes the bridge to QML as "ZorUi" and wires the root's signals to it. In design mode the
 * user edits the table and drops controls on the screen. Object reads and writes from the table or
 * the screen go through a queue with one request in flight: an incoming message that matches the
 * current request releases the next one. Module status messages set the running state, and
 * stopping cancels whatever is still queued. Saving stores the table with values the screen only
 * reads left blank, so that reading them again is not counted as an edit.
 */
#include "zorcontentuipanel.h"

#include "zorapplfiles.h"
#include "zordeclarativeview.h"
#include "zordynamicuieditmodel.h"
#include "zoreditsession.h"
#include "zorqmlnetworkaccess.h"
#include "zorscreenwatch.h"
#include "zorscriptlimit.h"
#include "zorworkingdir.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDebug>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScrollBar>
#include <QSet>
#include <QSplitter>
#include <QTableView>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initUiPanelResources()
{
    Q_INIT_RESOURCE(zoruipanelicons);
}

namespace {

// Used when QmlData has no QmlFilename element or names an empty file; setupZorPanel resets to it
// on every set-up.
const QString DefaultQmlFile = QStringLiteral("ZorUiMain.qml");
// A panel of this type is tied to one node id, which comes from the hidden "NodeId" combo box;
// Clone and Change ID are never shown on it.
const QString NodePanelType = QStringLiteral("uipanel_node");
// Only a panel of this type shows Start and Stop, and only outside the operator modes.
const QString UiPanelType = QStringLiteral("uipanel");
const int DataObjectIdRole = ZorDeviceDescModel::DataObjectIdRole;
// Columns are resized at most once in this time after a table change or a scroll.
const int ResizeDelayMs = 1000;
// In the operator modes, the start request goes out this long after the mode is set.
const int StartDelayMs = 500;

// The table columns the panel shows; the others hold what the screen never
// needs to show (index, subindex, node, default, types, access).
const int HiddenColumns[] = {0, 1, 2, 6, 8, 12, 9, 7};

// The shape a control of this UI format has: "shape", else "type".
QString shapeOf(const QString &format)
{
    // For example, a format with no "shape" entry but a "type" entry gives the type; with neither
    // it gives an empty string, which the drop handler turns into "label".
    const QString shape = ZorDeviceDescModel::formatEntry(format, QStringLiteral("shape"));
    return shape.isEmpty() ? ZorDeviceDescModel::formatEntry(format, QStringLiteral("type")) : shape;
}

// A value stored with the project for an object the screen only reads: no
// number, but the notation kept so that the next read shows alike.
QString blankValueLike(const QString &value)
{
    // Trimmed and lowercased, so " 0X1F " is treated like "0x1f". The checks run in order and a
    // later match wins: "1ah" gives "0h", "0x1h" gives "0x0", "0b101" gives "0b0", and a plain
    // "42" gives an empty value.
    const QString v = value.trimmed().toLower();
    QString blank;
    if (v.endsWith(QLatin1Char('h')))
        blank = QStringLiteral("0h");
    if (v.startsWith(QLatin1String("0x")))
        blank = QStringLiteral("0x0");
    if (v.startsWith(QLatin1String("0b")))
        blank = QStringLiteral("0b0");
    return blank;
}

bool isObjectListRequest(const ZorMessage &msg)
{
    // Only these two kinds go through the request queue; every other outgoing message is sent at
    // once.
    return msg.msgType() == KM_OBJLIST_WRITE || msg.msgType() == KM_OBJLIST_READ;
}

} // namespace

ZorContentUiPanel::ZorContentUiPanel(QWidget *parent)
    : ZorPanel(parent)
    , m_qmlFileName(DefaultQmlFile)
{
    // The toolbar icons come from this resource, so it must be loaded before setupActions.
    initUiPanelResources();
    ZorMessage::registerMetaType();
    // setupForm comes first, because addToolAction puts every action on the toolbar that setupForm
    // creates.
    setupForm();
    setupActions();

    // Every dependent of the two modes starts hidden or disabled.
    actionDesignRuntimeMode->setChecked(true);
    // setChecked(false) on an action that is already unchecked emits no toggled, so each action is
    // checked first; unchecking it then runs the dependents with false.
    actionShowData->setChecked(true);
    actionDesignRuntimeMode->setChecked(false);
    actionShowData->setChecked(false);

    // A text QML writes is forwarded after its QML handler returned.
    connect(&m_bridge, &ZorQmlInterface::zorMessageOut, this, &ZorContentUiPanel::sendUiPanelMsg,
            Qt::QueuedConnection);
    // When the bridge reports a model change, the whole screen is loaded again.
    connect(&m_bridge, &ZorQmlInterface::modelChangeNotify, this,
            &ZorContentUiPanel::qmlRefreshRequired);
    // Refusals of the screen's file and network access show on the panel.
    connect(&m_bridge, &ZorQmlInterface::accessRefused, this, &ZorContentUiPanel::showRefusal);
    connect(&m_networkAccess, &ZorQmlNetworkAccess::refused, this,
            [this](const QString &text) { showRefusal(tr("QML: refused %1").arg(text)); },
            Qt::QueuedConnection);
    // After the working folder changes, the folder follower redirects the screen's URLs to the new
    // folder.
    connect(ZorWorkingDir::notifier(), &ZorWorkingDir::changed, this, &ZorContentUiPanel::followWorkingDir);
    // A screen script that ran past its bound, or that the program's end
    // cut short, stops its screen.
    connect(ZorScreenWatch::instance(), &ZorScreenWatch::stopped, this, &ZorContentUiPanel::screenStopped);
    // Single-shot and never restarted while it is running, so a burst of changes leads to one
    // resize, one interval after the first change.
    m_resizeTimer.setSingleShot(true);
    m_resizeTimer.setInterval(ResizeDelayMs);
    connect(&m_resizeTimer, &QTimer::timeout, this, &ZorContentUiPanel::resizeTableColumns);
    // Scrolling brings other rows into view, and the columns are measured again a second later.
    connect(tbDataObjects->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ZorContentUiPanel::tableScrollBarValueChanged);
    // Connects the on_<name>_... slots by the object names set in setupForm and addToolAction, so
    // it has to come after both.
    QMetaObject::connectSlotsByName(this);
}

ZorContentUiPanel::~ZorContentUiPanel()
{
    // Runs while the screen is still connected; the root's signals are then detached from the
    // bridge before the views go.
    savePanelState();
    disconnectQmlRoot();
    // The views' engines use the network access guard and the folder
    // follower: they go first.
    qDeleteAll(m_screenArea->findChildren<ZorDeclarativeView *>(QString(), Qt::FindDirectChildrenOnly));
}

// --- form ----------------------------------------------------------------------------------

void ZorContentUiPanel::setupForm()
{
    setWindowTitle(QStringLiteral("ZorContentUiPanel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);

    frameTools = new QFrame(this);
    frameTools->setObjectName(QStringLiteral("frameTools"));
    gridLayoutTools = new QGridLayout(frameTools);
    gridLayoutTools->setObjectName(QStringLiteral("gridLayoutTools"));
    gridLayoutTools->setContentsMargins(0, 0, 0, 0);
    gridLayoutToolbar = new QGridLayout;
    gridLayoutToolbar->setObjectName(QStringLiteral("gridLayoutToolbar"));
    m_toolBar = new QToolBar(frameTools);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    gridLayoutToolbar->addWidget(m_toolBar, 0, 0);
    gridLayoutTools->addLayout(gridLayoutToolbar, 0, 0);
    comboBoxId = new QComboBox(frameTools);
    comboBoxId->setObjectName(QStringLiteral("comboBoxId"));
    comboBoxId->setEditable(true);
    gridLayoutTools->addWidget(comboBoxId, 0, 1);
    // Checkable: its checked state stands for "running", and showModuleStatus sets it from the
    // module's status.
    pushButtonStart = new QPushButton(tr("Start"), frameTools);
    pushButtonStart->setObjectName(QStringLiteral("pushButtonStart"));
    pushButtonStart->setCheckable(true);
    gridLayoutTools->addWidget(pushButtonStart, 0, 2);
    pushButtonStop = new QPushButton(tr("Stop"), frameTools);
    pushButtonStop->setObjectName(QStringLiteral("pushButtonStop"));
    pushButtonStop->setEnabled(false);
    gridLayoutTools->addWidget(pushButtonStop, 0, 3);
    gridLayoutTools->setColumnStretch(0, 1);
    // Stop can be used only while Start is checked.
    connect(pushButtonStart, &QPushButton::toggled, pushButtonStop, &QPushButton::setEnabled);
    outer->addWidget(frameTools);

    // The placeholder text is replaced, and the label shown or hidden, by every loadQml.
    labelQmlError = new QLabel(QStringLiteral("QML LOAD ERROR"), this);
    labelQmlError->setObjectName(QStringLiteral("labelQmlError"));
    labelQmlError->setTextFormat(Qt::PlainText);
    labelQmlError->setWordWrap(true);
    outer->addWidget(labelQmlError);

    labelQmlNotice = new QLabel(this);
    labelQmlNotice->setObjectName(QStringLiteral("labelQmlNotice"));
    labelQmlNotice->setTextFormat(Qt::PlainText);
    labelQmlNotice->setWordWrap(true);
    labelQmlNotice->setStyleSheet(QStringLiteral("color: #B00000"));
    labelQmlNotice->hide();
    outer->addWidget(labelQmlNotice);

    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setObjectName(QStringLiteral("splitter"));
    tbDataObjects = new QTableView(m_splitter);
    tbDataObjects->setObjectName(QStringLiteral("tbDataObjects"));
    tbDataObjects->setItemDelegate(new ZorCellEditDelegate(tbDataObjects));
    tbDataObjects->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Rows dragged out of the table are copied, never moved; a drop onto an existing row
    // overwrites it.
    tbDataObjects->setDragDropMode(QAbstractItemView::DragDrop);
    tbDataObjects->setDefaultDropAction(Qt::CopyAction);
    tbDataObjects->setDragDropOverwriteMode(true);
    m_screenArea = new QWidget(m_splitter);
    m_screenArea->setObjectName(QStringLiteral("screenArea"));
    gridLayoutUiPanel = new QGridLayout(m_screenArea);
    gridLayoutUiPanel->setObjectName(QStringLiteral("gridLayoutUiPanel"));
    gridLayoutUiPanel->setContentsMargins(0, 0, 0, 0);
    m_splitter->addWidget(tbDataObjects);
    m_splitter->addWidget(m_screenArea);
    // The screen gets three times the table's share of the height.
    m_splitter->setStretchFactor(1, 3);
    outer->addWidget(m_splitter, 1);
}

// The object name lets connectSlotsByName find the on_<name>_triggered slot. The action is added
// to the panel as well as the toolbar, so its shortcut also works when the toolbar is hidden.
QAction *ZorContentUiPanel::addToolAction(const char *name, const QString &text,
                                          const QString &toolTip, const QString &icon,
                                          bool checkable)
{
    auto *action = new QAction(QIcon(icon), text, this);
    action->setObjectName(QLatin1String(name));
    action->setToolTip(toolTip);
    action->setCheckable(checkable);
    // Keys work while the focus is anywhere in the panel, and only while
    // the action is visible and enabled.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_toolBar->addAction(action);
    addAction(action);
    return action;
}

void ZorContentUiPanel::setupActions()
{
    const QString icons = QStringLiteral(":/Toolbar/Icons/");
    actionDesignRuntimeMode = addToolAction(
        "actionDesignRuntimeMode", tr("Design Mode"),
        tr("Toggle design mode to add, delete or change UI elements"),
        icons + QStringLiteral("Toolbars2/ToolPencil.png"), true);
    actionReloadQml = addToolAction(
        "actionReloadQml", tr("Reload UI"),
        tr("Reload UI using the current data objects and UI (.qml) files (F5)"),
        icons + QStringLiteral("Toolbars2/Update.png"), false);
    // F5 reloads only in design mode: the slot checks the mode, and outside it the action is
    // hidden and disabled.
    actionReloadQml->setShortcut(QKeySequence(Qt::Key_F5));
    actionShowData = addToolAction("actionShowData", tr("Show Data Objects"),
                                   tr("Display the data objects associated with the UI elements"),
                                   icons + QStringLiteral("Toolbars2/DataTable.png"), true);
    actionPaste = addToolAction("actionPaste", tr("Paste"), tr("Paste data object from clipboard"),
                                icons + QStringLiteral("Clipboard Paste.png"), false);
    actionPaste->setShortcut(QKeySequence::Paste);
    actionDelete = addToolAction("actionDelete", tr("Delete"), tr("Delete data object"),
                                 icons + QStringLiteral("toolbar_deleteFromEditor_32x32.png"), false);
    actionDelete->setShortcut(QKeySequence::Delete);
    actionCut = addToolAction("actionCut", tr("Cut"), tr("Cut data object to clipboard"),
                              icons + QStringLiteral("Clipboard Cut.png"), false);
    actionCut->setShortcut(QKeySequence::Cut);
    actionCopy = addToolAction("actionCopy", tr("Copy"), tr("Copy data object to clipboard"),
                               icons + QStringLiteral("Clipboard Copy.png"), false);
    actionCopy->setShortcut(QKeySequence::Copy);
    actionClone = addToolAction("actionClone", tr("Clone"),
                                tr("Clone selected data objects, using a different Node ID"),
                                icons + QStringLiteral("toolbar_uicontrol_clone_32x32.png"), false);
    actionChangeNodeId = addToolAction(
        "actionChangeNodeId", tr("Change ID"), tr("Change Node ID for selected data objects"),
        icons + QStringLiteral("toolbar_uicontrol_changeId_32x32.png"), false);

    connect(actionDesignRuntimeMode, &QAction::toggled, this, &ZorContentUiPanel::designModeDependents);
    connect(actionShowData, &QAction::toggled, this, &ZorContentUiPanel::showDataDependents);
}

// Switches the design tools on or off; Clone and Change ID are never shown on a node panel.
void ZorContentUiPanel::designModeDependents(bool b)
{
    actionReloadQml->setVisible(b);
    actionReloadQml->setEnabled(b);
    actionChangeNodeId->setVisible(b && !isNodePanel());
    actionClone->setVisible(b && !isNodePanel());
    actionShowData->setVisible(b);
    designModeToggleForDataTableActions(b);
}

// Turning the data table off also disables the table actions and clears the selection.
void ZorContentUiPanel::showDataDependents(bool b)
{
    actionChangeNodeId->setEnabled(b);
    actionClone->setEnabled(b);
    tbDataObjects->setVisible(b);
    actionDelete->setEnabled(b);
    actionCut->setEnabled(b);
    actionCopy->setEnabled(b);
    showDataToggleForIndexesSelection(b);
}

bool ZorContentUiPanel::isNodePanel()
{
    return panelUserData() == NodePanelType;
}

// --- set-up and saving ---------------------------------------------------------------------

bool ZorContentUiPanel::setupZorPanel(const QPersistentModelIndex &index, ZorAbstractDomModel *model)
{
    // The base class binds first, so that loadDoc below reads this module's documents; its result
    // is returned even if the QML fails to load.
    const bool bound = ZorPanel::setupZorPanel(index, model);

    m_qmlFileName = DefaultQmlFile;
    bool remoteAllowed = false;
    const QDomDocument qmlData = loadDoc(QStringLiteral("QmlData"));
    if (!qmlData.isNull()) {
        const QDomNodeList names = qmlData.elementsByTagName(QStringLiteral("QmlFilename"));
        // Only exactly one QmlFilename element counts; with none or several, the default file is
        // used.
        if (names.count() == 1) {
            const QString name = names.at(0).toElement().text().trimmed();
            if (!name.isEmpty())
                m_qmlFileName = name;
        }
        const QDomNodeList allow = qmlData.elementsByTagName(QStringLiteral("AllowNetworkAccess"));
        const QString allowed = allow.count() == 1 ? allow.at(0).toElement().text().trimmed() : QString();
        // Remote access is allowed only for "1" or "true" in any letter case; a missing element or
        // any other text denies it.
        remoteAllowed = allowed == QLatin1String("1") || allowed.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    m_networkAccess.setRemoteAllowed(remoteAllowed);
    // The table must exist before loadQml, because connectQmlRoot hands it to the bridge and
    // createAllInstances builds the controls from it.
    createObjectModel();
    loadQml();

    // The box stays hidden on every panel; on a node panel it only carries the "NodeId" property
    // that locks the table.
    comboBoxId->hide();
    if (isNodePanel()) {
        actionChangeNodeId->setVisible(false);
        actionClone->setVisible(false);
        // Set-up may run more than once; UniqueConnection keeps a single connection.
        connect(comboBoxId, &QComboBox::editTextChanged, this,
                &ZorContentUiPanel::lockedNodeIdChanged, Qt::UniqueConnection);
        // The table takes the node id at once, because the box may already hold a value before any
        // edit signal.
        if (m_table)
            m_table->setLockedNodeId(comboBoxId->currentText());
        registerComboBox(QStringLiteral("NodeId"), comboBoxId);
    }
    return bound;
}

void ZorContentUiPanel::createObjectModel()
{
    // A previous table is torn down first: updates stop, the panel is marked stopped, and the
    // bridge lets go of the model before the table is deleted.
    if (m_table) {
        m_table->stopObjectUpdate();
        pushButtonStart->setChecked(false);
        m_running = false;
        disconnectQmlRoot();
        m_table->deleteLater();
        if (m_selection)
            m_selection->deleteLater();
    }
    QDomDocument doc = loadDoc(QStringLiteral("DynamicUi"));
    if (doc.isNull())
        doc = QDomDocument();
    // Parented to the panel; the selection model below is tied to this table and is replaced along
    // with it.
    m_table = new ZorDynamicUiEditModel(doc, isNodePanel(), this);
    m_selection = new QItemSelectionModel(m_table, this);
    ZorEditSession::setViewModel(tbDataObjects, m_table);
    tbDataObjects->setSelectionModel(m_selection);

    for (int column : HiddenColumns)
        tbDataObjects->setColumnHidden(column, true);
    QHeaderView *header = tbDataObjects->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setHighlightSections(false);
    tbDataObjects->verticalHeader()->setHighlightSections(false);
    for (int column : {3, 5, 4})
        tbDataObjects->resizeColumnToContents(column);

    // The table's read and write requests join the same queue as the screen's.
    connect(m_table, &ZorObjEditModel::objectUpdateOut, this,
            &ZorContentUiPanel::enqueueObjectRwRequests);
    connect(m_table, &QAbstractItemModel::dataChanged, this, &ZorContentUiPanel::modelDataChanged);
    connect(m_table, &QAbstractItemModel::rowsInserted, this, &ZorContentUiPanel::modelRowsInserted);
    // What was loaded, in the form this panel writes it: storing it again
    // unchanged is no edit.
    keepDocForm(QStringLiteral("DynamicUi"), storedTable());
}

QString ZorContentUiPanel::commitPanelSettings()
{
    // With no table nothing is stored, and the empty string is returned as on success.
    if (!m_table)
        return QString();
    // The screen's controls write their state into the table first, so that the stored table
    // matches what the screen shows.
    m_bridge.updateModelFromQmlInstances();
    const QDomDocument table = storedTable();
    saveDoc(table, QStringLiteral("DynamicUi"));
    // What the project holds now: the reads that follow compare with it.
    keepDocForm(QStringLiteral("DynamicUi"), table);
    return QString();
}

QDomDocument ZorContentUiPanel::storedTable() const
{
    // The table is stored as it stands, except that values the screen only
    // reads are stored blank and no row keeps a status: they are read again
    // when the screen runs. The live table keeps its values (blanking them
    // there would write the blanks to the node).
    QDomDocument doc;
    // Works on a copy made through XML, so the live table keeps its values and statuses.
    ZorDeviceDescModel::readXml(m_table->toXml(), doc);
    const QString valueAttribute = m_table->headerData(ZorDeviceDescModel::ValueColumn, Qt::Horizontal,
                                                       ZorDeviceDescModel::AttributeNameRole).toString();
    const QString formatAttribute = m_table->headerData(ZorObjEditModel::UiFormatColumn, Qt::Horizontal,
                                                        ZorDeviceDescModel::AttributeNameRole).toString();
    for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement()) {
        const QString updates = ZorDeviceDescModel::formatEntry(e.attribute(formatAttribute),
                                                                QStringLiteral("updates"));
        // For example, a row whose "updates" entry is "r1000" has no 'w' and its value is blanked,
        // while "rw500" keeps its value. Rows without a value attribute are left as they are.
        if (!updates.contains(QLatin1Char('w'), Qt::CaseInsensitive) && e.hasAttribute(valueAttribute))
            e.setAttribute(valueAttribute, blankValueLike(e.attribute(valueAttribute)));
        e.setAttribute(QStringLiteral("zorStatus"), QStringLiteral("0"));
        e.setAttribute(QStringLiteral("zorStatusTxt"), QString());
    }
    // Deep-imports the root element into a new document of type "DynamicUi".
    QDomDocument stored(QStringLiteral("DynamicUi"));
    stored.appendChild(stored.importNode(doc.documentElement(), true));
    return stored;
}

// --- loading the screen --------------------------------------------------------------------

void ZorContentUiPanel::showRefusal(const QString &text)
{
    labelQmlNotice->setText(text);
    labelQmlNotice->show();
}

void ZorContentUiPanel::screenStopped(QQmlEngine *engine, const QString &script, bool forEnd)
{
    // Only the stop of this panel's own engine counts; other panels' screens are ignored.
    if (!m_view || engine != m_engine)
        return;
    // The screen takes no script any more: it goes, so that nothing it
    // showed stands as if it were still kept up to date.
    disconnect(m_view, &ZorDeclarativeView::dataDropped, this, &ZorContentUiPanel::dynamicUiElementDropped);
    gridLayoutUiPanel->removeWidget(m_view);
    disconnectQmlRoot();
    m_view->hide();
    m_view->deleteLater();
    m_view = nullptr;
    m_engine = nullptr;
    m_context = nullptr;
    const QString text =
        forEnd ? tr("QML: %1: %2 was stopped: the program ends").arg(m_qmlFileName, script)
               : tr("QML: %1: %2 %3 and was stopped; the screen stays stopped until it is loaded again")
                     .arg(m_qmlFileName, script, ZorScriptLimit::ranTooLong(ZorScreenWatch::BoundMs));
    labelQmlError->setText(text);
    labelQmlError->show();
    // Start stays disabled until a later loadQml succeeds. With m_view cleared, that load does not
    // bring back the old design mode.
    pushButtonStart->setEnabled(false);
    qWarning().noquote() << text;
}

void ZorContentUiPanel::followWorkingDir(const QString &previous, const QString &current)
{
    Q_UNUSED(previous);
    m_folderFollower.follow(current);
}

bool ZorContentUiPanel::loadQml()
{
    // Design mode carries over to the new screen only when the old view was in design mode and the
    // new screen allows it.
    bool oldDesignMode = false;
    if (m_view) {
        // Cleared so that the new screen alone decides, through its disallowDesignMode property.
        m_designModeDisallowed = false;
        oldDesignMode = m_view->designMode();
        disconnect(m_view, &ZorDeclarativeView::dataDropped, this,
                   &ZorContentUiPanel::dynamicUiElementDropped);
        gridLayoutUiPanel->removeWidget(m_view);
        disconnectQmlRoot();
        m_view->close();
        m_view->hide();
        m_view->deleteLater();
        m_view = nullptr;
        m_engine = nullptr;
        m_context = nullptr;
    }

    // A new view is built for every load; the old one is deleted later, after the current event.
    m_view = new ZorDeclarativeView(m_screenArea);
    m_view->setObjectName(QStringLiteral("declarativeView"));
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    gridLayoutUiPanel->addWidget(m_view, 0, 0);
    m_engine = m_view->engine();
    m_context = m_view->rootContext();
    // Both are set before setSource, so that everything the screen fetches while loading goes
    // through the network guard and the folder follower.
    m_engine->setNetworkAccessManagerFactory(&m_networkAccess);
    m_engine->setUrlInterceptor(&m_folderFollower);
    labelQmlNotice->hide();
    labelQmlNotice->clear();

    const QString folder = ZorApplServices::workingDir();
    m_folderFollower.loadedFrom(folder);
    // For example, with the working folder "/p" and the default name, the screen is loaded from
    // "/p/QML/ZorUiMain.qml".
    const QString path = folder + QStringLiteral("/QML/") + m_qmlFileName;
    QString error;
    bool loaded = false;
    if (!QFileInfo::exists(path)) {
        // The %1 is filled with the file name when the label text is built below.
        error = tr("Cannot find file %1");
    } else {
        // The screen's scripts of its load run under the bound as one run.
        const ZorScreenWatch::Run run(
            m_engine, QT_TRANSLATE_NOOP("ZorScreenWatch", "the script run as the screen loaded (its bindings, "
                                                          "Component.onCompleted)"));
        // Published before the screen is built, so that its bindings and
        // Component.onCompleted handlers find ZorUi.
        m_context->setContextProperty(QStringLiteral("ZorUi"), &m_bridge);
        m_view->setResizeMode(QQuickWidget::SizeRootObjectToView);
        m_view->setSource(QUrl::fromLocalFile(path));
        connect(m_view, &ZorDeclarativeView::dataDropped, this,
                &ZorContentUiPanel::dynamicUiElementDropped, Qt::UniqueConnection);
        // There is no root object when the load failed; the error is then taken from the view's
        // status below.
        if (QObject *root = m_view->rootObject()) {
            m_designModeDisallowed = root->property("disallowDesignMode").toBool();
            // Such a screen hides the tool frame and forces both modes off, in both the view and
            // the QML.
            if (m_designModeDisallowed) {
                frameTools->hide();
                actionDesignRuntimeMode->setChecked(false);
                actionShowData->setChecked(false);
                m_view->setDesignMode(false);
                tellDesignMode(false);
            }
            connectQmlRoot();
            if (oldDesignMode && !m_designModeDisallowed) {
                m_view->setDesignMode(true);
                tellDesignMode(true);
            }
            // Runs after connectQmlRoot, so the instances are built against the table that the
            // bridge now holds.
            m_bridge.createAllInstances();
            loaded = true;
        }
    }
    // Each QML error is appended after a comma, for example "Fatal error when loading file
    // %1,e1,e2".
    if (!loaded && m_view->status() == QQuickWidget::Error) {
        error = tr("Fatal error when loading file %1");
        for (const QQmlError &e : m_view->errors()) {
            if (!error.endsWith(QLatin1Char(',')))
                error += QLatin1Char(',');
            error += e.toString();
        }
    }
    labelQmlError->setVisible(!loaded);
    pushButtonStart->setEnabled(loaded);
    labelQmlError->setText(loaded ? QString()
                                  : QStringLiteral("QML: ") + QString(error).replace(QStringLiteral("%1"), m_qmlFileName));
    return loaded;
}

namespace {

// The screen's root signals and the bridge slots they feed.
struct RootConnection
{
    const char *signal;
    const char *slot;
};
// One table serves both connecting and disconnecting, so the two always cover the same signals.
const RootConnection RootConnections[] = {
    {SIGNAL(valueChanged(QString, QString)), SLOT(qmlValueChanged(QString, QString))},
    {SIGNAL(instanceClosed(QString, QString)), SLOT(qmlInstanceClosed(QString, QString))},
    {SIGNAL(instancePositionChanged(QString, QString, int, int)),
     SLOT(qmlInstancePositionChanged(QString, QString, int, int))},
    {SIGNAL(messageStrOut(QString)), SLOT(qmlMessageStrOut(QString))},
};

// The root may declare only some of these signals; only those it declares are connected, so no
// connection is attempted for the others.
bool hasSignal(const QObject *object, const char *signal)
{
    // SIGNAL() puts a code digit in front of the signature.
    return object->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signal + 1)) >= 0;
}

} // namespace

void ZorContentUiPanel::connectQmlRoot()
{
    m_bridge.setModel(m_table);
    m_bridge.setView(m_view);
    QObject *root = m_view ? m_view->rootObject() : nullptr;
    if (!root)
        return;
    for (const RootConnection &c : RootConnections) {
        if (hasSignal(root, c.signal))
            connect(root, c.signal, &m_bridge, c.slot, Qt::UniqueConnection);
    }
}

void ZorContentUiPanel::disconnectQmlRoot()
{
    if (!m_view)
        return;
    if (QObject *root = m_view->rootObject()) {
        for (const RootConnection &c : RootConnections) {
            if (hasSignal(root, c.signal))
                disconnect(root, c.signal, &m_bridge, c.slot);
        }
    }
    // The bridge drops its model even when no root exists.
    m_bridge.clearModel();
}

// --- messages ------------------------------------------------------------------------------

void ZorContentUiPanel::processIn(const ZorMessage &msg)
{
    // The node id box takes a new "NodeId" without a signal when it adds the
    // value as a new item; the table follows it here.
    if ((msg.msgType() == KM_GETPROPERTY || msg.msgType() == KM_SETPROPERTY) && isNodePanel() && m_table
        && comboBoxId->currentText() != m_table->lockedNodeId())
        lockedNodeIdChanged(comboBoxId->currentText());
    // The message is handled before the queue moves on, so the table sees the answer before the
    // next request is sent.
    handleIncoming(msg);
    // Its own request answered, not a peer's of the same id.
    if (m_busy && msg.isSameMessage(m_current)) {
        m_busy = false;
        sendNextRequest();
    }
}

void ZorContentUiPanel::handleIncoming(const ZorMessage &msg)
{
    // Read answers, errors and cancels go through takeReadAnswer; writes and read requests that
    // are still pending go straight to the table.
    if (isObjectListRequest(msg) && m_table) {
        if (msg.msgType() == KM_OBJLIST_READ && msg.msgState() != KS_REQUEST && msg.msgState() != KS_WAITING)
            takeReadAnswer(msg);
        else
            m_table->objectUpdateIn(msg);
    }
    // The bridge sees every message, so the screen can react to any traffic.
    m_bridge.zorMessageIn(msg);
    // Only this panel's own status updates the Start button and the running state.
    if (msg.msgType() == KM_STATUS && (msg.msgState() == KS_INFO || msg.msgState() == KS_ANSWER)
        && msg.origin() == panelName())
        showModuleStatus(msg.data().toInt());
}

// The values the screen reads are the node's, not edits of the user's: a
// table that holds what the project stores still does after a read (what
// the user changed before is a change all the same).
void ZorContentUiPanel::takeReadAnswer(const ZorMessage &msg)
{
    // Checked before the answer is applied. For example, an unedited table stays unedited after a
    // read, while a table the user has already edited stays edited.
    const bool stored = isDocFormKept(QStringLiteral("DynamicUi"), storedTable());
    m_table->objectUpdateIn(msg);
    if (stored)
        keepDocForm(QStringLiteral("DynamicUi"), storedTable());
}

void ZorContentUiPanel::sendUiPanelMsg(ZorMessage msg)
{
    // Object reads and writes from the screen are queued like the table's; other messages go out
    // at once, marked with the panel type as origin.
    if (isObjectListRequest(msg)) {
        enqueueObjectRwRequests(msg);
        return;
    }
    ZorMessage out(msg);
    out.setOrigin(panelUserData());
    emit msgOut(out);
}

void ZorContentUiPanel::enqueueObjectRwRequests(ZorMessage msg)
{
    // The request is sent at once when nothing is in flight, otherwise it waits for processIn to
    // release it.
    m_queue.append(msg);
    if (!m_busy)
        sendNextRequest();
    // Checked after sending: once the waiting requests reach QueueLimit, all of them are
    // cancelled, but the one in flight is not.
    if (m_queue.size() >= QueueLimit) {
        qDebug() << "UI Panel: OBJECT RW QUEUE OVERFLOW. CLEARING.";
        cancelQueuedRequests();
    }
}

void ZorContentUiPanel::sendNextRequest()
{
    // While stopped, nothing is sent: every waiting request is answered as cancelled.
    if (!m_running) {
        cancelQueuedRequests();
        // Inside a cancelling pass (the table asked again in reaction to a
        // cancelled answer) that pass answers the new request too.
        if (m_cancelling)
            return;
    }
    // Busy exactly when a request is taken from the queue; an empty queue leaves the panel idle.
    m_busy = !m_queue.isEmpty();
    if (!m_busy)
        return;
    m_current = m_queue.takeFirst();
    m_current.setOrigin(panelUserData());
    emit msgOut(m_current);
    // Set after emitting, so the copy that was sent keeps its state; the kept copy is what
    // processIn matches answers against.
    m_current.setMsgState(KS_WAITING);
}

void ZorContentUiPanel::cancelQueuedRequests()
{
    // The guard stops recursion when the table or the bridge queues a request while reacting to a
    // cancel.
    if (m_cancelling)
        return;
    m_cancelling = true;
    // Runs until the queue is empty, so requests added during the loop are cancelled in the same
    // pass.
    while (!m_queue.isEmpty()) {
        ZorMessage cancelled = m_queue.takeFirst();
        cancelled.setOrigin(panelUserData());
        cancelled.setMsgState(KS_CANCEL);
        // Each cancelled request comes back through handleIncoming as a cancel, so the table and
        // the bridge see the request end.
        handleIncoming(cancelled);
    }
    m_cancelling = false;
}

// --- running -------------------------------------------------------------------------------

void ZorContentUiPanel::restartObjectUpdate()
{
    if (!m_table)
        return;
    // Every object read again at once; values read while it ran stay
    // current, those of a stopped table become so with their first answer.
    m_table->restartObjectUpdate();
}

void ZorContentUiPanel::showModuleStatus(int status)
{
    // A repeated status changes nothing; only a change updates the state and the button.
    if (status == m_lastStatus)
        return;
    // Zero or less means stopped. For example, 1200 reads "Read/Write Error", 2500 reads "Error",
    // 100 reads "Running" and 0 reads "Start".
    if (status <= 0) {
        if (m_table)
            m_table->stopObjectUpdate();
        m_running = false;
    } else {
        // Running first: the table sends its first reads at once.
        m_running = true;
        restartObjectUpdate();
    }
    pushButtonStart->setChecked(m_running);
    // Disabled (no screen loaded) it must look disabled whatever the colour.
    pushButtonStart->setStyleSheet(QStringLiteral("QPushButton { %1 } QPushButton:disabled { color: #909090; }")
                                       .arg(statusStyleSheet(status)));
    if (!pushButtonStart->isChecked())
        pushButtonStart->setText(tr("Start"));
    else if (status == 1200)
        pushButtonStart->setText(tr("Read/Write Error"));
    else if (status >= 2000)
        pushButtonStart->setText(tr("Error"));
    else
        pushButtonStart->setText(tr("Running"));
    m_lastStatus = status;
}

void ZorContentUiPanel::on_pushButtonStart_clicked(bool checked)
{
    // Only asks the module; the button's checked state is set again by the status that follows.
    sendGuiMsg(ZorMessage(checked ? KM_START : KM_STOP, KS_REQUEST));
}

void ZorContentUiPanel::startUi()
{
    sendGuiMsg(ZorMessage(KM_START, KS_REQUEST));
}

void ZorContentUiPanel::on_pushButtonStop_clicked()
{
    // Unchecking Start also disables Stop through the toggled connection made in setupForm.
    pushButtonStart->setChecked(false);
    sendGuiMsg(ZorMessage(KM_STOP, KS_REQUEST));
}

void ZorContentUiPanel::setGuiMode(int mode)
{
    ZorPanel::setGuiMode(mode);
    // Modes 4 and 5 hide Start and Stop and start the screen by themselves after StartDelayMs.
    const bool operatorMode = mode == 4 || mode == 5;
    const bool buttons = panelUserData() == UiPanelType && !operatorMode;
    pushButtonStart->setVisible(buttons);
    pushButtonStop->setVisible(buttons);
    if (operatorMode)
        QTimer::singleShot(StartDelayMs, this, &ZorContentUiPanel::startUi);
}

void ZorContentUiPanel::setUserLevel(int level)
{
    ZorPanel::setUserLevel(level);
    // Levels 1 and below get no toolbar and are taken out of design mode.
    m_toolBar->setVisible(level > 1);
    if (level <= 1)
        leaveDesignMode();
}

void ZorContentUiPanel::leaveDesignMode()
{
    // setChecked does not emit triggered, so the view and the QML are told directly below.
    actionDesignRuntimeMode->setChecked(false);
    actionShowData->setChecked(false);
    if (m_view)
        m_view->setDesignMode(false);
    tellDesignMode(false);
}

// --- design mode ---------------------------------------------------------------------------

void ZorContentUiPanel::on_actionDesignRuntimeMode_triggered(bool on)
{
    // Leaving design mode also turns off the data table.
    if (!on)
        actionShowData->setChecked(false);
    if (m_view)
        m_view->setDesignMode(on);
    tellDesignMode(on);
}

void ZorContentUiPanel::tellDesignMode(bool on)
{
    // The QML handler runs under the screen watch's bound, like any other script the screen runs.
    const ZorScreenWatch::Run run(m_engine, QT_TRANSLATE_NOOP("ZorScreenWatch", "its handler of designModeToggled"));
    emit m_bridge.designModeToggled(on);
}

void ZorContentUiPanel::designModeToggleForDataTableActions(bool b)
{
    for (QAction *a : {actionCopy, actionCut, actionPaste, actionDelete})
        a->setVisible(b);
    // Paste is enabled whenever design mode is on; Copy, Cut and Delete are disabled when design
    // mode is left.
    actionPaste->setEnabled(b);
    if (!b) {
        if (m_selection)
            m_selection->clearSelection();
        actionCopy->setEnabled(false);
        actionCut->setEnabled(false);
        actionDelete->setEnabled(false);
    }
}

void ZorContentUiPanel::showDataToggleForIndexesSelection(bool b)
{
    if (!b && m_selection)
        m_selection->clearSelection();
}

void ZorContentUiPanel::on_actionReloadQml_triggered()
{
    // F5 does nothing outside design mode.
    if (actionDesignRuntimeMode->isChecked())
        loadQml();
}

void ZorContentUiPanel::qmlRefreshRequired(QString)
{
    // Any model change reported by the bridge rebuilds the whole screen.
    loadQml();
}

void ZorContentUiPanel::dynamicUiElementDropped(QString text, QPoint pos)
{
    if (!m_table)
        return;
    // The dropped text is parsed in a scratch model first, so that the rows can be completed
    // before they reach the panel's table.
    QMimeData mime;
    mime.setText(text);
    ZorDynamicUiEditModel dropped(QDomDocument(), isNodePanel());
    // On a node panel the dropped rows take the panel's node id.
    if (isNodePanel())
        dropped.setLockedNodeId(m_table->lockedNodeId());
    dropped.dropMimeData(&mime, Qt::CopyAction, 0, 0, QModelIndex());

    // Every control gets a shape and an update rate.
    for (int r = 0; r < dropped.rowCount(); ++r) {
        const QModelIndex formatCell = dropped.index(r, ZorObjEditModel::UiFormatColumn);
        QString format = formatCell.data().toString();
        QString shape = shapeOf(format);
        // For example, a format with neither "shape" nor "type" becomes a "label" that is read
        // every 1000 (updates "r1000").
        if (shape.isEmpty())
            shape = QStringLiteral("label");
        QString updates = ZorDeviceDescModel::formatEntry(format, QStringLiteral("updates"));
        if (updates.isEmpty())
            updates = QStringLiteral("r1000");
        ZorDeviceDescModel::setFormatEntry(format, QStringLiteral("shape"), shape);
        ZorDeviceDescModel::setFormatEntry(format, QStringLiteral("updates"), updates);
        dropped.setData(formatCell, format, Qt::EditRole);
    }

    const bool ranBefore = m_running;
    // Object updates pause while rows are added and are restarted once all rows are in.
    if (ranBefore) {
        m_table->stopObjectUpdate();
        pushButtonStart->setChecked(false);
    }

    int x = pos.x();
    int y = pos.y();
    // Rows are added one at a time, each control 20 pixels right and down from the one before: a
    // drop at (100,50) with three rows places them at (100,50), (120,70) and (140,90).
    for (int r = 0; r < dropped.rowCount(); ++r) {
        std::unique_ptr<QMimeData> one(dropped.mimeData({dropped.index(r, 0)}));
        m_table->dropMimeData(one.get(), Qt::CopyAction, 0, 0, QModelIndex());
        const QString id = dropped.index(r, 0).data(DataObjectIdRole).toString();
        const QModelIndex row = m_table->findDataObject(id);
        // A control is created only when the row can be found in the table by its data object id;
        // the instance text is "shape,x,y".
        if (row.isValid()) {
            const QString format = m_table->index(row.row(), ZorObjEditModel::UiFormatColumn).data().toString();
            m_bridge.createInstance(QStringLiteral("%1,%2,%3").arg(shapeOf(format)).arg(x).arg(y), row.row());
        }
        x += 20;
        y += 20;
    }
    // Rows whose controls the screen did not create go again.
    m_bridge.updateModelFromQmlInstances();

    if (ranBefore) {
        m_running = true;
        restartObjectUpdate();
        pushButtonStart->setChecked(true);
    }
}

// --- clipboard and table editing -----------------------------------------------------------

QModelIndexList ZorContentUiPanel::selectedRows() const
{
    // Returns one column-0 index per selected row, in row order: cells (5,2), (2,1) and (5,3) give
    // rows 2 and 5.
    if (!m_selection)
        return {};
    QSet<int> seen;
    QModelIndexList rows;
    for (const QModelIndex &i : m_selection->selectedIndexes()) {
        if (!seen.contains(i.row())) {
            seen.insert(i.row());
            rows << i.sibling(i.row(), 0);
        }
    }
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    return rows;
}

void ZorContentUiPanel::pasteMimeToView(const QMimeData *mime)
{
    if (!m_view || !mime)
        return;
    // The data goes to the view as a drop at its top-left corner.
    m_view->dropData(mime, QPoint(0, 0));
}

void ZorContentUiPanel::on_actionPaste_triggered()
{
    if (m_table)
        pasteMimeToView(QApplication::clipboard()->mimeData());
}

void ZorContentUiPanel::on_actionCopy_triggered()
{
    if (!m_table || !m_selection || m_selection->selectedIndexes().isEmpty())
        return;
    QApplication::clipboard()->setMimeData(m_table->mimeData(m_selection->selectedIndexes()));
}

void ZorContentUiPanel::on_actionCut_triggered()
{
    if (!m_table || !m_selection || m_selection->selectedIndexes().isEmpty())
        return;
    on_actionCopy_triggered();
    // Rows are removed from the table and the screen is rebuilt without their controls.
    m_table->removeRows(selectedRows());
    loadQml();
}

void ZorContentUiPanel::on_actionDelete_triggered()
{
    if (!m_table || !m_selection || m_selection->selectedIndexes().isEmpty())
        return;
    m_table->removeRows(selectedRows());
    loadQml();
}

int ZorContentUiPanel::askNodeId(const QString &title, const QString &label, bool *ok)
{
    QInputDialog dialog(this, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog.setObjectName(QStringLiteral("nodeIdDialog"));
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    // CANopen node ids 1 to 127, starting at 1. The value is returned even when the dialog is
    // cancelled; *ok tells whether it was accepted.
    dialog.setIntRange(1, 127);
    dialog.setIntStep(1);
    dialog.setIntValue(1);
    *ok = dialog.exec() == QDialog::Accepted;
    return dialog.intValue();
}

void ZorContentUiPanel::on_actionChangeNodeId_triggered()
{
    if (!m_table)
        return;
    const bool ranBefore = m_running;
    // With no selection, every row is re-addressed; the temporary select-all is cleared again
    // below.
    const bool selectedAll = m_selection && !m_selection->hasSelection();
    if (selectedAll)
        tbDataObjects->selectAll();
    bool ok = false;
    const int nodeId = askNodeId(tr("Change Node ID"),
                                 tr("Choose a new CANopen Node ID\nfor the selected table elements:"), &ok);
    if (ok) {
        // Re-addressing changes the rows' ids, not their places.
        QList<int> rows;
        for (const QModelIndex &i : selectedRows())
            rows << i.row();
        for (int r : rows)
            m_table->setData(m_table->index(r, ZorDeviceDescModel::NodeIdColumn), QString::number(nodeId),
                             Qt::EditRole);
    }
    if (selectedAll && m_selection)
        m_selection->clearSelection();
    // The selection has already been restored, so a cancel changes nothing else.
    if (!ok)
        return;
    // The screen is rebuilt for the new ids, and reads restart if the panel ran before.
    loadQml();
    m_bridge.updateModelFromQmlInstances();
    if (ranBefore) {
        m_running = true;
        restartObjectUpdate();
        pushButtonStart->setChecked(true);
    }
}

void ZorContentUiPanel::on_actionClone_triggered()
{
    if (!m_table || !m_selection || m_selection->selectedIndexes().isEmpty())
        return;
    bool ok = false;
    const int nodeId = askNodeId(
        tr("Clone UI Elements"),
        tr("Clone the UI elements of the selected\nobject table rows, using a different Node ID:"), &ok);
    if (!ok)
        return;
    std::unique_ptr<QMimeData> selected(m_table->mimeData(m_selection->selectedIndexes()));
    // The selected rows are copied into a scratch node-locked model, which gives them the new node
    // id, and are then pasted onto the screen as new controls.
    ZorDynamicUiEditModel clones(QDomDocument(), true);
    clones.setLockedNodeId(QString::number(nodeId));
    clones.dropMimeData(selected.get(), Qt::CopyAction, 0, 0, QModelIndex());
    std::unique_ptr<QMimeData> all(clones.allObjectsMimeData());
    pasteMimeToView(all.get());
}

void ZorContentUiPanel::lockedNodeIdChanged(QString id)
{
    if (!m_table)
        return;
    m_table->setLockedNodeId(id);
    // The screen is rebuilt for the new node, and reads restart only while the panel runs.
    loadQml();
    m_bridge.updateModelFromQmlInstances();
    if (m_running)
        restartObjectUpdate();
}

// --- table columns -------------------------------------------------------------------------

void ZorContentUiPanel::resizeTableColumns()
{
    // Columns 3, 5 and 4 are also sized when the table is made; 13 and 14 are sized only here.
    for (int column : {3, 5, 4, 13, 14})
        tbDataObjects->resizeColumnToContents(column);
}

void ZorContentUiPanel::startResizeTimer()
{
    if (!m_resizeTimer.isActive())
        m_resizeTimer.start();
}

void ZorContentUiPanel::modelDataChanged(QModelIndex, QModelIndex)
{
    startResizeTimer();
}

void ZorContentUiPanel::modelRowsInserted(QModelIndex, int, int)
{
    startResizeTimer();
}

void ZorContentUiPanel::tableScrollBarValueChanged(int)
{
    startResizeTimer();
}
