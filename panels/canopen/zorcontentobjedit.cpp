/*
 * Keeps a device dictionary (tree view) beside an edit list of objects (table view) that the user
 * fills from the dictionary by double-click, Add, drag or paste, then reads from and writes to the
 * module. Both views show their model through a ZorDataObjectFilterProxy, and the current rows of
 * the two views follow each other by index and sub-index. Read and Write run through m_queue one
 * request at a time: each message sent is kept in m_sent by its identity, and
 * applyObjectListAnswer puts the answer into its rows and sends the next one. In Synch mode the
 * edit model updates its objects itself, sending through objectUpdateOut and receiving what
 * processIn passes on. The edit list is stored as the panel document "EditorObjects"; without it
 * the module's properties "ObjectList" (an older line form) and "ObjectsEdited" are requested and
 * taken over once.
 */
#include "zorcontentobjedit.h"
#include "ui_zorcontentobjedit.h"

#include "zoraccesskeywidget.h"
#include "zorapplfiles.h"
#include "zorbabelfish.h"
#include "zorcanopenpanelicons.h"
#include "zordataobjectfilterproxy.h"
#include "zordevicedictmodel.h"
#include "zoreditsession.h"
#include "zorobjeditmodel.h"
#include "zoroverlaylabel.h"
#include "zorquestionbox.h"
#include "zorwrappingtoolbar.h"
#include "zorxmltext.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeData>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace {

// Module properties asked for at set-up when no edit list is stored: "ObjectList" holds the older
// line form that convertObjectList turns into a table, "ObjectsEdited" an object table taken over
// as it is.
const QString ObjectListProperty = QStringLiteral("ObjectList");
const QString ObjectsEditedProperty = QStringLiteral("ObjectsEdited");
// Panel document name under which commitPanelSettings stores the edit list and setupZorPanel loads
// it back.
const QString EditorObjectsDoc = QStringLiteral("EditorObjects");

// Source columns the search fields look in: "Name" and "Data Object Id".
const QList<int> SearchColumns = {3, 4};

}

ZorContentObjEdit::ZorContentObjEdit(QWidget *parent)
    : ZorPanel(parent)
    , ui(new Ui::ZorContentObjEditClass)
{
    ZorCanopenPanelIcons::init();
    ui->setupUi(this);
    // Both views report their focus to eventFilter, which decides which view Add, Copy, Cut,
    // Delete and Edit act on.
    ui->treeViewDeviceCfg->installEventFilter(this);
    ui->tableViewEditor->installEventFilter(this);
    takeOpenEntriesBeforeDrops(ui->tableViewEditor);
    // Each view gets its own delegate, parented to the view so that it goes with it.
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(ui->treeViewDeviceCfg),
                                    static_cast<QAbstractItemView *>(ui->tableViewEditor)})
        view->setItemDelegate(new ZorCellEditDelegate(view));

    // Fourteen actions: in a narrow panel the tool bar takes a second line
    // rather than hiding the last ones.
    auto *toolBar = new ZorWrappingToolBar(this);
    toolBar->setObjectName(QStringLiteral("toolBar"));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar->setIconSize(QSize(32, 32));
    for (QAction *action : {ui->actionRead, ui->actionEdit, ui->actionWrite, ui->actionStore,
                            ui->actionReset, ui->actionSynch, ui->actionOpen, ui->actionAdd,
                            ui->actionDelete, ui->actionCut, ui->actionCopy, ui->actionPaste,
                            ui->actionDefault, ui->actionExport})
        toolBar->addButton(action);
    // Row 2, column 0 of the top grid, spanning one row and four columns.
    ui->gridLayoutTop->addWidget(toolBar, 2, 0, 1, 4);
    // Which actions may be used follows from the checked ones (Write
    // excludes Read and the other way round, Synch excludes both and Store
    // and Reset), all decided in updateEditorActions.
    for (QAction *action : {ui->actionWrite, ui->actionRead, ui->actionSynch})
        connect(action, &QAction::toggled, this, &ZorContentObjEdit::updateEditorActions);

    // The keys reach the same slots as the buttons; Read and Write go through actionRead and
    // actionWrite, which check the action first so that a key behaves like a click on it.
    addShortcut(QKeySequence(QKeySequence::Cut), SLOT(on_actionCut_triggered()));
    addShortcut(QKeySequence(QKeySequence::Copy), SLOT(on_actionCopy_triggered()));
    addShortcut(QKeySequence(QKeySequence::Paste), SLOT(on_actionPaste_triggered()));
    addShortcut(QKeySequence(QKeySequence::Delete), SLOT(on_actionDelete_triggered()));
    addShortcut(QKeySequence(QStringLiteral("Ctrl+R")), SLOT(actionRead()));
    addShortcut(QKeySequence(QStringLiteral("F5")), SLOT(actionRead()));
    addShortcut(QKeySequence(QStringLiteral("Ctrl+W")), SLOT(actionWrite()));

    // The overlays are children of the viewports and lie over the views with a hint;
    // updateEditorActions shows each only while its view has no row to show.
    m_treeOverlay = new ZorOverlayLabel(ui->treeViewDeviceCfg->viewport());
    m_treeOverlay->setObjectName(QStringLiteral("overlayDictionary"));
    m_tableOverlay = new ZorOverlayLabel(ui->tableViewEditor->viewport());
    m_tableOverlay->setObjectName(QStringLiteral("overlayEditor"));

    // Empty models from the start, so that the proxies, selection models and the edit model exist
    // before setupZorPanel fills anything; every later list comes through the same two setters.
    setDictionaryDocument(QDomDocument());
    setEditorDocument(QDomDocument());
    ui->treeViewDeviceCfg->setFocus();
    connect(ui->lineEditSearchDict, &QLineEdit::textChanged, this,
            &ZorContentObjEdit::searchInDictTextChanged);
    connect(ui->lineEditSearchEditor, &QLineEdit::textChanged, this,
            &ZorContentObjEdit::searchInEditorTextChanged);
    ui->lineEditSearchEditor->hide();
}

ZorContentObjEdit::~ZorContentObjEdit()
{
    // Synch updates are stopped and the panel state saved while ui still exists.
    if (m_editorModel)
        m_editorModel->stopObjectUpdate();
    savePanelState();
    delete ui;
}

bool ZorContentObjEdit::setupZorPanel(const QPersistentModelIndex &index, ZorAbstractDomModel *model)
{
    const bool bound = ZorPanel::setupZorPanel(index, model);

    // A stored edit list wins; only without one is the module asked for its two properties, whose
    // answers processIn hands to takeOverOlderList.
    const QDomDocument stored = loadDoc(EditorObjectsDoc);
    if (!stored.isNull()) {
        setEditorDocument(stored);
    } else {
        sendGuiMsg(ZorMessage(KM_GETPROPERTY, KS_REQUEST, ObjectListProperty));
        sendGuiMsg(ZorMessage(KM_GETPROPERTY, KS_REQUEST, ObjectsEditedProperty));
    }
    registerComboBox(QStringLiteral("NodeId"), ui->comboBoxId);
    registerLineEdit(QStringLiteral("ConfigFilePath"), ui->lineEditFilePath);

    // The access key widget sees every incoming message first in processIn.
    m_accessKey = new ZorAccessKeyWidget(this);
    m_accessKey->attachToPanel(this);
    ui->gridLayoutEditor->addWidget(m_accessKey, 0, 1);

    // Single shot of one second: data changes, inserted rows and scrolling start it only when it
    // is idle, so a burst of changes ends in one resizeEditorColumns a second after the first of
    // them rather than one per change.
    m_resizeTimer = new QTimer(this);
    m_resizeTimer->setSingleShot(true);
    m_resizeTimer->setInterval(1000);
    connect(m_resizeTimer, &QTimer::timeout, this, &ZorContentObjEdit::resizeEditorColumns);
    connect(ui->tableViewEditor->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ZorContentObjEdit::editorScrollBarValueChanged);

    m_treeOverlay->setText(tr("Load a dictionary file using 'Open Dict.'"));
    m_tableOverlay->setText(tr("Drag or double-click data objects from the dictionary above"));
    m_tableOverlay->setHighlighted(true);
    m_tableOverlay->setAcceptDrops(true);
    m_tableOverlay->installEventFilter(this);
    // Called after the overlay texts are set, since it decides whether the overlays show.
    updateEditorActions();
    // What was loaded, in the form this panel writes it: storing it again
    // unchanged is no edit.
    keepDocForm(EditorObjectsDoc, editorDoc());
    return bound;
}

QDomDocument ZorContentObjEdit::editorDoc() const
{
    // Stays a null document when there is no edit model.
    QDomDocument doc;
    if (m_editorModel)
        ZorDeviceDescModel::readXml(m_editorModel->toXml(), doc);
    return doc;
}

QString ZorContentObjEdit::commitPanelSettings()
{
    const QDomDocument doc = editorDoc();
    // A document without a root element is not saved, so a missing model does not overwrite a
    // stored list. The returned text is empty in every case.
    if (!doc.documentElement().isNull())
        saveDoc(doc, EditorObjectsDoc);
    return QString();
}

// --- models and views -------------------------------------------------------

void ZorContentObjEdit::setDictionaryDocument(const QDomDocument &doc)
{
    // The old model is cut off from the panel and from the node-id box before deleteLater, so
    // nothing it emits in the meantime reaches the panel and no node-id change reaches it.
    if (m_dictModel) {
        m_dictModel->disconnect(this);
        ui->comboBoxId->disconnect(m_dictModel);
        m_dictModel->deleteLater();
    }
    if (m_dictProxy)
        m_dictProxy->deleteLater();
    // Taken before setViewModel, because a view given a new model gets a new selection model; the
    // old one is deleted only when it was really replaced.
    QItemSelectionModel *oldSelection = ui->treeViewDeviceCfg->selectionModel();

    m_dictModel = new ZorDeviceDictModel(doc, this);
    // The new proxy starts unfiltered, so the search text goes with it.
    ui->lineEditSearchDict->clear();
    m_dictProxy = new ZorDataObjectFilterProxy(this);
    m_dictProxy->filterColumns = SearchColumns;
    m_dictProxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_dictProxy->setSourceModel(m_dictModel);
    ZorEditSession::setViewModel(ui->treeViewDeviceCfg, m_dictProxy);
    m_dictSelection = ui->treeViewDeviceCfg->selectionModel();
    if (oldSelection && oldSelection != m_dictSelection)
        oldSelection->deleteLater();
    connect(m_dictSelection, &QItemSelectionModel::currentChanged, this,
            &ZorContentObjEdit::dictionarySelectionChanged);
    // The actions follow the proxy's rows, not the model's: a search that hides every row disables
    // Add and shows the hint again.
    connect(m_dictProxy, &QAbstractItemModel::modelReset, this, &ZorContentObjEdit::updateEditorActions);
    connect(m_dictProxy, &QAbstractItemModel::layoutChanged, this, &ZorContentObjEdit::updateEditorActions);
    connect(m_dictProxy, &QAbstractItemModel::rowsInserted, this, &ZorContentObjEdit::updateEditorActions);
    connect(m_dictProxy, &QAbstractItemModel::rowsRemoved, this, &ZorContentObjEdit::updateEditorActions);

    QHeaderView *header = ui->treeViewDeviceCfg->header();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->treeViewDeviceCfg->setColumnHidden(ZorDeviceDescModel::NodeIdColumn, true);
    ui->treeViewDeviceCfg->setColumnHidden(ZorDeviceDescModel::DataObjectIdColumn, true);

    // Later node-id edits reach the model through the signal; the current text is set at once
    // because the signal fires only on changes.
    connect(ui->comboBoxId, &QComboBox::editTextChanged, m_dictModel.data(),
            &ZorDeviceDescModel::setLockedNodeId);
    m_dictModel->setLockedNodeId(ui->comboBoxId->currentText());
    updateEditorActions();
}

void ZorContentObjEdit::setEditorDocument(const QDomDocument &doc)
{
    // Synch mode and any running queue stop before the model they work on is replaced.
    if (ui->actionSynch->isChecked()) {
        ui->actionSynch->setChecked(false);
        abortQueue();
    }
    if (m_editorModel) {
        m_editorModel->stopObjectUpdate();
        m_editorModel->disconnect(this);
        ui->comboBoxId->disconnect(m_editorModel);
        m_editorModel->deleteLater();
    }
    if (m_editorProxy)
        m_editorProxy->deleteLater();
    QItemSelectionModel *oldSelection = ui->tableViewEditor->selectionModel();

    m_editorModel = new ZorObjEditModel(doc, true, this);
    m_editorProxy = new ZorDataObjectFilterProxy(this);
    m_editorProxy->filterColumns = SearchColumns;
    m_editorProxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_editorProxy->setSourceModel(m_editorModel);
    // A value typed while the list is replaced (an older list taken over)
    // goes on in the new list's row of its object, or the status says why not.
    ZorEditSession::setViewModel(ui->tableViewEditor, m_editorProxy,
                                 [this](const QString &note) { showStatusText(note); });
    m_editorSelection = ui->tableViewEditor->selectionModel();
    if (oldSelection && oldSelection != m_editorSelection)
        oldSelection->deleteLater();
    connect(m_editorSelection, &QItemSelectionModel::currentChanged, this,
            &ZorContentObjEdit::editorSelectionChanged);
    // No rowsInserted from the proxy here: the model's own rowsInserted goes to
    // editorModelRowsInserted, which also updates the actions and starts the resize timer.
    connect(m_editorProxy, &QAbstractItemModel::modelReset, this, &ZorContentObjEdit::updateEditorActions);
    connect(m_editorProxy, &QAbstractItemModel::layoutChanged, this, &ZorContentObjEdit::updateEditorActions);
    connect(m_editorProxy, &QAbstractItemModel::rowsRemoved, this, &ZorContentObjEdit::updateEditorActions);

    connect(ui->comboBoxId, &QComboBox::editTextChanged, m_editorModel.data(),
            &ZorDeviceDescModel::setLockedNodeId);
    setTableAppearance();
    m_editorModel->setLockedNodeId(ui->comboBoxId->currentText());
    // Synch messages of the model go straight to the module.
    connect(m_editorModel, &ZorObjEditModel::objectUpdateOut, this, &ZorPanel::sendGuiMsg);
    connect(m_editorModel, &QAbstractItemModel::dataChanged, this,
            &ZorContentObjEdit::editorModelDataChanged);
    connect(m_editorModel, &QAbstractItemModel::rowsInserted, this,
            &ZorContentObjEdit::editorModelRowsInserted);
    updateEditorActions();
}

void ZorContentObjEdit::loadDictionaryFileInBackground(const QString &path, bool fromDialog)
{
    // The trimmed path is made absolute against the working directory; an empty one stays empty.
    QString absolute = path.trimmed();
    if (!absolute.isEmpty())
        ZorApplServices::makeAbsoluteToWorkingDir(absolute);
    struct Outcome
    {
        QDomDocument doc;
        QString error;
        bool read = false;
    };
    // Shared by the thread's lambda and the finished handler, so the result lives until whichever
    // of them lets go last.
    auto outcome = std::make_shared<Outcome>();
    // Each load takes a new number and only the latest may install its result: open file A (load
    // 1), then B (load 2) before A is read, and A's handler finds 1 != 2 and drops its document.
    const int load = ++m_dictionaryLoads;
    // A description file can be large: it is read and parsed in a thread of
    // its own, and the window goes on meanwhile.
    QThread *reader = QThread::create([absolute, outcome] {
        outcome->read = ZorDeviceDictModel::readDescriptionFile(absolute, outcome->doc, &outcome->error);
    });
    // The thread deletes itself once finished.
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    // The handler has the panel as its context, so it runs in the panel's thread, not the
    // reader's, and may touch the views.
    connect(reader, &QThread::finished, this, [this, load, outcome, path, fromDialog] {
        // A later load replaced this one.
        if (load != m_dictionaryLoads)
            return;
        m_treeOverlay->setText(tr("Load a dictionary file using 'Open Dict.'"));
        // A failed read leaves an empty dictionary rather than the old one.
        setDictionaryDocument(outcome->read ? outcome->doc : QDomDocument());
        // Only a load from the dialog warns or writes the path back; a load started by a property
        // answer stays silent and leaves the path field as processIn set it.
        if (fromDialog && !outcome->read) {
            warn(tr("File error"), tr("Could not open\n%1").arg(path) + QStringLiteral("\n\n") + outcome->error);
        } else if (fromDialog) {
            QString relative = path;
            ZorApplServices::makeRelativeToWorkingDir(relative);
            // Written back relative to the working directory, and reported as an edited property.
            ui->lineEditFilePath->setText(relative);
            propertyEdited(QStringLiteral("ConfigFilePath"));
        }
        // Emitted for silent loads too, with whether the file was read.
        emit dictionaryLoaded(outcome->read);
    });
    // The hint shows the file name until the handler puts the normal hint back.
    m_treeOverlay->setText(tr("Reading %1 ...").arg(QFileInfo(absolute).fileName()));
    reader->start();
}

void ZorContentObjEdit::setTableAppearance()
{
    QHeaderView *header = ui->tableViewEditor->horizontalHeader();
    header->setDefaultSectionSize(120);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setHighlightSections(false);
    // All columns are shown first and the hidden set rebuilt, so a higher user level or leaving
    // Synch mode brings columns back.
    for (int column = 0; column < ZorObjEditModel::EditColumnCount; ++column)
        ui->tableViewEditor->setColumnHidden(column, false);
    // Object type, node id, data-object id and edit comment.
    for (int column : {7, 2, 4, 12})
        ui->tableViewEditor->setColumnHidden(column, true);
    if (userLevel() < 2) {
        // Access, UI format and scaling are for experts.
        for (int column : {9, 11, 13})
            ui->tableViewEditor->setColumnHidden(column, true);
    }
    // Only the listed columns follow their contents; the others keep the width the user gave them.
    resizeEditorColumns();
    // The user sizes the UI format column; it starts wide enough for its
    // texts.
    ui->tableViewEditor->resizeColumnToContents(ZorObjEditModel::UiFormatColumn);
}

void ZorContentObjEdit::setUserLevel(int level)
{
    ZorPanel::setUserLevel(level);
    setTableAppearance();
}

void ZorContentObjEdit::resizeEditorColumns()
{
    for (int column : {3, 5, 0, 1, 6, 8, 10, 13})
        ui->tableViewEditor->resizeColumnToContents(column);
}

void ZorContentObjEdit::updateEditorActions()
{
    const bool dictRows = m_dictProxy && m_dictProxy->rowCount() > 0;
    const bool editorRows = m_editorProxy && m_editorProxy->rowCount() > 0;
    const bool synch = ui->actionSynch->isChecked();
    if (m_treeOverlay) {
        m_treeOverlay->fitToParent();
        m_treeOverlay->setVisible(!dictRows);
    }
    if (m_tableOverlay) {
        m_tableOverlay->fitToParent();
        m_tableOverlay->setVisible(!editorRows);
    }
    ui->actionAdd->setEnabled(dictRows);
    // Read needs visible rows and is off while Write or Synch is checked, Write likewise with
    // Read; so at most one of the three runs, and a search hiding every row disables both.
    ui->actionRead->setEnabled(editorRows && !synch && !ui->actionWrite->isChecked());
    ui->actionWrite->setEnabled(editorRows && !synch && !ui->actionRead->isChecked());
    // Store and Reset do not depend on rows, only on Synch mode being off.
    ui->actionStore->setEnabled(!synch);
    ui->actionReset->setEnabled(!synch);
    for (QAction *action : {ui->actionEdit, ui->actionSynch, ui->actionDelete, ui->actionCut,
                            ui->actionDefault, ui->actionExport})
        action->setEnabled(editorRows);
}

void ZorContentObjEdit::searchInDictTextChanged(const QString &text)
{
    // A wildcard pattern over SearchColumns, without letter case.
    if (m_dictProxy)
        m_dictProxy->setFilterWildcard(text);
    updateEditorActions();
}

void ZorContentObjEdit::searchInEditorTextChanged(const QString &text)
{
    if (m_editorProxy)
        m_editorProxy->setFilterWildcard(text);
    updateEditorActions();
}

void ZorContentObjEdit::editorModelDataChanged(const QModelIndex &, const QModelIndex &)
{
    // Started only when idle, so steady changes cannot keep pushing the resize back.
    if (m_resizeTimer && !m_resizeTimer->isActive())
        m_resizeTimer->start();
}

void ZorContentObjEdit::editorModelRowsInserted(const QModelIndex &, int, int)
{
    if (m_resizeTimer && !m_resizeTimer->isActive())
        m_resizeTimer->start();
    updateEditorActions();
}

void ZorContentObjEdit::editorScrollBarValueChanged(int)
{
    if (m_resizeTimer && !m_resizeTimer->isActive())
        m_resizeTimer->start();
}

// --- selections -------------------------------------------------------------

QModelIndexList ZorContentObjEdit::selectedEditorRows() const
{
    // Returns source rows of the edit model, mapped through the proxy from the view's selection.
    if (!m_editorModel || !m_editorSelection)
        return {};
    // collectRows takes an empty list for all rows; nothing selected is none.
    const QModelIndexList selected = m_editorProxy->selectedSourceIndexes(m_editorSelection->selection());
    return selected.isEmpty() ? QModelIndexList() : m_editorModel->collectRows(selected);
}

QModelIndexList ZorContentObjEdit::selectedDictionaryRows() const
{
    if (!m_dictModel || !m_dictSelection)
        return {};
    // Same as for the edit list, on the dictionary.
    const QModelIndexList selected = m_dictProxy->selectedSourceIndexes(m_dictSelection->selection());
    return selected.isEmpty() ? QModelIndexList() : m_dictModel->collectRows(selected);
}

void ZorContentObjEdit::selectAllEditorRows()
{
    // Selects what the proxy shows; rows the search hides are not selected.
    ui->tableViewEditor->selectAll();
}

void ZorContentObjEdit::dictionarySelectionChanged(const QModelIndex &current, const QModelIndex &)
{
    if (!m_dictModel || !m_editorModel)
        return;
    const QModelIndex source = m_dictProxy->mapToSource(current);
    if (!source.isValid())
        return;
    // Column 0 holds the index; a dictionary row without one, under a parent, takes its parent's
    // index as that of the object it belongs to.
    QString indexText = source.sibling(source.row(), 0).data().toString();
    if (indexText.isEmpty() && source.parent().isValid())
        indexText = source.parent().data().toString();
    if (indexText.isEmpty())
        return;
    const QString subText = source.sibling(source.row(), 1).data().toString();
    // The edit list is searched by index and sub-index; its current row moves only when the found
    // row is shown through the search.
    const QModelIndex found = m_editorModel->findObject(QString(), indexText, subText);
    const QModelIndex shown = m_editorProxy->mapFromSource(found);
    if (shown.isValid())
        ui->tableViewEditor->setCurrentIndex(shown);
}

void ZorContentObjEdit::editorSelectionChanged(const QModelIndex &current, const QModelIndex &)
{
    if (!m_dictModel || !m_editorModel)
        return;
    const QModelIndex source = m_editorProxy->mapToSource(current);
    if (!source.isValid())
        return;
    // Edit rows carry their own index, so there is no parent to fall back on.
    const QString indexText = source.sibling(source.row(), 0).data().toString();
    if (indexText.isEmpty())
        return;
    const QString subText = source.sibling(source.row(), 1).data().toString();
    const QModelIndex found = m_dictModel->findObject(QString(), indexText, subText);
    const QModelIndex shown = m_dictProxy->mapFromSource(found);
    if (shown.isValid()) {
        ui->treeViewDeviceCfg->setCurrentIndex(shown);
        // Scrolled to, since the dictionary tree can be long.
        ui->treeViewDeviceCfg->scrollTo(shown);
    }
}

// --- adding, clipboard, deletion --------------------------------------------

bool ZorContentObjEdit::dropIntoEditor(const QMimeData *mime)
{
    if (!mime || !m_editorModel)
        return false;
    // No target row, column or parent: the model decides where the objects go. Adding, pasting and
    // dropping all come down to this call.
    const bool dropped = m_editorModel->dropMimeData(mime, Qt::CopyAction, -1, -1, QModelIndex());
    // The filter is applied again, so new rows obey the search at once.
    m_editorProxy->invalidate();
    updateEditorActions();
    return dropped;
}

void ZorContentObjEdit::addToEditor(const QModelIndexList &dictionaryRows)
{
    // A value typed and not entered is taken in first; when that fails, nothing is added.
    if (!m_dictModel || dictionaryRows.isEmpty() || !takeOpenEntries(tr("Add")))
        return;
    // Built from the dictionary rows and deleted after the drop, the same path a drag takes.
    std::unique_ptr<QMimeData> mime(m_dictModel->mimeData(dictionaryRows));
    if (mime)
        dropIntoEditor(mime.get());
}

void ZorContentObjEdit::on_actionAdd_triggered()
{
    // Only when the dictionary was the last of the two views to have the focus.
    if (m_treeFocused)
        addToEditor(selectedDictionaryRows());
}

void ZorContentObjEdit::on_treeViewDeviceCfg_doubleClicked(const QModelIndex &index)
{
    const QModelIndex source = m_dictProxy ? m_dictProxy->mapToSource(index) : QModelIndex();
    // Adds the clicked row whatever the focus and selection, through its column-0 index.
    if (source.isValid())
        addToEditor({source.sibling(source.row(), 0)});
}

void ZorContentObjEdit::on_actionCopy_triggered()
{
    if (!takeOpenEntries(tr("Copy")))
        return;
    QMimeData *mime = nullptr;
    // The last focused view decides the source; with nothing selected the clipboard is left as it
    // was.
    if (m_tableFocused && m_editorModel) {
        const QModelIndexList rows = selectedEditorRows();
        if (!rows.isEmpty())
            mime = m_editorModel->mimeData(rows);
    } else if (m_treeFocused && m_dictModel) {
        const QModelIndexList rows = selectedDictionaryRows();
        if (!rows.isEmpty())
            mime = m_dictModel->mimeData(rows);
    }
    if (mime)
        QApplication::clipboard()->setMimeData(mime);
}

void ZorContentObjEdit::on_actionCut_triggered()
{
    if (!takeOpenEntries(tr("Cut")))
        return;
    // Cut copies from either view but removes only from the edit list; in the dictionary it is a
    // copy.
    on_actionCopy_triggered();
    if (m_tableFocused && m_editorModel) {
        m_editorModel->removeRows(selectedEditorRows());
        updateEditorActions();
    }
}

void ZorContentObjEdit::on_actionDelete_triggered()
{
    if (m_tableFocused && m_editorModel && takeOpenEntries(tr("Delete"))) {
        m_editorModel->removeRows(selectedEditorRows());
        updateEditorActions();
    }
}

void ZorContentObjEdit::on_actionPaste_triggered()
{
    // Pastes into the edit list whichever view has the focus, from any clipboard content the
    // model's drop accepts.
    if (takeOpenEntries(tr("Paste")))
        dropIntoEditor(QApplication::clipboard()->mimeData());
}

void ZorContentObjEdit::on_actionEdit_triggered()
{
    if (!m_tableFocused || !m_editorSelection)
        return;
    const QModelIndex current = m_editorSelection->currentIndex();
    if (!current.isValid())
        return;
    // Moves from whatever cell is current to the value column of that row and opens its editor.
    const QModelIndex value = current.sibling(current.row(), ZorDeviceDescModel::ValueColumn);
    ui->tableViewEditor->setCurrentIndex(value);
    ui->tableViewEditor->edit(value);
}

// --- reading and writing ----------------------------------------------------

bool ZorContentObjEdit::sendObjectListRequest(int msgType)
{
    // Refused while a queue runs, so two batches never mix; callers run abortQueue first.
    if (!m_editorModel || !m_queue.isEmpty())
        return false;
    QModelIndexList rows = selectedEditorRows();
    if (rows.isEmpty()) {
        // Nothing selected means every shown row, and the rows stay selected so the user sees what
        // goes.
        selectAllEditorRows();
        rows = selectedEditorRows();
        // Rows the search hides stay out.
        if (rows.isEmpty())
            return false;
    }
    // One queued request per row that has something to send; false when none.
    const bool any = m_queue.fill(m_editorModel, rows, msgType);
    // Every row refused or with nothing to send: the status says so.
    m_queue.showOutcome(ui->lineEditState);
    if (!any)
        return false;
    // Only the first is sent here; each next one goes when the previous answer lands in
    // applyObjectListAnswer.
    sendNextQueued();
    return true;
}

void ZorContentObjEdit::sendNextQueued()
{
    if (m_queue.isEmpty())
        return;
    const ZorMessage next = m_queue.takeNext();
    // Kept by identity together with the queue's stamp, so only this panel's answers are taken and
    // each is applied with its stamp.
    m_sent.insert(next.identity(), {next, m_queue.stamp()});
    sendGuiMsg(next);
}

void ZorContentObjEdit::abortQueue()
{
    // Read before the abort: the outcome is shown only when a batch was running, and an idle abort
    // leaves the status line alone.
    const bool running = m_queue.isBatchRunning();
    // The request on its way no longer holds up the next one; its answer
    // still lands in its row.
    m_queue.forgetInFlight();
    // Rows whose requests were never sent are marked "aborted" in the model.
    m_queue.abort(m_editorModel, tr("aborted"));
    if (running)
        m_queue.showOutcome(ui->lineEditState);
}

void ZorContentObjEdit::on_actionRead_triggered(bool checked)
{
    // A checked Read stands for a running read; unchecking it only aborts.
    if (checked && !takeOpenEntries(tr("Read"))) {
        ui->actionRead->setChecked(false);
        return;
    }
    abortQueue();
    // The check mark is taken back when nothing was sent, so Read stays checked only while
    // requests are under way.
    if (checked && !sendObjectListRequest(KM_OBJLIST_READ))
        ui->actionRead->setChecked(false);
}

void ZorContentObjEdit::actionRead()
{
    // setChecked does not emit triggered, so the handler is called directly after it; a disabled
    // or running Read is left alone.
    if (ui->actionRead->isChecked() || !ui->actionRead->isEnabled())
        return;
    ui->actionRead->setChecked(true);
    on_actionRead_triggered(true);
}

void ZorContentObjEdit::on_actionWrite_triggered(bool checked)
{
    // What is typed and not entered is what is written, or nothing is.
    if (checked && !takeOpenEntries(tr("Write"))) {
        ui->actionWrite->setChecked(false);
        return;
    }
    abortQueue();
    if (!checked)
        return;
    // With no selection every shown row would be written, so the user confirms that first.
    if (selectedEditorRows().isEmpty()
        && !confirm(tr("Write (Download) objects"),
                    tr("No objects selected in the Object Editor.\nSelect and write ALL Object "
                       "Editor values?"))) {
        ui->actionWrite->setChecked(false);
        return;
    }
    if (!sendObjectListRequest(KM_OBJLIST_WRITE))
        ui->actionWrite->setChecked(false);
}

void ZorContentObjEdit::actionWrite()
{
    if (ui->actionWrite->isChecked() || !ui->actionWrite->isEnabled())
        return;
    ui->actionWrite->setChecked(true);
    on_actionWrite_triggered(true);
}

bool ZorContentObjEdit::applyObjectListAnswer(const ZorMessage &msg)
{
    const int type = msg.msgType();
    const int state = msg.msgState();
    // Only list read and list write messages are answers of this kind.
    if (type != KM_OBJLIST_WRITE && type != KM_OBJLIST_READ)
        return false;
    // Requests and waiting notes are no final answers; the entry stays in m_sent.
    if (state == KS_REQUEST || state == KS_WAITING)
        return false;
    // Only answers to this panel's own requests: the module sends every
    // answer to all its masters, and its other panels have requests too.
    const auto sent = m_sent.constFind(msg.identity());
    if (sent == m_sent.constEnd())
        return false;
    // Taken before the erase, which invalidates the iterator.
    const QString request = sent->request.data().toString();
    const quint64 stamp = sent->stamp;
    m_sent.erase(sent);
    // Each row shows its own result, also when the answer as a whole failed.
    bool failed = !m_editorModel;
    if (m_editorModel) {
        const auto outcomes = m_editorModel->applyRequestAnswer(request, msg, stamp);
        // Failed when no row was answered or any row's outcome flag is set.
        failed = outcomes.isEmpty()
            || std::any_of(outcomes.cbegin(), outcomes.cend(), [](const auto &o) { return o.second; });
    }
    // When the queue does not take the answer as the one it waited for, as after abortQueue, the
    // rows are updated and nothing more is sent.
    if (!m_queue.landed(msg.identity(), failed))
        return true;
    if (!m_queue.isEmpty()) {
        sendNextQueued();
    } else {
        // Queue done: both actions come unchecked and the status line gets the batch's outcome.
        ui->actionWrite->setChecked(false);
        ui->actionRead->setChecked(false);
        m_queue.showOutcome(ui->lineEditState);
    }
    // Every own answer stops processIn here, so it does not reach the Synch update as well.
    return true;
}

void ZorContentObjEdit::processIn(const ZorMessage &msg)
{
    if (m_accessKey)
        m_accessKey->msgIn(msg);
    const int type = msg.msgType();
    const int state = msg.msgState();
    // Status codes and info texts count only as information or answers.
    if (state == KS_INFO || state == KS_ANSWER) {
        if (type == KM_STATUS)
            setState(msg.data().toInt());
        else if (type == KM_INFOTEXT)
            showStatusText(msg.data().toString());
    }
    // Property answers are "name=value"; without "=" the whole text is the name and the value is
    // empty. "ConfigFilePath=dev.eds" gives the name "ConfigFilePath" and the value "dev.eds".
    if (type == KM_GETPROPERTY) {
        const QString data = msg.data().toString();
        const int eq = data.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? data.trimmed() : data.left(eq).trimmed();
        const QString value = eq < 0 ? QString() : data.mid(eq + 1);
        // Only a non-empty value is taken over; once a take-over empties the property, its later
        // answers trigger nothing.
        if ((name == ObjectsEditedProperty || name == ObjectListProperty) && !value.trimmed().isEmpty())
            takeOverOlderList(name, value);
        if (name == QLatin1String("ConfigFilePath") && eq >= 0) {
            QString relative = value.trimmed();
            if (!relative.isEmpty())
                ZorApplServices::makeRelativeToWorkingDir(relative);
            if (ui->lineEditFilePath->text() != relative)
                ui->lineEditFilePath->setText(relative);
            // A silent load: no warning and no property edit.
            loadDictionaryFileInBackground(relative, false);
        }
    }
    if (applyObjectListAnswer(msg))
        return;
    // All else goes to the edit model, and only while Synch mode is on.
    if (ui->actionSynch->isChecked() && m_editorModel)
        m_editorModel->objectUpdateIn(msg);
}

// --- the older forms of the editor list -------------------------------------

QString ZorContentObjEdit::convertObjectList(const QString &text, QStringList *leftOver)
{
    // The names the older form used for data types 1 to 15, any letter case.
    QHash<QString, int> typeCodes;
    // Lower-cased so that the type field matches in any letter case.
    for (int code = 1; code <= 15; ++code)
        typeCodes.insert(ZorBabelFish::dataTypeName(QString::number(code)).toLower(), code);

    QDomDocument doc;
    QDomElement list = doc.createElement(QStringLiteral("CANopenObjectList"));
    doc.appendChild(list);
    QStringList bad;
    // Split at CR or LF without empty parts, so both line ends work.
    for (const QString &line : text.split(QRegExp(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts)) {
        if (line.trimmed().isEmpty())
            continue;
        // "access,index,subindex,type,value # name": the name begins at the
        // first "#", wherever it stands, as the older readers took it (the
        // form had no way to put a "#" into a value). A text's value is
        // everything after the type field up to there, commas included
        // ("Motor, 24V"). A line that cannot be read whole stays left over:
        // a number value holding a comma, or a text line with a second "#"
        // (its value or its name holds one, and nobody can tell which).
        const int hash = line.indexOf(QLatin1Char('#'));
        const QString body = hash < 0 ? line : line.left(hash);
        const QString name = hash < 0 ? QString() : line.mid(hash + 1).trimmed();
        const QStringList bodyFields = body.split(QLatin1Char(','));
        // Field 0, the access, is not used.
        const QString index = bodyFields.value(1).trimmed();
        const QString sub = bodyFields.value(2).trimmed();
        const QString typeName = bodyFields.value(3).trimmed().toLower();
        // Everything from the fifth field on: "rw,2000,1,visible_string,Motor, 24V # Label" gives
        // index "2000", sub "1", value "Motor, 24V" and name "Label".
        const QString value = body.section(QLatin1Char(','), 4).trimmed();
        const bool text = typeName == QLatin1String("visible_string") || typeName == QLatin1String("octet_string")
            || typeName == QLatin1String("unicode_string");
        bool indexOk = false;
        bool subOk = false;
        // Index and sub-index must read as unsigned 16-bit numbers once withHexMarker has marked
        // them.
        ZorBabelFish::stringToUShort(ZorDeviceDescModel::withHexMarker(index), &indexOk);
        ZorBabelFish::stringToUShort(ZorDeviceDescModel::withHexMarker(sub), &subOk);
        // "rw,2000,1,unsigned8,5,6 # Gain" has the value "5,6", a comma in a number, and stays
        // left over.
        const bool whole = text ? !name.contains(QLatin1Char('#')) : !value.contains(QLatin1Char(','));
        if (!indexOk || !subOk || !typeCodes.contains(typeName) || !whole) {
            bad << line.trimmed();
            continue;
        }
        // Built as elements, so that quotes, "<" and "&" in names and values
        // come out escaped. A line without a value (a list of objects to
        // read) is an object without one.
        QDomElement object = doc.createElement(QStringLiteral("CANopenSubObject"));
        object.setAttribute(QStringLiteral("name"), name);
        object.setAttribute(QStringLiteral("index"), index);
        object.setAttribute(QStringLiteral("subIndex"), sub);
        // Every converted object gets the same object type "7".
        object.setAttribute(QStringLiteral("objectType"), QStringLiteral("7"));
        // Type codes are hexadecimal in object tables ("A" is OCTET_STRING).
        object.setAttribute(QStringLiteral("dataType"), QString::number(typeCodes.value(typeName), 16).toUpper());
        if (!value.isEmpty())
            object.setAttribute(QStringLiteral("actualValue"), value);
        list.appendChild(object);
    }
    // The leftovers are handed out even when no line was converted.
    if (leftOver)
        *leftOver = bad;
    // No object at all gives an empty text, which takeOverOlderList reports with the leftovers.
    if (!list.hasChildNodes())
        return QString();
    // Read back by the program's own reader, whatever characters an older
    // name holds.
    return ZorXmlText::write(doc, 1);
}

void ZorContentObjEdit::takeOverOlderList(const QString &name, const QString &value)
{
    QString table = value;
    QStringList leftOver;
    // Only "ObjectList" needs converting; "ObjectsEdited" already holds an object table.
    if (name == ObjectListProperty)
        table = convertObjectList(value, &leftOver);
    // Whatever stops the take-over, the property keeps the list, and the
    // status line and the log say why.
    const auto notTaken = [this, &name](const QString &why) {
        const QString text = tr("The older object list in the property \"%1\" was not taken over: %2").arg(name, why);
        qWarning().noquote() << text;
        showStatusText(text);
    };
    // An empty property with no unreadable lines is nothing to take over and says nothing.
    if (table.trimmed().isEmpty()) {
        if (!leftOver.isEmpty())
            notTaken(tr("none of its lines can be read (%1)").arg(leftOver.join(QStringLiteral(" | "))));
        return;
    }
    QDomDocument check;
    QString error;
    // Checked before the edit list is replaced, so an unreadable table leaves the current list
    // alone.
    if (!ZorDeviceDescModel::readXml(table, check, &error)) {
        notTaken(error.isEmpty() ? tr("it is no object table") : error);
        return;
    }
    // The old list goes first; the table then comes in as text, the way a paste does.
    setEditorDocument(QDomDocument());
    QMimeData mime;
    mime.setText(table);
    if (!dropIntoEditor(&mime) || m_editorModel->rowCount() == 0) {
        notTaken(tr("the object table took none of its objects"));
        return;
    }
    // Only now, with the rows taken, the module's property gives them up;
    // the lines that could not be taken over stay in it.
    sendGuiMsg(ZorMessage(KM_SETPROPERTY, KS_REQUEST, name + QLatin1Char('=') + leftOver.join(QLatin1Char('\n'))));
    if (!leftOver.isEmpty())
        showStatusText(tr("%n line(s) of the older object list stay in the property \"%1\": %2", "",
                          leftOver.size())
                           .arg(name, leftOver.join(QStringLiteral(" | "))));
}

// --- store, reset, synch, default, export -----------------------------------

void ZorContentObjEdit::on_actionStore_triggered()
{
    // Sent past the queue and m_sent: its answer is not matched as a list answer of this panel.
    if (confirm(tr("Store parameters"), tr("Store all parameters permanently. Are you sure?")))
        sendGuiMsg(ZorMessage(KM_OBJLIST_WRITE, KS_REQUEST, QStringLiteral("StoreCmd")));
}

void ZorContentObjEdit::on_actionReset_triggered()
{
    if (confirm(tr("Reset to Factory"), tr("Reset all parameters to factory settings. Are you sure?")))
        sendGuiMsg(ZorMessage(KM_OBJLIST_WRITE, KS_REQUEST, QStringLiteral("ResetCmd")));
}

void ZorContentObjEdit::on_actionSynch_triggered(bool checked)
{
    // Open entries are taken in first; when that fails, Synch stays off.
    if (checked && !takeOpenEntries(tr("Synch Mode"))) {
        ui->actionSynch->setChecked(false);
        return;
    }
    abortQueue();
    if (checked) {
        if (confirm(tr("Synch (Automatic Update)"),
                    tr("Synch / Automatic Update Mode will periodically read out values and\nwrite "
                       "changes immediately to the device. Activate Synch Mode?"))) {
            // The model's update interval is set before updates start.
            m_editorModel->setGlobalUpdateInterval(1000);
            m_editorModel->initObjectUpdate();
            // Changes are written at once: also those entered before, which
            // the first read would replace otherwise.
            m_editorModel->queueEntriesNotWritten();
        } else {
            ui->actionSynch->setChecked(false);
        }
    } else if (m_editorModel) {
        m_editorModel->stopObjectUpdate();
    }
    // The columns are rebuilt after Synch starts or stops.
    setTableAppearance();
}

void ZorContentObjEdit::on_actionDefault_triggered()
{
    if (!m_editorModel || !takeOpenEntries(tr("Default")))
        return;
    QModelIndexList rows = selectedEditorRows();
    QString which = tr("selected");
    // As for Read: no selection means every shown row, and the question then says "ALL".
    if (rows.isEmpty()) {
        selectAllEditorRows();
        rows = selectedEditorRows();
        which = tr("ALL");
        if (rows.isEmpty())
            return;
    }
    // Yes and No with Yes as the answer: a question icon and No as the default button.
    if (confirm(tr("Use Default Values"),
                tr("Copy %1 values from 'Default' column to 'Value'. (Editable objects only.) Are "
                   "you sure?")
                    .arg(which),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes))
        m_editorModel->setToDefault(rows);
}

bool ZorContentObjEdit::writeFile(const QString &name, const QByteArray &content, bool text)
{
    QFile file(name);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Truncate;
    if (text)
        mode |= QIODevice::Text;
    if (!file.open(mode))
        return false;
    // Every byte must be written, and the error is checked after close, which flushes.
    const bool written = file.write(content) == content.size();
    file.close();
    // Empty content counts as a failure, so an export without objects warns.
    return written && file.error() == QFileDevice::NoError && !content.isEmpty();
}

void ZorContentObjEdit::on_actionExport_triggered()
{
    if (!m_editorModel || !takeOpenEntries(tr("Export")))
        return;
    QString name = askSaveFileName(tr("Export object values to CSV and Concise CDF file"),
                                   ZorApplServices::workingDir(), tr("Comma-Separated Values (*.csv)"));
    if (name.isEmpty())
        return;
    // ".csv" is added unless the name ends in it in any letter case.
    if (!name.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        name += QLatin1String(".csv");
    // The selected rows, or all when none is selected.
    const QModelIndexList rows = selectedEditorRows();
    // A failed CSV only warns; the binary file is still tried.
    if (!writeFile(name, m_editorModel->toCsvText(rows).toUtf8(), true))
        warn(tr("File error"), tr("Could not write\n%1").arg(name));
    // The last four characters, ".csv", become ".cdcf": "list.CSV" gives "list.cdcf".
    const QString binary = name.left(name.size() - 4) + QLatin1String(".cdcf");
    ZorObjEditModel::BinaryListReport report;
    if (!writeFile(binary, m_editorModel->toBinaryObjectList(rows, &report), false)) {
        warn(tr("File error"), tr("Could not write\n%1").arg(binary));
        return;
    }
    // Nothing left out of the binary file: no message.
    if (report.leftOut() == 0)
        return;
    // The CSV file has every row; say which ones the concise DCF lacks.
    QStringList reasons;
    if (report.notWritable)
        reasons << tr("%n read-only or constant", "", report.notWritable);
    if (report.noValue)
        reasons << tr("%n without a value", "", report.noValue);
    if (report.badValue)
        reasons << tr("%n whose value does not fit the data type or is a text with a line break or a tab",
                      "", report.badValue);
    if (report.otherType)
        reasons << tr("%n of a data type the concise DCF does not carry", "", report.otherType);
    // The total is leftOut plus written: 3 left out and 17 written reads "3 of 20".
    warn(tr("Export to CSV and CDCF"),
         tr("%1 of %2 objects are left out of\n%3:\n%4.")
             .arg(report.leftOut())
             .arg(report.leftOut() + report.written)
             .arg(binary, reasons.join(QStringLiteral(";\n"))));
}

// --- module status ----------------------------------------------------------

void ZorContentObjEdit::showStatusText(const QString &text)
{
    // The start of a long text shows; the tip has all of it.
    ui->lineEditState->setText(text);
    // Back to the start after setText, so a long text shows its beginning.
    ui->lineEditState->setCursorPosition(0);
    ui->lineEditState->setToolTip(text);
}

void ZorContentObjEdit::showFieldNote(QWidget *field, const QString &note)
{
    ZorPanel::showFieldNote(field, note);
    showStatusText(note);
}

void ZorContentObjEdit::showActionRefused(const QString &, const QString &text)
{
    showStatusText(text);
    // Styled as setState styles the code 1200.
    ui->lineEditState->setStyleSheet(statusStyleSheet(1200));
}

void ZorContentObjEdit::setState(int code)
{
    // A repeated code changes nothing, so the check below runs once per change.
    if (code == m_lastState)
        return;
    m_lastState = code;
    ui->lineEditState->setStyleSheet(statusStyleSheet(code));
    // The module is busy with something that needs the bus to itself.
    if (code >= 1100 && code <= 1999 && ui->actionSynch->isChecked()) {
        // Synch mode is left without a question, as when the user turns it off.
        ui->actionSynch->setChecked(false);
        abortQueue();
        if (m_editorModel)
            m_editorModel->stopObjectUpdate();
        setTableAppearance();
    }
}

// --- dialogs ----------------------------------------------------------------

void ZorContentObjEdit::on_actionOpen_triggered()
{
    // Starts at the current path; a chosen file loads with fromDialog set, so errors warn and the
    // path is stored.
    const QString name = askOpenFileName(tr("Open Device Description/Configuration"),
                                         ui->lineEditFilePath->text(),
                                         tr("CANopen Device Description/Configuration (*.xdd *.xdc *.eds)"));
    if (!name.isEmpty())
        loadDictionaryFileInBackground(name, true);
}

void ZorContentObjEdit::warn(const QString &title, const QString &text)
{
    ZorQuestionBox::warn(this, title, text);
}

bool ZorContentObjEdit::confirm(const QString &title, const QString &text,
                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton yes)
{
    ZorQuestionBox::Question question;
    // With Yes as the answer: a question icon and No as the default; with any other answer: a
    // warning icon and Cancel as the default.
    question.icon = yes == QMessageBox::Yes ? QMessageBox::Question : QMessageBox::Warning;
    question.title = title;
    question.text = text;
    question.buttons = buttons;
    question.defaultButton = yes == QMessageBox::Yes ? QMessageBox::No : QMessageBox::Cancel;
    // True only when the answer is the yes button given.
    return ZorQuestionBox::ask(this, question) == yes;
}

// --- events -----------------------------------------------------------------

bool ZorContentObjEdit::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == ui->treeViewDeviceCfg || watched == ui->tableViewEditor) {
        // The view the user works in is the one the focus went to last of
        // the two: the actions act on it (Add To Editor on the dictionary,
        // Edit and Delete on the editor), also once a click on a tool-bar
        // button, a menu or another window took the focus from it (the
        // panel's scroll area takes a click's focus for the button).
        if (type == QEvent::FocusIn) {
            const bool tree = watched == ui->treeViewDeviceCfg;
            m_treeFocused = tree;
            m_tableFocused = !tree;
        }
    } else if (watched == m_tableOverlay && type == QEvent::Drop) {
        auto *drop = static_cast<QDropEvent *>(event);
        // A drop on the hint over the empty edit list goes into the edit list; the event is
        // consumed whether it was taken or not.
        if (takeOpenEntriesForDrop(drop) && dropIntoEditor(drop->mimeData()))
            drop->acceptProposedAction();
        return true;
    }
    // Everything else, focus events of the views included, goes on to the base class.
    return ZorPanel::eventFilter(watched, event);
}

void ZorContentObjEdit::resizeEvent(QResizeEvent *event)
{
    ZorPanel::resizeEvent(event);
    // The overlays are fitted to their viewports again after the resize.
    if (m_treeOverlay)
        m_treeOverlay->fitToParent();
    if (m_tableOverlay)
        m_tableOverlay->fitToParent();
}
