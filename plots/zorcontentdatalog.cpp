/*
 * Runs a panel for the data-log module in two modes: live, where a table of monitored objects is
 * edited, sent to the module as its configuration and filled with arriving values; and viewer,
 * where a recorded file is loaded and its companion XML file names the objects. Requests go out
 * through sendGuiMsg, and replies come back through processIn, which tells this panel's own
 * replies by remembered ids. Shared series are read under SharedDataRegistry locks. A snapshot
 * model keeps a recording's objects for its companion file. setupZorPanel must run before
 * switchMode, which fills the toolbar that setupZorPanel makes.
 */
#include "zorcontentdatalog.h"

#include "datalogsample.h"
#include "datalogseries.h"
#include "shareddataregistry.h"
#include "zorapplfiles.h"
#include "zorbabelfish.h"
#include "zorcontentplot.h"
#include "zoreditsession.h"
#include "zorfittoolbar.h"
#include "zormoddatalog.h"
#include "zormonitoredititemdelegate.h"
#include "zormonitoringeditmodel.h"
#include "zornewplotdialog.h"
#include "zoroverlaylabel.h"
#include "zorquestionbox.h"
#include "zorworkingdir.h"
#include "zorxmlnesting.h"
#include "zorxmltext.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QShortcut>
#include <QTableView>
#include <QTextCodec>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initPlotResources()
{
    Q_INIT_RESOURCE(zorploticons);
}

namespace {

// Milliseconds to wait for a series's lock when copying a scaling into it or reading its first
// sample; if the lock is not got in time, that series is skipped.
constexpr int LockTimeoutMs = 5000;
// A look at a series for its failed samples, once a second: one the module
// holds longer is looked at the next time.
constexpr int FailureLockMs = 50;
// The data-log module's status while it acquires.
constexpr int LiveRunningStatus = 101;
// Requests of the panel whose replies are known as its own: the panel sends
// one at a time, and the module answers each at once.
constexpr int OwnRequestsKept = 32;
// Model columns this panel reads; value, sampling and rate are shown only in live mode, and edits
// to sampling, rate or scaling are passed on in monitoringDataChanged.
constexpr int ValueColumn = 5;
constexpr int NameColumn = 3;
constexpr int ScalingColumn = 13;
constexpr int SamplingColumn = 14;
constexpr int RateColumn = 15;
// Item data role under which column 0 of a row gives the data object id; the id is the key into
// m_sharedIds and the channel named for plots and for clearing.
constexpr int DataObjectIdRole = 48;
// Name of the stored document that holds the live list of monitored objects: switchMode loads it
// and commitPanelSettings saves it.
const char MonitoringDoc[] = "MonitoringObjects";
// Record replaces the word DATETIME with the current time, its colons turned to dashes, so each
// recording gets a file of its own.
const char DefaultRecordingName[] = "measurements_DATETIME.csv";

} // namespace

// The comma expression in the base initializer registers the icon resources before ZorPanel is
// built, so the icons makeAction loads are there. The constructor only makes actions and widgets;
// the toolbar, overlay, model and the links between actions come in setupZorPanel.
ZorContentDataLog::ZorContentDataLog(QWidget *parent)
    : ZorPanel((initPlotResources(), parent))
    , m_delegate(new ZorMonitorEditItemDelegate(this))
{
    setObjectName(QStringLiteral("ZorContentDataLog"));
    setWindowTitle(QStringLiteral("ZorContentDataLog"));
    resize(557, 482);

    // Start and Record are checkable, and their checked state mirrors what the module does; Stop
    // starts unchecked and disabled until setupZorPanel links it to Start.
    actionStart = makeAction("actionStart", tr("Start"), tr("Start live data acquisition"), "start.png", true);
    actionStop = makeAction("actionStop", tr("Stop"), tr("Stop live data acquisition"), "stop.png", true);
    actionStop->setChecked(false);
    actionStop->setEnabled(false);
    actionRecord = makeAction("actionRecord", tr("Record"), tr("Start / Stop recording to file"), "record.png", true);
    actionOpen = makeAction("actionOpen", tr("Open"), tr("Open an existing recording file"), "open.png");
    actionDelete = makeAction("actionDelete", tr("Delete"), tr("Delete selected data object from table"), "delete.png");
    actionCopy = makeAction("actionCopy", tr("Copy"), tr("Copy data objects to clipboard"), "copy.png");
    actionPaste = makeAction("actionPaste", tr("Paste"), tr("Paste data objects from clipboard"), "paste.png");
    actionNewPlot = makeAction("actionNewPlot", tr("New Plot"), tr("Create new plot for one or several data objects"),
                               "plot.png");
    actionCut = makeAction("actionCut", tr("Cut"), tr("Cut data objects to clipboard"), "cut.png");
    actionCancel = makeAction("actionCancel", tr("Cancel"), tr("Cancel the loading of a recording file"), "cancel.png");
    actionClearMeasurements = makeAction("actionClearMeasurements", tr("Clear"), tr("Clear all accumulated live data"),
                                         "clear.png");
    actionReloadRecording = makeAction("actionReloadRecording", tr("Reload"),
                                       tr("Reload the currently selected recording file"), "reload.png");
    actionToggleLiveMode = makeAction("actionToggleLiveMode", tr("Live Mode"),
                                      tr("Close file and switch back to live mode"), "live.png");

    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    grid->setSpacing(6);
    grid->setContentsMargins(11, 11, 11, 11);
    m_toolbarLayout = new QGridLayout;
    m_toolbarLayout->setObjectName(QStringLiteral("gridLayoutToolbar"));
    auto *container = new QFrame(this);
    container->setObjectName(QStringLiteral("frameToolbarContainer"));
    m_toolbarLayout->addWidget(container, 1, 0);
    grid->addLayout(m_toolbarLayout, 0, 0);

    auto *fields = new QGridLayout;
    fields->setObjectName(QStringLiteral("gridLayout"));
    m_labelState = new QLabel(tr("Status"), this);
    m_labelState->setObjectName(QStringLiteral("labelState"));
    m_state = new QLineEdit(this);
    m_state->setObjectName(QStringLiteral("lineEditState"));
    m_state->setReadOnly(true);
    m_state->setEnabled(false);
    m_state->setMinimumHeight(20);
    m_labelRecordingPath = new QLabel(tr("Recording File"), this);
    m_labelRecordingPath->setObjectName(QStringLiteral("labelRecordingPath"));
    m_recordingPath = new QLineEdit(this);
    m_recordingPath->setObjectName(QStringLiteral("lineEditRecordingPath"));
    m_selectRecordingPath = new QToolButton(this);
    m_selectRecordingPath->setObjectName(QStringLiteral("toolButtonSelectRecordingPath"));
    m_selectRecordingPath->setText(QStringLiteral("..."));
    fields->addWidget(m_labelState, 0, 0);
    fields->addWidget(m_state, 0, 1, 1, 2);
    fields->addWidget(m_labelRecordingPath, 1, 0);
    fields->addWidget(m_recordingPath, 1, 1);
    fields->addWidget(m_selectRecordingPath, 1, 2);
    grid->addLayout(fields, 1, 0);

    auto *column = new QVBoxLayout;
    column->setObjectName(QStringLiteral("verticalLayout"));
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("tableViewMonitoringConfig"));
    m_warning = new QLabel(this);
    m_warning->setObjectName(QStringLiteral("labelWarning"));
    m_warning->setWordWrap(true);
    m_warning->setStyleSheet(QStringLiteral("background-color: #FEE600; color:black; padding: 3px;"));
    m_warning->hide();
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progressBar"));
    column->addWidget(m_table);
    column->addWidget(m_warning);
    column->addWidget(m_progress);
    grid->addLayout(column, 2, 0);

    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                             | QAbstractItemView::AnyKeyPressed);
    m_table->setAlternatingRowColors(false);
    m_table->horizontalHeader()->setDefaultSectionSize(50);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->setDragEnabled(true);
    m_table->setDragDropMode(QAbstractItemView::DragDrop);
    m_table->setDefaultDropAction(Qt::CopyAction);
    takeOpenEntriesBeforeDrops(m_table);
    m_table->setItemDelegate(m_delegate);
    m_table->setFocus();
    // The filter keeps the overlay fitted to the table when the table is resized.
    m_table->installEventFilter(this);
    m_progress->hide();

    connect(actionStart, &QAction::triggered, this, &ZorContentDataLog::on_actionStart_triggered);
    connect(actionStop, &QAction::triggered, this, &ZorContentDataLog::on_actionStop_triggered);
    connect(actionRecord, &QAction::triggered, this, &ZorContentDataLog::on_actionRecord_triggered);
    connect(actionOpen, &QAction::triggered, this, qOverload<>(&ZorContentDataLog::on_actionOpen_triggered));
    connect(actionDelete, &QAction::triggered, this, &ZorContentDataLog::on_actionDelete_triggered);
    connect(actionCopy, &QAction::triggered, this, &ZorContentDataLog::on_actionCopy_triggered);
    connect(actionPaste, &QAction::triggered, this, &ZorContentDataLog::on_actionPaste_triggered);
    connect(actionCut, &QAction::triggered, this, &ZorContentDataLog::on_actionCut_triggered);
    connect(actionNewPlot, &QAction::triggered, this, &ZorContentDataLog::on_actionNewPlot_triggered);
    connect(actionCancel, &QAction::triggered, this, &ZorContentDataLog::on_actionCancel_triggered);
    connect(actionClearMeasurements, &QAction::triggered, this,
            &ZorContentDataLog::on_actionClearMeasurements_triggered);
    connect(actionReloadRecording, &QAction::triggered, this, &ZorContentDataLog::on_actionReloadRecording_triggered);
    connect(actionToggleLiveMode, &QAction::triggered, this, &ZorContentDataLog::on_actionToggleLiveMode_triggered);
    connect(m_selectRecordingPath, &QToolButton::clicked, this,
            &ZorContentDataLog::on_toolButtonSelectRecordingPath_clicked);
    connect(m_table, &QTableView::doubleClicked, this, &ZorContentDataLog::on_tableViewMonitoringConfig_doubleClicked);
}

// Asks the module to stop acquiring. If a recording is running, it writes the companion file so
// the recording keeps its object list. It then saves the panel state and deletes a new-plot dialog
// that is still open.
ZorContentDataLog::~ZorContentDataLog()
{
    sendGuiMsg(ZorMessage(KM_STOP, KS_REQUEST, QString()));
    if (actionRecord->isChecked())
        writeCompanionFile();
    savePanelState();
    delete m_dialog.data();
}

// Icons come from the :/DataLog/Icons/ resource prefix; the panel is the action's parent and owns
// it.
QAction *ZorContentDataLog::makeAction(const char *name, const QString &text, const QString &tip, const char *icon,
                                       bool checkable)
{
    auto *action = new QAction(QIcon(QStringLiteral(":/DataLog/Icons/") + QLatin1String(icon)), text, this);
    action->setObjectName(QLatin1String(name));
    action->setToolTip(tip);
    action->setCheckable(checkable);
    return action;
}

bool ZorContentDataLog::setupZorPanel(const QPersistentModelIndex &index, ZorAbstractDomModel *model)
{
    const bool bound = ZorPanel::setupZorPanel(index, model);
    // Qt::UniqueConnection keeps a repeated setup from linking followWorkingDir a second time.
    connect(ZorWorkingDir::notifier(), &ZorWorkingDir::changed, this, &ZorContentDataLog::followWorkingDir,
            Qt::UniqueConnection);
    connect(actionStart, &QAction::toggled, actionStart, &QAction::setDisabled);
    connect(actionStart, &QAction::toggled, actionStop, &QAction::setEnabled);
    connect(actionRecord, &QAction::toggled, m_labelRecordingPath, &QWidget::setDisabled);
    connect(actionRecord, &QAction::toggled, actionClearMeasurements, &QAction::setDisabled);
    connect(actionRecord, &QAction::toggled, m_selectRecordingPath, &QWidget::setDisabled);
    connect(actionRecord, &QAction::toggled, this, &ZorContentDataLog::recordingToggled);
    // Checking and then unchecking Start fires toggled both ways through the links just made,
    // which leaves Start enabled and Stop disabled; Stop checked marks the idle state until the
    // module reports.
    actionStart->setChecked(true);
    actionStart->setChecked(false);
    actionStop->setChecked(true);

    // Text under the icons where the panel is wide enough, the icons alone
    // where it is not: every action (Record, Clear) stays in sight.
    m_toolBar = new ZorFitToolBar(this);
    m_toolbarLayout->addWidget(m_toolBar, 0, 0);

    m_overlay = new ZorOverlayLabel(m_table);
    m_overlay->setText(tr("Drag data objects from the Object Editor to configure scope"));
    m_overlay->setHighlighted(true);
    m_overlay->setAcceptDrops(true);
    m_overlay->installEventFilter(this);
    m_overlay->fitToParent();

    m_live = true;
    // Loads the stored live list and fills the toolbar, which must already exist here.
    switchMode(true);
    // A panel made anew (its dock was closed during a recording, say)
    // shows what the module does rather than a fresh start.
    sendDaqControl(QString::number(ZorModDataLog::ReportState));
    return bound;
}

void ZorContentDataLog::switchMode(bool live)
{
    // When leaving live mode, Record and Stop are triggered so their own handlers send the stop
    // requests and write the companion file. m_live changes only afterwards, so those handlers
    // still see live mode.
    if (!live) {
        if (actionRecord->isChecked())
            actionRecord->trigger();
        if (actionStart->isChecked())
            actionStop->trigger();
    }
    m_live = live;

    // Shortcuts are made once, on the first call, and afterwards only enabled or disabled;
    // WidgetWithChildrenShortcut keeps them to this panel and its children.
    if (m_clipboardKeys.isEmpty()) {
        const std::pair<QKeySequence::StandardKey, void (ZorContentDataLog::*)()> keys[] = {
            {QKeySequence::Cut, &ZorContentDataLog::on_actionCut_triggered},
            {QKeySequence::Copy, &ZorContentDataLog::on_actionCopy_triggered},
            {QKeySequence::Paste, &ZorContentDataLog::on_actionPaste_triggered},
            {QKeySequence::Delete, &ZorContentDataLog::on_actionDelete_triggered},
        };
        for (const auto &key : keys) {
            auto *shortcut = new QShortcut(QKeySequence(key.first), this);
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            connect(shortcut, &QShortcut::activated, this, key.second);
            m_clipboardKeys.append(shortcut);
        }
    }
    for (QShortcut *shortcut : qAsConst(m_clipboardKeys))
        shortcut->setEnabled(live);
    setDragDropMode(live ? 1 : 0);

    // In viewer mode the list starts empty and a companion file fills it later. A missing or empty
    // stored document gives an empty CANopenObjectList root, so the model always gets one.
    QDomDocument doc = live ? loadDoc(QLatin1String(MonitoringDoc)) : QDomDocument();
    if (doc.isNull() || doc.documentElement().isNull()) {
        doc = QDomDocument();
        doc.appendChild(doc.createElement(QStringLiteral("CANopenObjectList")));
    }
    setModelFrom(doc);
    if (live && m_model) {
        // What was loaded, in the form this panel writes it: storing it
        // again unchanged is no edit.
        QDomDocument form;
        ZorDeviceDescModel::readXml(m_model->toXml(), form);
        keepDocForm(QLatin1String(MonitoringDoc), form);
    }

    // The toolbar is rebuilt on every switch, with Open first in both modes.
    m_toolBar->clear();
    m_toolBar->addAction(actionOpen);
    if (live) {
        for (QAction *a : {actionStart, actionStop, actionNewPlot, actionDelete, actionCut, actionCopy, actionPaste,
                           actionRecord, actionClearMeasurements})
            m_toolBar->addAction(a);
        for (QAction *a : {actionStart, actionStop, actionNewPlot, actionDelete, actionCut, actionCopy, actionPaste,
                           actionRecord, actionClearMeasurements, actionOpen})
            a->setVisible(true);
        for (QAction *a : {actionReloadRecording, actionCancel, actionToggleLiveMode})
            a->setVisible(false);
        // Same sequence as in setupZorPanel: Start enabled, Stop disabled and checked, until the
        // module reports its state.
        actionStart->setChecked(true);
        actionStart->setChecked(false);
        actionStop->setChecked(true);
        // The link is made for each new model; the previous model was replaced in setModelFrom and
        // is deleted later.
        connect(m_model.data(), &QAbstractItemModel::rowsInserted, this, &ZorContentDataLog::modelRowsInserted);
        m_recordingPath->setText(QLatin1String(DefaultRecordingName));
    } else {
        for (QAction *a : {actionReloadRecording, actionNewPlot, actionCancel, actionToggleLiveMode})
            m_toolBar->addAction(a);
        for (QAction *a : {actionStart, actionStop, actionDelete, actionCut, actionCopy, actionPaste, actionRecord,
                           actionClearMeasurements})
            a->setVisible(false);
        for (QAction *a : {actionReloadRecording, actionNewPlot, actionToggleLiveMode})
            a->setVisible(true);
        // Reload and New Plot stay disabled until a load ends and setLoadingControls(false)
        // enables them.
        actionReloadRecording->setEnabled(false);
        actionNewPlot->setEnabled(false);
        actionCancel->setVisible(false);
    }
    m_progress->hide();
    m_warning->clear();
    m_warning->hide();
    m_recordingPath->setEnabled(live);
    // The recording path can be chosen only while no recording runs.
    m_selectRecordingPath->setEnabled(!actionRecord->isChecked());
    updateActions();
}

// Replaces the model and the selection model. The old ones are deleted with deleteLater only after
// the view has been given the new ones. The recording snapshot is taken again from the new model,
// and the list counts as unedited.
void ZorContentDataLog::setModelFrom(const QDomDocument &doc)
{
    QPointer<ZorMonitoringEditModel> oldModel = m_model;
    QPointer<QItemSelectionModel> oldSelection = m_selection;
    m_model = new ZorMonitoringEditModel(doc, this, !m_live);
    takeRecordingSnapshot();
    m_selection = new QItemSelectionModel(m_model, this);
    ZorEditSession::setViewModel(m_table, m_model, [this](const QString &note) { showNotKept(note); });
    m_table->setSelectionModel(m_selection);
    // Of columns 0 to 15, only 3, 4 and 13 are shown in both modes; value, sampling and rate
    // follow the mode below.
    for (int c : {0, 1, 2, 6, 7, 8, 9, 10, 11, 12})
        m_table->setColumnHidden(c, true);
    m_table->horizontalHeader()->show();
    for (int c : {ValueColumn, SamplingColumn, RateColumn})
        m_table->setColumnHidden(c, !m_live);
    m_table->setAcceptDrops(m_live);
    connect(m_model.data(), &QAbstractItemModel::dataChanged, this, &ZorContentDataLog::monitoringDataChanged);
    // The model learns at once whether sampling runs, because showDaqStatus passes on only
    // changes.
    m_model->setSampling(isSampling());
    m_listEdited = false;
    if (oldModel)
        oldModel->deleteLater();
    if (oldSelection)
        oldSelection->deleteLater();
}

// Copies every row of the current model into a fresh model through mime data, so the objects of a
// recording stay as they were when it started. Rows added during a recording are appended in
// modelRowsInserted; deleted rows stay in the snapshot.
void ZorContentDataLog::takeRecordingSnapshot()
{
    QPointer<ZorMonitoringEditModel> old = m_snapshot;
    QDomDocument empty;
    empty.appendChild(empty.createElement(QStringLiteral("CANopenObjectList")));
    m_snapshot = new ZorMonitoringEditModel(empty, this, !m_live);
    if (m_model) {
        QScopedPointer<QMimeData> all(m_model->allObjectsMimeData());
        if (all)
            m_snapshot->dropMimeData(all.data(), Qt::CopyAction, 0, 0, QModelIndex());
    }
    if (old)
        old->deleteLater();
}

QString ZorContentDataLog::commitPanelSettings()
{
    // Only a live list is stored; a viewer-mode list comes from a companion file and is not saved
    // here. Storing clears the edited flag, so keepListEdits no longer asks.
    if (m_live && m_model) {
        QDomDocument doc;
        ZorDeviceDescModel::readXml(m_model->toXml(), doc);
        saveDoc(doc, QLatin1String(MonitoringDoc));
        m_listEdited = false;
    }
    return QString();
}

// --- messages -----------------------------------------------------------------

int ZorContentDataLog::sendDaqControl(const QString &data, int state)
{
    // Requests are remembered by id so that their replies can be told from replies to other
    // senders. Only the last OwnRequestsKept ids are kept, so the 33rd request pushes out the
    // first. A StartRecording id is also kept apart until the next start, so isOwnReply still
    // knows it after many later requests.
    const ZorMessage msg(KM_DAQ_CONTROL, state, data);
    if (state == KS_REQUEST) {
        m_ownControl.append(msg.msgId());
        while (m_ownControl.size() > OwnRequestsKept)
            m_ownControl.removeFirst();
        if (ZorModDataLog::daqControlCode(msg) == ZorModDataLog::StartRecording)
            m_recordingRequest = msg.msgId();
    }
    sendGuiMsg(msg);
    return msg.msgId();
}

void ZorContentDataLog::sendConfiguration()
{
    if (!m_model)
        return;
    // The text goes out only when it differs from the last one sent, so edits that leave it
    // unchanged send nothing; on_actionStart_triggered clears the last text to force a send.
    const QString text = m_model->monitorConfiguration();
    if (text == m_lastConfiguration)
        return;
    m_lastConfiguration = text;
    sendGuiMsg(ZorMessage(KM_DAQ_CONFIG, KS_REQUEST, text));
}

void ZorContentDataLog::processIn(const ZorMessage &msg)
{
    const int type = msg.msgType();
    const int state = msg.msgState();
    // Each message type is handled by one branch and returns; drop requests and configuration
    // replies are acted on only in live mode.
    if (type == KM_DAQ_SHARED_IDS_LIST && state == KS_INFO) {
        readSharedIds(msg.data().toString());
        return;
    }
    // Values are shown only in live mode; in viewer mode these messages are ignored.
    if (type == KM_DAQ_DATA && (state == KS_INFO || state == KS_ANSWER)) {
        if (m_live)
            showLiveValues(msg.data().toString());
        return;
    }
    if (type == KM_STATUS) {
        showDaqStatus(msg.data().toInt());
        return;
    }
    if (type == KM_INFOTEXT) {
        m_state->setText(msg.data().toString());
        return;
    }
    if (type == KM_LOGTEXT) {
        // The module's report of skipped samples.
        m_warning->setText(msg.data().toString().trimmed());
        m_warning->setVisible(!m_warning->text().isEmpty());
        return;
    }
    if (type == KM_DAQ_CONTROL) {
        daqControlIn(msg);
        return;
    }
    if (m_live) {
        // A list with objects that cannot be sampled is answered KS_FAIL;
        // the others are sampled all the same.
        if (type == KM_DAQ_CONFIG && (state == KS_ANSWER || state == KS_FAIL))
            refreshSeriesScalings();
        // A drop onto the module's element in the tree merges into the
        // rows as a value arriving does: a cell typed into meanwhile goes
        // on being edited, and its edit is kept.
        else if (type == KM_DROP_DATA && state == KS_REQUEST && m_model) {
            QMimeData mime;
            mime.setText(msg.data().toString());
            m_model->dropMimeData(&mime, Qt::CopyAction, 0, 0, QModelIndex());
        }
    }
}

void ZorContentDataLog::daqControlIn(const ZorMessage &msg)
{
    const int state = msg.msgState();
    const int code = ZorModDataLog::daqControlCode(msg);
    // A request seen here, this panel's or another sender's, is not a reply and needs nothing.
    if (state == KS_REQUEST)
        return;
    if (state == KS_INFO) {
        // The module's load progress.
        if (code == ZorModDataLog::LoadFile && !m_live)
            loadAnswered(msg, false);
        return;
    }
    // The module's replies go to every sender's side: this panel acts on
    // the replies to its own requests.
    const bool own = isOwnReply(msg);
    switch (code) {
    // Only an answer to this panel's own report request is followed; the reply's id lets
    // followModuleState compare it with the last recording request.
    case ZorModDataLog::ReportState:
        if (own && state == KS_ANSWER)
            followModuleState(ZorModDataLog::daqControlArguments(msg), msg.msgId());
        return;
    case ZorModDataLog::StartRecording:
        if (own && state == KS_FAIL) {
            recordingFailed(msg);
        } else if (own && state == KS_ANSWER && m_live) {
            // The module accepted the recording: the companion file is written beside the resolved
            // path at once, from the snapshot taken when Record was pressed.
            m_recordingConfirmed = true;
            m_companionPath = ZorModDataLog::companionPathOf(m_recordingPathResolved);
            writeCompanionFile();
        } else if (!own && state == KS_FAIL) {
            showOthersFailure(msg);
            // A request that failed may have ended the recording this panel
            // shows: the module tells whether it still runs.
            if (m_live && actionRecord->isChecked())
                sendDaqControl(QString::number(ZorModDataLog::ReportState));
        }
        return;
    case ZorModDataLog::LoadFile:
        if (!m_live && (own || m_followingLoad)) {
            // The end of a load this panel asked for, or shows for the
            // panel it replaced; only its own failure comes in a box.
            m_followingLoad = false;
            loadAnswered(msg, own);
            return;
        }
        break;
    default:
        break;
    }
    // A failed request of another sender whose code was not handled above shows in the warning
    // line.
    if (!own && state == KS_FAIL)
        showOthersFailure(msg);
}

bool ZorContentDataLog::isOwnReply(const ZorMessage &msg) const
{
    // A remote-control peer chooses the ids of its requests: the reply to
    // one of them is never this panel's, whatever its id.
    if (msg.fromNetwork())
        return false;
    const int id = msg.msgId();
    // The recording request is checked apart because 32 later requests may have pushed its id out
    // of m_ownControl; an id of 0 counts as no request.
    return m_ownControl.contains(id) || (m_recordingRequest != 0 && id == m_recordingRequest);
}

void ZorContentDataLog::showOthersFailure(const ZorMessage &msg)
{
    m_warning->setText(tr("A data-log request of another sender failed: %1")
                           .arg(ZorModDataLog::daqControlArguments(msg).trimmed()));
    m_warning->show();
}

// Unchecks Record without triggering it, so no StopRecording goes out; setChecked emits only
// toggled, which enables the path controls again through the links made in setupZorPanel.
void ZorContentDataLog::releaseRecord()
{
    if (actionRecord->isChecked()) {
        actionRecord->setChecked(false);
        m_recordingPath->setText(m_recordingPattern);
        // What was recorded up to here keeps its list of objects.
        if (m_recordingConfirmed)
            writeCompanionFile();
    }
    // Cleared in every case, so the next recording's companion file waits for the module's answer.
    m_recordingConfirmed = false;
}

void ZorContentDataLog::recordingFailed(const ZorMessage &msg)
{
    // The module has stopped recording already: Record is released without
    // asking it again.
    releaseRecord();
    QString file = m_recordingPathResolved;
    ZorApplServices::makeRelativeToWorkingDir(file);
    ZorQuestionBox::warn(this, tr("Recording Error"),
                         tr("Recording to %1 failed: %2").arg(file, ZorModDataLog::daqControlArguments(msg)));
}

// The answer to KM_DAQ_CONTROL 6: "<state>,<recording>,<file>".
void ZorContentDataLog::followModuleState(const QString &arguments, int asked)
{
    // For "running,1,/data/a,b.csv" the state is running, recording is true, and the file is
    // /data/a,b.csv, because section 2 runs to the end of the text.
    const QString state = arguments.section(QLatin1Char(','), 0, 0);
    const bool recording = arguments.section(QLatin1Char(','), 1, 1) == QLatin1String("1");
    const QString file = arguments.section(QLatin1Char(','), 2);   // a path may hold commas
    const QStringList fileModeStates = {QStringLiteral("notloaded"), QStringLiteral("loading"),
                                        QStringLiteral("loaded"), QStringLiteral("error")};
    // The module is viewing a file, so the panel follows it into viewer mode.
    if (fileModeStates.contains(state)) {
        if (m_live) {
            // Nothing to stop: the module left live mode already.
            actionRecord->setChecked(false);
            // Both are unchecked before switchMode, so it triggers neither Record nor Stop and
            // sends the module nothing.
            actionStart->setChecked(false);
            switchMode(false);
        }
        m_followingLoad = false;
        // While the module loads, m_followingLoad stays set so that the end of the load, which is
        // a reply to another sender, is still shown here.
        if (state == QLatin1String("loading")) {
            showLoading(file);
            m_followingLoad = true;
        } else if (state == QLatin1String("loaded")) {
            m_lastOpenedFile = file;
            QString shown = file;
            ZorApplServices::makeRelativeToWorkingDir(shown);
            m_recordingPath->setText(shown);
            loadCompanionFile(ZorModDataLog::companionPathOf(file));
            setLoadingControls(false);
        }
        return;
    }
    // In viewer mode the live states are not shown.
    if (!m_live)
        return;
    // Other states leave Start and Stop as they are.
    if (state == QLatin1String("running")) {
        actionStart->setChecked(true);
        actionStop->setChecked(false);
    } else if (state == QLatin1String("idle")) {
        actionStop->setChecked(true);
        actionStart->setChecked(false);
    }
    // A recording the module runs but Record does not show is taken up with its file. With a start
    // request of id 40, a report answering request 38 cannot release Record, and one answering 41
    // can.
    if (recording && !actionRecord->isChecked())
        showRecording(file);
    // A report asked for before this panel's last start of a recording may
    // not know of it yet.
    else if (!recording && actionRecord->isChecked() && asked > m_recordingRequest)
        releaseRecord();
}

// Takes up a recording already running in the module. The typed text is kept as the pattern to
// restore when the recording ends, and the snapshot comes from the current list. Record is checked
// without being triggered, so no new StartRecording is sent.
void ZorContentDataLog::showRecording(const QString &path)
{
    m_recordingPattern = m_recordingPath->text().trimmed();
    m_recordingPathResolved = path;
    m_recordingInProject = ZorWorkingDir::relativeBelow(path, ZorApplServices::workingDir());
    m_companionPath = ZorModDataLog::companionPathOf(path);
    m_recordingConfirmed = true;
    takeRecordingSnapshot();
    actionRecord->setChecked(true);
    QString shown = path;
    ZorApplServices::makeRelativeToWorkingDir(shown);
    m_recordingPath->setText(shown);
}

void ZorContentDataLog::showDaqStatus(int status)
{
    // Repeated statuses are dropped. A status of 0 or less counts as stopped for Start and Stop,
    // any higher status as running, while only LiveRunningStatus counts as sampling.
    if (status == m_status)
        return;
    m_status = status;
    m_state->setStyleSheet(statusStyleSheet(status));
    if (m_model)
        m_model->setSampling(isSampling());
    if (!m_live)
        return;
    if (status <= 0) {
        actionStop->setChecked(true);
        actionStart->setChecked(false);
    } else {
        actionStart->setChecked(true);
        actionStop->setChecked(false);
    }
}

void ZorContentDataLog::readSharedIds(const QString &text)
{
    // The text is parsed only when it changed. Each new map copies every row's scaling into its
    // series again.
    if (text == m_lastSharedIds)
        return;
    m_lastSharedIds = text;
    m_sharedIds = ZorModDataLog::sharedIdsOf(text);
    refreshSeriesScalings();
}

QString ZorContentDataLog::rowId(int row) const
{
    return m_model ? m_model->index(row, 0).data(DataObjectIdRole).toString() : QString();
}

void ZorContentDataLog::copyScalingToSeries(int row)
{
    // Rows whose id has no shared series are skipped. If the lock is not got within LockTimeoutMs,
    // the series keeps its old scaling; each lock that succeeds is paired with its unlock.
    const auto found = m_sharedIds.constFind(rowId(row));
    if (found == m_sharedIds.cend())
        return;
    const QString scaling = m_model->index(row, ScalingColumn).data(Qt::DisplayRole).toString();
    if (DataLogSeries *series = SharedDataRegistry::lock(found.value(), LockTimeoutMs)) {
        series->setScalingText(scaling);
        SharedDataRegistry::unlock(found.value());
    }
}

void ZorContentDataLog::refreshSeriesScalings()
{
    if (!m_model)
        return;
    for (int row = 0; row < m_model->rowCount(); ++row)
        copyScalingToSeries(row);
}

QString ZorContentDataLog::valueText(double value)
{
    // As the recording writes it: a position of 2147483647 increments reads
    // 2147483647 (never 2.14748e+09), a real32 of 0.0001 reads 0.0001.
    return DataLogSample::formatValue(value);
}

void ZorContentDataLog::showLiveValues(const QString &text)
{
    if (!m_model)
        return;
    // Each non-empty line is one sample; lines whose channel has no row are skipped, and a sample
    // without a time goes in as a null QDateTime. Failures are checked again after every batch.
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QModelIndex row = m_model->findDataObject(DataLogSample::channelOfLine(line));
        if (!row.isValid())
            continue;
        const DataLogSample sample(line);
        m_model->takeSample(row, valueText(sample.value()), sample.hasTime() ? sample.time() : QDateTime());
    }
    checkSampleFailures();
}

bool ZorContentDataLog::isSampling() const
{
    return m_live && m_status == LiveRunningStatus;
}

QString ZorContentDataLog::sampleFailure(int row) const
{
    const auto found = m_sharedIds.constFind(rowId(row));
    if (found == m_sharedIds.cend())
        return QString();
    // The module stores a sample that failed as a text sample without a
    // value (the reason as its text), beside the values: the last one
    // after the channel's last value says the samples fail since then.
    DataLogSample lastValue;
    DataLogSample lastText;
    // If the lock is not got within FailureLockMs, both samples stay invalid and this look shows
    // no failure for the row.
    if (DataLogSeries *series = SharedDataRegistry::lock(found.value(), FailureLockMs)) {
        lastValue = series->lastValue();
        if (series->textCount() > 0)
            lastText = series->textAt(series->textCount() - 1);
        SharedDataRegistry::unlock(found.value());
    }
    // Failed when the last text sample has a non-finite value and is newer by wall time than the
    // last value, or no value exists. A value at 1000 ms and a text at 1500 ms give the text's
    // reason; a later value at 2000 ms clears it.
    const bool failed = lastText.isValid() && !std::isfinite(lastText.value())
        && (!lastValue.isValid() || lastText.wallMs() > lastValue.wallMs());
    return failed ? lastText.text() : QString();
}

void ZorContentDataLog::checkSampleFailures()
{
    // Failures are looked up only while sampling runs in live mode.
    if (!m_model || !isSampling())
        return;
    for (int row = 0; row < m_model->rowCount(); ++row)
        m_model->setSampleFailure(m_model->index(row, 0), sampleFailure(row));
}

// --- acquisition ------------------------------------------------------------------

void ZorContentDataLog::on_actionStart_triggered()
{
    // The action stops if takeOpenEntries returns false.
    if (!m_live || !takeOpenEntries(tr("Start")))
        return;
    sendGuiMsg(ZorMessage(KM_START, KS_REQUEST, QString()));
    // Cleared so the configuration goes out even if it has not changed since the last start.
    m_lastConfiguration.clear();
    sendConfiguration();
    // All rows are checked; with no model the range 0 to -1 checks none.
    showRefusals(0, m_model ? m_model->rowCount() - 1 : -1);
}

void ZorContentDataLog::showRefusals(int first, int last)
{
    // Collects the model's reasons for the rows it will not sample, one line each; if there are
    // none, the warning line stays as it is.
    QStringList refusals;
    for (int row = first; m_model && row <= last; ++row) {
        const QString why = m_model->samplingRefusal(m_model->index(row, 0), true);
        if (!why.isEmpty())
            refusals << why;
    }
    if (refusals.isEmpty())
        return;
    m_warning->setText(refusals.join(QLatin1Char('\n')));
    m_warning->show();
}

void ZorContentDataLog::on_actionStop_triggered()
{
    if (m_live)
        sendGuiMsg(ZorMessage(KM_STOP, KS_REQUEST, QString()));
}

void ZorContentDataLog::updateActions()
{
    const int rows = m_model ? m_model->rowCount() : 0;
    // The drag hint shows only over an empty live list. New Plot, Cut and Delete need at least one
    // row and stay disabled while hidden.
    if (m_overlay)
        m_overlay->setVisible(m_live && rows == 0);
    for (QAction *a : {actionNewPlot, actionCut, actionDelete})
        a->setEnabled(a->isVisible() && rows >= 1);
}

bool ZorContentDataLog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && m_overlay && (watched == m_table || watched == m_overlay))
        m_overlay->fitToParent();
    // A drop on the overlay, which covers the empty table, goes to the model as a drop on the
    // table would; the event still goes on to ZorPanel's filter.
    if (event->type() == QEvent::Drop && watched == m_overlay && m_model) {
        auto *drop = static_cast<QDropEvent *>(event);
        if (takeOpenEntriesForDrop(drop))
            m_model->dropMimeData(drop->mimeData(), Qt::CopyAction, 0, 0, QModelIndex());
    }
    return ZorPanel::eventFilter(watched, event);
}

// --- clipboard --------------------------------------------------------------------

void ZorContentDataLog::on_actionCopy_triggered()
{
    if (!m_model || !m_selection || !takeOpenEntries(tr("Copy")))
        return;
    // The clipboard takes ownership of the mime data.
    if (QMimeData *mime = m_model->mimeData(m_selection->selectedIndexes()))
        QApplication::clipboard()->setMimeData(mime);
}

void ZorContentDataLog::on_actionPaste_triggered()
{
    // A name typed into a row goes into that row before the pasted rows
    // move it or merge into it.
    if (!m_model || !takeOpenEntries(tr("Paste")))
        return;
    if (const QMimeData *mime = QApplication::clipboard()->mimeData())
        m_model->dropMimeData(mime, Qt::CopyAction, 0, 0, QModelIndex());
    // Sent even when nothing was pasted; sendConfiguration drops a configuration that has not
    // changed.
    sendConfiguration();
}

void ZorContentDataLog::on_actionDelete_triggered()
{
    if (!m_model || !m_selection || !takeOpenEntries(tr("Delete")))
        return;
    // Only a non-empty selection counts as an edit of the list.
    if (!m_selection->selectedIndexes().isEmpty())
        m_listEdited = true;
    m_model->removeRows(m_selection->selectedIndexes());
    sendConfiguration();
    updateActions();
}

void ZorContentDataLog::on_actionCut_triggered()
{
    if (!takeOpenEntries(tr("Cut")))
        return;
    // Copy comes before Delete because Delete removes the selected rows the copy reads; both check
    // takeOpenEntries again.
    on_actionCopy_triggered();
    on_actionDelete_triggered();
}

void ZorContentDataLog::modelRowsInserted(const QModelIndex &parent, int first, int last)
{
    m_listEdited = true;
    sendConfiguration();
    updateActions();
    // Nested inserts, those with a valid parent, are left out of refusals and of the snapshot.
    if (!parent.isValid())
        showRefusals(first, last);
    // Top-level rows added during a recording are appended to the snapshot, so the companion file
    // lists them too.
    if (!actionRecord->isChecked() || !m_snapshot || parent.isValid())
        return;
    QModelIndexList rows;
    for (int row = first; row <= last; ++row)
        rows.append(m_model->index(row, 0));
    QScopedPointer<QMimeData> mime(m_model->mimeData(rows));
    if (mime)
        m_snapshot->dropMimeData(mime.data(), Qt::CopyAction, 0, 0, QModelIndex());
}

void ZorContentDataLog::monitoringDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    // Arriving values change only the value column and are no edit.
    if (topLeft.column() == ValueColumn && bottomRight.column() == ValueColumn)
        return;
    if (topLeft.column() == ZorObjEditModel::StatusColumn && bottomRight.column() == ZorObjEditModel::StatusColumn) {
        // The list hides the rows' status: what it says of an edit (a
        // value that arrived while the cell was edited) shows in the
        // warning line. No change of the list.
        const QString status = topLeft.data().toString();
        if (!status.isEmpty()) {
            m_warning->setText(tr("%1: %2").arg(m_model->index(topLeft.row(), NameColumn).data().toString(), status));
            m_warning->show();
        }
        return;
    }
    if (m_live)
        m_listEdited = true;
    // A change from column 0 to the last column of one row counts as a whole row: it both sends
    // the configuration and copies the scaling.
    const bool wholeRow = topLeft.row() == bottomRight.row() && topLeft.column() == 0
                          && bottomRight.column() == m_model->columnCount() - 1;
    if (wholeRow || topLeft.column() == SamplingColumn || topLeft.column() == RateColumn)
        sendConfiguration();
    if (wholeRow || topLeft.column() == ScalingColumn)
        copyScalingToSeries(topLeft.row());
}

void ZorContentDataLog::on_actionClearMeasurements_triggered()
{
    if (!ZorQuestionBox::confirm(this, tr("Clear Monitoring Data"), tr("Clear live measurements buffer?"),
                                 QMessageBox::Ok)
        || !m_model)
        return;
    // Each id is taken once: three rows on ids A, B and A send the ClearChannels code followed by
    // A,B.
    QStringList ids;
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (!ids.contains(rowId(row)))
            ids.append(rowId(row));
    if (!ids.isEmpty())
        sendDaqControl(QString::number(ZorModDataLog::ClearChannels) + QLatin1Char(',') + ids.join(QLatin1Char(',')));
    m_warning->clear();
    m_warning->hide();
}

// --- plots ------------------------------------------------------------------------

QList<QPair<QString, QString>> ZorContentDataLog::objectsForPlot() const
{
    // One pair per row, the id and a label "id name"; rows sharing an id give one pair each.
    QList<QPair<QString, QString>> objects;
    if (!m_model)
        return objects;
    for (int row = 0; row < m_model->rowCount(); ++row)
        objects.append({rowId(row),
                        rowId(row) + QLatin1Char(' ') + m_model->index(row, NameColumn).data().toString()});
    return objects;
}

QString ZorContentDataLog::uniquePlotName(const QString &name) const
{
    // Tries the name itself, then "name 1" to "name 100", against moduleLabels(). With Plot and
    // Plot 1 taken it gives Plot 2; if all are taken, the current time to the millisecond is
    // appended.
    QString n = name.trimmed();
    if (n.isEmpty())
        n = QStringLiteral("Plot");
    const QStringList taken = moduleLabels();
    if (!taken.contains(n))
        return n;
    for (int i = 1; i <= 100; ++i) {
        const QString candidate = n + QLatin1Char(' ') + QString::number(i);
        if (!taken.contains(candidate))
            return candidate;
    }
    return n + QLatin1Char(' ') + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

void ZorContentDataLog::on_actionNewPlot_triggered()
{
    if (!takeOpenEntries(tr("New Plot")))
        return;
    // An earlier dialog is deleted first. WA_DeleteOnClose deletes this one when it closes, and
    // the QPointer m_dialog then becomes null.
    delete m_dialog.data();
    m_dialog = new ZorNewPlotDialog(this);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog->setupDialog(objectsForPlot(), uniquePlotName(QStringLiteral("Plot")), QString());
    connect(m_dialog.data(), &ZorNewPlotDialog::plotConfigured, this, &ZorContentDataLog::plotConfigured);
    m_dialog->setModal(true);
    m_dialog->show();
}

void ZorContentDataLog::on_tableViewMonitoringConfig_doubleClicked(const QModelIndex &index)
{
    if (!index.isValid() || !m_model)
        return;
    const int column = index.column();
    // Double-clicking the name, value or scaling opens no plot; in live mode sampling and rate do
    // not either. Any other cell plots its row at once as one navy curve named "Plot - id name".
    if (column == NameColumn || column == ValueColumn || column == ScalingColumn)
        return;
    if (m_live && (column == SamplingColumn || column == RateColumn))
        return;
    const QString id = rowId(index.row());
    const QString name = m_model->index(index.row(), NameColumn).data().toString();
    plotConfigured(QStringLiteral("Plot - ") + id + QLatin1Char(' ') + name,
                   {ZorNewPlotConfigurationData(id, QString(), QColor(QStringLiteral("navy")))});
}

void ZorContentDataLog::plotConfigured(const QString &name, const QList<ZorNewPlotConfigurationData> &curves)
{
    if (m_dialog && m_dialog->isVisible())
        m_dialog->close();
    // The plot starts at the earliest first sample among its curves that have shared series, or
    // now if there is none; a series whose lock times out does not count.
    QDateTime earliest = QDateTime::currentDateTime();
    // A comma would cut the label field of the "addmodule" request short.
    const QString plotName = uniquePlotName(QString(name).replace(QLatin1Char(','), QLatin1Char(' ')));
    for (const ZorNewPlotConfigurationData &curve : curves) {
        const auto found = m_sharedIds.constFind(curve.dataObjectId);
        if (found == m_sharedIds.cend())
            continue;
        if (DataLogSeries *series = SharedDataRegistry::lock(found.value(), LockTimeoutMs)) {
            const DataLogSample first = series->firstValueSample();
            SharedDataRegistry::unlock(found.value());
            if (first.isValid() && first.time() < earliest)
                earliest = first.time();
        }
    }
    const QString parentKey = ZorBabelFish::fromModelIndexToKey(boundIndex());
    const QString docs = QStringLiteral("<%1>%2</%1>")
                             .arg(QStringLiteral("docs"), ZorContentPlot::initialDocument(plotName, curves, earliest));
    // The plot is added under this panel's tree element as a datalog_plot module; a second request
    // then names the panel "panel name - plot name".
    sendGuiMsg(ZorMessage(KM_APPLICATION_CONTROL, KS_REQUEST,
                          QStringLiteral("addmodule,%1,%2,,%3,%4")
                              .arg(QStringLiteral("datalog_plot"), plotName, parentKey, docs)));
    sendGuiMsg(ZorMessage(KM_APPLICATION_CONTROL, KS_REQUEST,
                          QStringLiteral("panel,%1 - %2").arg(panelName(), plotName)));
}

// --- recording ----------------------------------------------------------------------

void ZorContentDataLog::recordingToggled(bool on)
{
    // The path cannot be typed into while a recording runs.
    m_recordingPath->setReadOnly(on);
}

void ZorContentDataLog::on_actionRecord_triggered()
{
    // Qt toggles a checkable action before it emits triggered, so isChecked() is already the new
    // state. Unchecking stops the recording: the pattern returns to the field, StopRecording goes
    // out, and the companion file is written.
    if (!actionRecord->isChecked()) {
        m_recordingPath->setText(m_recordingPattern);
        sendDaqControl(QString::number(ZorModDataLog::StopRecording));
        writeCompanionFile();
        return;
    }
    if (!takeOpenEntries(tr("Record"))) {
        actionRecord->setChecked(false);
        return;
    }
    QString path = m_recordingPath->text().trimmed();
    // An empty path or one with characters not allowed in file names unchecks Record without a
    // message.
    if (path.isEmpty() || ZorApplServices::hasInvalidFileNameChars(path)) {
        actionRecord->setChecked(false);
        return;
    }
    // "measurements_DATETIME" becomes "measurements_DATETIME.csv".
    if (!path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        path += QStringLiteral(".csv");
    // The pattern is kept before DATETIME is replaced, so it shows again in the field once the
    // recording ends.
    m_recordingPattern = path;
    path.replace(QStringLiteral("DATETIME"),
                 QDateTime::currentDateTime().toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-')));
    // A bare file name goes into the default Recordings folder, and a relative path with a folder
    // part goes under the working directory: a.csv gives Recordings/a.csv, sub/a.csv gives
    // sub/a.csv in the working directory.
    if (QFileInfo(path).isRelative()) {
        if (!path.contains(QLatin1Char('/')) && !path.contains(QLatin1Char('\\')))
            path = defaultRecordingFolder() + QLatin1Char('/') + path;
        else
            path = ZorApplServices::workingDir() + QLatin1Char('/') + path;
    }
    QString shown = path;
    ZorApplServices::makeRelativeToWorkingDir(shown);
    m_recordingPath->setText(shown);
    const QString folder = QFileInfo(path).absolutePath();
    // If the folder cannot be made, Record is unchecked and no request is sent.
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        actionRecord->setChecked(false);
        return;
    }
    // The companion path is set only when the module answers, in daqControlIn.
    takeRecordingSnapshot();
    m_recordingPathResolved = path;
    m_recordingInProject = ZorWorkingDir::relativeBelow(path, ZorApplServices::workingDir());
    sendDaqControl(QString::number(ZorModDataLog::StartRecording) + QLatin1Char(',') + path);
}

QString ZorContentDataLog::defaultRecordingFolder() const
{
    return ZorWorkingDir::subFolder(QStringLiteral("Recordings"));
}

void ZorContentDataLog::followWorkingDir(const QString &previous, const QString &current)
{
    Q_UNUSED(previous);
    // While the folder it was started in is there, a recording goes on
    // where it started.
    if (!m_live || !actionRecord->isChecked() || m_recordingInProject.isEmpty()
        || QFileInfo::exists(m_recordingPathResolved))
        return;
    // The recording's path below the old working directory is kept below the new one:
    // Recordings/a.csv goes to Recordings/a.csv in the current folder.
    const QString path = current + QLatin1Char('/') + m_recordingInProject;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        // Its file is gone and no new one can be made: the recording stops
        // and says so, as the CAN monitor's trace does, instead of writing
        // on into a file nothing keeps.
        sendDaqControl(QString::number(ZorModDataLog::StopRecording));
        releaseRecord();
        ZorQuestionBox::warn(this, tr("Recording Error"), tr("Could not create the file:\n%1").arg(path));
        return;
    }
    // The module takes the new file at once, appending to the copy; its
    // answer writes the companion file beside it.
    m_recordingPathResolved = path;
    // Not confirmed until the module answers the new StartRecording. Clearing the companion path
    // makes writeCompanionFile write nothing before that answer.
    m_recordingConfirmed = false;
    m_companionPath.clear();
    QString shown = path;
    ZorApplServices::makeRelativeToWorkingDir(shown);
    m_recordingPath->setText(shown);
    sendDaqControl(QString::number(ZorModDataLog::StartRecording) + QLatin1Char(',') + path);
}

void ZorContentDataLog::writeCompanionFile()
{
    // Nothing is written without a snapshot or a companion path, and nothing if the file cannot be
    // opened. Truncate replaces an earlier companion file of the same recording.
    if (!m_snapshot || m_companionPath.isEmpty())
        return;
    QFile file(m_companionPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    // With its declaration, so that names beyond ASCII read back as written
    // (older companion files were Latin-1 without one); the names of the
    // objects (from a device description, or typed) read back whatever
    // characters they hold.
    file.write(ZorXmlText::writeUtf8(m_snapshot->document(), 1, nullptr, ZorXmlText::Declaration::Always));
    file.flush();
    file.close();
}

void ZorContentDataLog::on_toolButtonSelectRecordingPath_clicked()
{
    // In viewer mode this button opens a recording. In live mode the chosen save name is shown
    // relative to the working directory.
    if (!m_live) {
        on_actionOpen_triggered();
        return;
    }
    QString name = QFileDialog::getSaveFileName(
        this,
        tr("Choose the filename to store measurements (use DATETIME as a wildcard to add date/time to the name)"),
        m_recordingPath->text().trimmed(), tr("Log File (*.csv)"));
    if (name.isEmpty())
        return;
    ZorApplServices::makeRelativeToWorkingDir(name);
    m_recordingPath->setText(name);
}

// --- viewer mode --------------------------------------------------------------------

void ZorContentDataLog::on_actionOpen_triggered()
{
    on_actionOpen_triggered(QString());
}

void ZorContentDataLog::on_actionOpen_triggered(const QString &fileName)
{
    QString name = fileName;
    if (name.isEmpty()) {
        // The dialog starts in the folder of the last opened file, else in the Recordings folder,
        // else in the working directory.
        QString folder = ZorApplServices::workingDir();
        if (!m_lastOpenedFile.isEmpty() && QFileInfo::exists(m_lastOpenedFile))
            folder = QFileInfo(m_lastOpenedFile).absolutePath();
        else if (QDir(defaultRecordingFolder()).exists())
            folder = defaultRecordingFolder();
        name = QFileDialog::getOpenFileName(this, tr("Open Recorded Log"), folder,
                                            tr("Recorded Log File (*.csv)"));
    }
    if (name.isEmpty() || !QFileInfo::exists(name))
        return;
    // The order matters: confirm, hand over open entries, settle list edits, leave live mode here,
    // and only then tell the module to switch.
    if (m_live) {
        if (!ZorQuestionBox::confirm(
                this, tr("Open Recording"),
                tr("This will clear the Live Mode data buffer, and switch to File Viewer mode. Are you sure?")))
            return;
        // A name typed into the list and not entered yet is one of the
        // list's edits the question is about.
        ZorEditSession::handOver(m_table);
        if (!keepListEdits())
            return;
        switchMode(false);
        sendDaqControl(QStringLiteral("%1,1").arg(ZorModDataLog::SwitchMode));
    }
    showLoading(name);
    // Cleared because the end of this load comes as this panel's own reply.
    m_followingLoad = false;
    sendDaqControl(QString::number(ZorModDataLog::LoadFile) + QLatin1Char(',') + name);
}

// Live Mode brings the list stored in the project back: edits that are not
// stored yet are stored first, or dropped, as the user chooses.
bool ZorContentDataLog::keepListEdits()
{
    // Yes stores the list and goes on, No goes on without storing, and Cancel or closing the box
    // stops the switch.
    if (!m_listEdited)
        return true;
    ZorQuestionBox::Question question;
    question.icon = QMessageBox::Warning;
    question.title = tr("Monitoring List Changed");
    question.text = tr("The monitoring list has changes that are not stored in the project yet. Store them "
                       "before switching to File Viewer mode? Otherwise Live Mode shows the list as it was.");
    question.buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    question.defaultButton = QMessageBox::Yes;
    const QMessageBox::StandardButton answer = ZorQuestionBox::ask(this, question);
    if (answer == QMessageBox::Yes)
        commitPanelSettings();
    return answer == QMessageBox::Yes || answer == QMessageBox::No;
}

void ZorContentDataLog::showNotKept(const QString &note)
{
    m_warning->setText(note);
    m_warning->show();
}

void ZorContentDataLog::showLoading(const QString &name)
{
    // The table loses its model and the shared ids of the previous file are cleared while the new
    // file loads.
    m_lastOpenedFile = name;
    setLoadingControls(true);
    m_sharedIds.clear();
    m_lastSharedIds.clear();
    ZorEditSession::setViewModel(m_table, nullptr, [this](const QString &note) { showNotKept(note); });
    m_table->horizontalHeader()->hide();
    m_progress->setValue(0);
    m_progress->show();
    m_warning->clear();
    m_warning->hide();
    QString shown = name;
    ZorApplServices::makeRelativeToWorkingDir(shown);
    m_recordingPath->setText(shown);
}

void ZorContentDataLog::setLoadingControls(bool loading)
{
    // While loading, only Cancel can act on the file.
    for (QAction *a : {actionNewPlot, actionOpen, actionReloadRecording, actionToggleLiveMode})
        a->setEnabled(!loading);
    actionCancel->setVisible(loading);
    m_selectRecordingPath->setEnabled(!loading);
}

void ZorContentDataLog::on_actionReloadRecording_triggered()
{
    if (!m_lastOpenedFile.isEmpty())
        on_actionOpen_triggered(m_lastOpenedFile);
}

void ZorContentDataLog::on_actionCancel_triggered()
{
    m_followingLoad = false;
    // The cancel goes out as a LoadFile request in state KS_CANCEL. The controls come back at
    // once, without waiting for the module.
    sendDaqControl(QString::number(ZorModDataLog::LoadFile), KS_CANCEL);
    actionCancel->setVisible(false);
    actionToggleLiveMode->setEnabled(true);
    actionOpen->setEnabled(true);
    m_selectRecordingPath->setEnabled(true);
    m_progress->hide();
    m_progress->reset();
    m_recordingPath->clear();
}

void ZorContentDataLog::on_actionToggleLiveMode_triggered()
{
    if (!ZorQuestionBox::confirm(
            this, tr("Switch to Live Mode"),
            tr("This will close the viewed recording file and switch back to Live Mode. Are you sure?")))
        return;
    // The stored list is reloaded first; the module is then told to switch, with argument 0 for
    // live and 1 for viewer, as in on_actionOpen_triggered.
    switchMode(true);
    sendDaqControl(QStringLiteral("%1,0").arg(ZorModDataLog::SwitchMode));
}

bool ZorContentDataLog::readCompanionFile(const QString &xmlPath, QDomDocument &doc, QString *error)
{
    // doc is reset first so a failure leaves it empty; error is filled only when a pointer is
    // given.
    doc = QDomDocument();
    QFile file(xmlPath);
    // The bytes as they stand: their encoding (UTF-16 too) and their line
    // ends are the parser's business.
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Older companion files were written in Latin-1 without a declaration.
    return ZorXmlNesting::read(file.readAll(), doc, error, QTextCodec::codecForMib(4));
}

void ZorContentDataLog::loadCompanionFile(const QString &xmlPath)
{
    QDomDocument doc;
    QString error;
    // A missing companion file leaves the list as it is without a warning; an existing file that
    // cannot be read shows the reason.
    if (readCompanionFile(xmlPath, doc, &error)) {
        setModelFrom(doc);
    } else if (QFileInfo::exists(xmlPath)) {
        m_warning->setText(tr("The companion file %1 could not be read: %2").arg(xmlPath, error));
        m_warning->show();
    }
}

void ZorContentDataLog::loadAnswered(const ZorMessage &msg, bool ownRequest)
{
    const QStringList fields = msg.data().toString().split(QLatin1Char(','));
    switch (msg.msgState()) {
    case KS_INFO:
        // Progress is the fourth field, so fields a,b,c,37 set the bar to 37 and 100 hides it;
        // progress that arrives while the bar is hidden is ignored.
        if (!m_progress->isHidden() && fields.size() >= 4) {
            const int percent = fields.at(3).toInt();
            if (percent == 100)
                m_progress->hide();
            else
                m_progress->setValue(percent);
        }
        return;
    case KS_ANSWER: {
        m_progress->hide();
        // Answered "4,<csv>,<xml>": the companion file names the objects.
        // The file opened is known, so commas in its path do not matter.
        const QString text = msg.data().toString();
        // With /d/a,b.csv opened, "4,/d/a,b.csv,/d/a,b.xml" gives /d/a,b.xml. Without that prefix,
        // the text from the third field on is used, and fewer than three fields give no companion
        // file.
        const QString opened = QStringLiteral("4,%1,").arg(m_lastOpenedFile);
        loadCompanionFile(text.startsWith(opened) ? text.mid(opened.size())
                                                  : fields.size() >= 3 ? text.section(QLatin1Char(','), 2) : QString());
        setLoadingControls(false);
        return;
    }
    case KS_FAIL: {
        m_progress->hide();
        setLoadingControls(false);
        actionNewPlot->setEnabled(false);
        if (ownRequest) {
            // The reason is the text after the first field.
            ZorQuestionBox::warn(this, tr("File Load Error"), msg.data().toString().section(QLatin1Char(','), 1));
        } else {
            m_warning->setText(msg.data().toString().section(QLatin1Char(','), 1));
            m_warning->show();
        }
        return;
    }
    default:
        return;
    }
}
