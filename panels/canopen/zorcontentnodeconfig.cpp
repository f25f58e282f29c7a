/*
 * The node configuration panel: a table of objects (ZorObjEditModel) that the user reads from and
 * writes to a node through the module, in one of four edit modes. setupZorPanel loads the saved
 * list and edit mode, or asks the module for them as properties; processIn takes those property
 * answers, installs the list and matches each KM_OBJLIST answer to this panel's own request
 * through m_sent. In mode 0, reads and writes go row by row through m_queue, with the next request
 * sent only when the previous one lands; the other modes send the whole list in one request.
 * Design mode, offered from user level 2, opens drag and drop, the clipboard actions and the name
 * column for editing. commitPanelSettings writes both documents back under the same names they
 * were loaded from.
 */
#include "zorcontentnodeconfig.h"
#include "ui_zorcontentnodeconfig.h"

#include "zoraccesskeywidget.h"
#include "zorapplfiles.h"
#include "zorcanopenpanelicons.h"
#include "zoreditorwidget.h"
#include "zoreditsession.h"
#include "zoroverlaylabel.h"
#include "zorquestionbox.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <algorithm>

namespace {

// The names of the panel's two documents, the object list and the edit mode; loading, saving and
// keepDocForm all use these same names.
const QString SetupObjectsDoc = QStringLiteral("SetupObjects");
const QString EditModeDoc = QStringLiteral("EditModeDoc");

const int ValueColumn = ZorDeviceDescModel::ValueColumn;
const int NameColumn = ZorDeviceDescModel::NameColumn;
const int UiFormatColumn = ZorObjEditModel::UiFormatColumn;

// Indexed by edit mode 0 to 3. Each combo box item's index equals its mode, which setEditMode
// relies on when it sets the current index to the mode.
const char *const EditModeTexts[] = {
    QT_TRANSLATE_NOOP("ZorContentNodeConfig", "0 - Standard"),
    QT_TRANSLATE_NOOP("ZorContentNodeConfig", "1 - List Read"),
    QT_TRANSLATE_NOOP("ZorContentNodeConfig", "2 - List Read/Write"),
    QT_TRANSLATE_NOOP("ZorContentNodeConfig", "3 - Auto Store")};

}

ZorContentNodeConfig::ZorContentNodeConfig(QWidget *parent)
    : ZorPanel(parent)
    , ui(new Ui::ZorContentNodeConfigClass)
{
    ZorCanopenPanelIcons::init();
    ui->setupUi(this);
    ui->tableViewObjEditor->installEventFilter(this);
    takeOpenEntriesBeforeDrops(ui->tableViewObjEditor);
    ui->tableViewObjEditor->setItemDelegate(new ZorCellEditDelegate(ui->tableViewObjEditor));

    auto *toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("toolBar"));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolBar->setIconSize(QSize(48, 32));
    toolBar->addAction(ui->actionRead);
    toolBar->addAction(ui->actionWrite);
    toolBar->addAction(ui->actionStore);
    toolBar->addAction(ui->actionReset);
    toolBar->addSeparator();
    toolBar->addAction(ui->actionToggleDesignMode);
    toolBar->addAction(ui->actionPaste);
    toolBar->addAction(ui->actionDelete);
    toolBar->addAction(ui->actionCut);
    toolBar->addAction(ui->actionCopy);
    ui->verticalLayout->insertWidget(0, toolBar);

    // Both keys call actionRead, which checks Read and runs it as if it were clicked; it does
    // nothing while Read is already checked or disabled.
    addShortcut(QKeySequence(QStringLiteral("Ctrl+R")), SLOT(actionRead()));
    addShortcut(QKeySequence(QStringLiteral("F5")), SLOT(actionRead()));
    addShortcut(QKeySequence(QStringLiteral("Ctrl+W")), SLOT(actionWrite()));
    addShortcut(QKeySequence(QKeySequence::Cut), SLOT(on_actionCut_triggered()));
    addShortcut(QKeySequence(QKeySequence::Copy), SLOT(on_actionCopy_triggered()));
    addShortcut(QKeySequence(QKeySequence::Paste), SLOT(on_actionPaste_triggered()));
    addShortcut(QKeySequence(QKeySequence::Delete), SLOT(on_actionDelete_triggered()));

    // A checked Write keeps Read from being used and the other way round;
    // updateActions decides.
    connect(ui->actionWrite, &QAction::toggled, this, &ZorContentNodeConfig::updateActions);
    connect(ui->actionRead, &QAction::toggled, this, &ZorContentNodeConfig::updateActions);
    // toggled fires on every change of the checked state, including setChecked, so the clipboard
    // actions and the edit-mode widgets follow design mode however it changes.
    connect(ui->actionToggleDesignMode, &QAction::toggled, this, [this](bool on) {
        for (QAction *action : {ui->actionCopy, ui->actionPaste, ui->actionCut, ui->actionDelete}) {
            action->setVisible(on);
            action->setEnabled(on);
        }
        designModeToggled(on);
        updateActions();
    });

    // A value typed into the value editor while the list is replaced goes
    // on in the new list's row of its object, or the status says why not.
    connect(ui->editor, &ZorEditorWidget::showRow, this,
            [this](const QModelIndex &cell) { ui->tableViewObjEditor->selectRow(cell.row()); });
    connect(ui->editor, &ZorEditorWidget::notKept, this, &ZorContentNodeConfig::showStatusText);
    connect(ui->editor, &ZorEditorWidget::entryMoved, this, &ZorContentNodeConfig::showStatusText);
    // The status first gives the reason the typed text was refused, then says that it was dropped.
    connect(ui->editor, &ZorEditorWidget::entryDropped, this, [this](const QString &typed) {
        showStatusText(refusalOf(ui->editor->lineEdit(), typed) + QLatin1Char(' ')
                       + tr("It is dropped: another row was chosen."));
    });
    // An empty list gives the view a model with its columns, and gives m_selection a value, before
    // the header and hidden-column settings below are made.
    setObjects(QDomDocument());
    QHeaderView *header = ui->tableViewObjEditor->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Every dataChanged (a read answer, a scaled value come in) measures
    // the rows again: the visible ones and some around them, not 1,000.
    header->setResizeContentsPrecision(ZorObjEditModel::ContentsSizingRows);
    header->setDefaultSectionSize(120);
    // The format and comment columns can be widened by the user; every other column sizes itself
    // to its contents.
    header->setSectionResizeMode(ZorObjEditModel::UiFormatColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(ZorObjEditModel::CommentColumn, QHeaderView::Interactive);
    header->setHighlightSections(false);
    // Default, object type, data-object id and node id are never shown.
    for (int column : {6, 7, 4, 2, 11, 12})
        ui->tableViewObjEditor->setColumnHidden(column, true);

    for (int mode = 0; mode < 4; ++mode)
        ui->comboBoxEditMode->addItem(tr(EditModeTexts[mode]), mode);
    // The item data holds the mode, so the index is mapped to a mode through it rather than used
    // directly.
    connect(ui->comboBoxEditMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { setEditMode(ui->comboBoxEditMode->itemData(index).toInt()); });
    setEditMode(0);

    // Twice, so that it ends unchecked with everything that depends on it set.
    ui->actionToggleDesignMode->trigger();
    ui->actionToggleDesignMode->trigger();
}

ZorContentNodeConfig::~ZorContentNodeConfig()
{
    // Runs before ui is deleted, while the panel's widgets still exist.
    savePanelState();
    delete ui;
}

bool ZorContentNodeConfig::setupZorPanel(const QPersistentModelIndex &index, ZorAbstractDomModel *model)
{
    const bool bound = ZorPanel::setupZorPanel(index, model);
    registerComboBox(QStringLiteral("NodeId"), ui->comboBoxId);
    sendGuiMsg(ZorMessage(KM_GETPROPERTY, KS_REQUEST, QStringLiteral("Icon")));

    // A saved list takes precedence; the module is asked for NodeObjects only when there is none,
    // and processIn installs whatever it answers.
    const QDomDocument objects = loadDoc(SetupObjectsDoc);
    if (!objects.isNull())
        setObjects(objects);
    else
        sendGuiMsg(ZorMessage(KM_GETPROPERTY, KS_REQUEST, QStringLiteral("NodeObjects")));
    // When there is no saved mode, both ReadOnly and EditMode are requested; processIn applies
    // each answer as it comes in, so the later answer sets the final mode.
    const QDomDocument mode = loadDoc(EditModeDoc);
    if (!mode.isNull()) {
        setEditMode(mode.documentElement().text().trimmed().toInt());
    } else {
        sendGuiMsg(ZorMessage(KM_GETPROPERTY, KS_REQUEST, QStringLiteral("ReadOnly")));
        sendGuiMsg(ZorMessage(KM_GETPROPERTY, KS_REQUEST, QStringLiteral("EditMode")));
    }

    m_accessKey = new ZorAccessKeyWidget(this);
    m_accessKey->attachToPanel(this);
    ui->gridLayoutStatus->addWidget(m_accessKey, 2, 0, 1, 2);

    // Single shot and not restarted while it runs (see startResizeTimer), so a burst of changes or
    // scrolls within one second causes a single column resize.
    m_resizeTimer = new QTimer(this);
    m_resizeTimer->setSingleShot(true);
    m_resizeTimer->setInterval(1000);
    connect(m_resizeTimer, &QTimer::timeout, this, &ZorContentNodeConfig::resizeEditorColumns);
    connect(ui->tableViewObjEditor->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ZorContentNodeConfig::editorScrollBarValueChanged);

    // The hint covers the empty view and accepts drops itself; eventFilter passes drops on it to
    // the model and keeps it fitted to the viewport.
    m_hint = new ZorOverlayLabel(ui->tableViewObjEditor->viewport());
    m_hint->setObjectName(QStringLiteral("hintLabel"));
    m_hint->setText(tr("Activate Design Mode and drag data objects from the Object Editor"));
    m_hint->setHighlighted(true);
    m_hint->setAcceptDrops(true);
    m_hint->installEventFilter(this);
    m_hint->fitToParent();
    updateActions();
    // What was loaded, in the form this panel writes it: storing it again
    // unchanged is no edit.
    keepDocForm(SetupObjectsDoc, objectsDoc());
    keepDocForm(EditModeDoc, editModeDoc());
    return bound;
}

// Returns an empty document while there is no model; otherwise the model's XML is parsed into a
// DOM document.
QDomDocument ZorContentNodeConfig::objectsDoc() const
{
    QDomDocument objects;
    if (m_model)
        ZorDeviceDescModel::readXml(m_model->toXml(), objects);
    return objects;
}

QDomDocument ZorContentNodeConfig::editModeDoc() const
{
    QDomDocument mode;
    // For example, mode 2 gives <EditMode>2</EditMode>; a negative m_editMode is written as 0.
    mode.setContent(QStringLiteral("<%1>%2</%1>").arg(QStringLiteral("EditMode")).arg(qMax(m_editMode, 0)));
    return mode;
}

QString ZorContentNodeConfig::commitPanelSettings()
{
    const QDomDocument objects = objectsDoc();
    // A document without a root element is not saved; the edit mode is always saved.
    if (!objects.documentElement().isNull())
        saveDoc(objects, SetupObjectsDoc);
    saveDoc(editModeDoc(), EditModeDoc);
    return QString();
}

// --- the list ---------------------------------------------------------------

void ZorContentNodeConfig::setObjects(const QDomDocument &doc)
{
    // The old model's connections to this panel and to the node id box are cut before deleteLater,
    // so it sends nothing here while its deletion is pending.
    if (m_model) {
        m_model->disconnect(this);
        ui->comboBoxId->disconnect(m_model);
        m_model->deleteLater();
    }
    // setViewModel gives the view a new selection model; the old one is deleted later only if it
    // was actually replaced.
    QItemSelectionModel *oldSelection = ui->tableViewObjEditor->selectionModel();

    m_model = new ZorObjEditModel(doc, true, this);
    if (m_model->rowCount() > 0)
        normalizeUiFormats(0, m_model->rowCount() - 1);
    // The node id box's text locks the model's node id, both now and whenever it is edited.
    connect(ui->comboBoxId, &QComboBox::editTextChanged, m_model.data(),
            &ZorDeviceDescModel::setLockedNodeId);
    m_model->setLockedNodeId(ui->comboBoxId->currentText());
    // The name column is editable only in design mode, and the value column is read-only in mode 1
    // (List Read).
    m_model->setColumnReadOnly(NameColumn, !ui->actionToggleDesignMode->isChecked());
    m_model->setColumnReadOnly(ValueColumn, m_editMode == 1);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &ZorContentNodeConfig::modelDataChanged);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &ZorContentNodeConfig::modelRowsInserted);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &ZorContentNodeConfig::updateActions);
    // A new node id resets the model, which drops the value editor's cell;
    // it takes the current row's (or the first row's) cell again.
    connect(m_model, &QAbstractItemModel::modelReset, this, &ZorContentNodeConfig::showCurrentValue);

    ui->editor->setModel(m_model);
    // A value typed while the list is replaced (the module's list taken)
    // goes on in the new list's row of its object, or the status says why not.
    ZorEditSession::setViewModel(ui->tableViewObjEditor, m_model,
                                 [this](const QString &note) { showStatusText(note); });
    m_selection = ui->tableViewObjEditor->selectionModel();
    if (oldSelection && oldSelection != m_selection)
        oldSelection->deleteLater();
    // Moving the current row binds the value editor to that row's value cell.
    connect(m_selection, &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid())
                    ui->editor->selected(current.sibling(current.row(), ValueColumn));
            });
    if (m_model->rowCount() > 0)
        ui->tableViewObjEditor->selectRow(0);
    showCurrentValue();
    updateActions();
}

// Normalizes the rows from first to last, clipped to rowCount. Each setData emits dataChanged,
// which reaches modelDataChanged; m_normalizing makes it return at once. The flag is saved and
// restored so that a nested call does not clear it early.
void ZorContentNodeConfig::normalizeUiFormats(int first, int last)
{
    if (!m_model)
        return;
    // The model's own change notices would come back here.
    const bool was = m_normalizing;
    m_normalizing = true;
    for (int row = first; row <= last && row < m_model->rowCount(); ++row) {
        const QModelIndex format = m_model->index(row, UiFormatColumn);
        const QString text = format.data(Qt::EditRole).toString();
        const QString normalized = ZorEditorWidget::normalizeSpec(text);
        if (normalized != text)
            m_model->setData(format, normalized, Qt::EditRole);
    }
    m_normalizing = was;
}

// With no current index, the first row is used; on an empty model the editor is left unchanged.
void ZorContentNodeConfig::showCurrentValue()
{
    if (!m_model || !m_selection)
        return;
    QModelIndex current = m_selection->currentIndex();
    if (!current.isValid() && m_model->rowCount() > 0)
        current = m_model->index(0, 0);
    if (current.isValid())
        ui->editor->selected(current.sibling(current.row(), ValueColumn));
}

// A whole-row change, for example from (5, 0) to (5, last), normalizes row 5's format and rebinds
// the editor if it shows row 5. Any other change normalizes formats only when the format column is
// in range, and rebinds the editor only for the name, format, comment or scaling columns.
void ZorContentNodeConfig::modelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    if (m_normalizing || !m_model)
        return;
    startResizeTimer();
    // The value editor shows its row anew where that row changed; a change
    // of another row (a list that merges an object listed twice, say) is no
    // choice of that row and leaves the editor, and what is typed into it,
    // as they are.
    const QModelIndex shown = ui->editor->boundCell();
    // For example, a change to rows 2 to 4 while the editor is bound to row 3 counts as a change
    // to its row.
    const bool showsChangedRow = shown.isValid() && topLeft.row() <= shown.row() && shown.row() <= bottomRight.row();
    const int last = m_model->columnCount() - 1;
    if (topLeft.row() == bottomRight.row() && topLeft.column() == 0 && bottomRight.column() == last) {
        normalizeUiFormats(topLeft.row(), topLeft.row());
        if (showsChangedRow)
            ui->editor->selected(shown);
        return;
    }
    const auto within = [&](int column) {
        return topLeft.column() <= column && column <= bottomRight.column();
    };
    if (within(UiFormatColumn))
        normalizeUiFormats(topLeft.row(), bottomRight.row());
    // A change to the value column alone, such as a read answer, leaves the editor and its typed
    // text as they are.
    if (showsChangedRow
        && (within(NameColumn) || within(UiFormatColumn) || within(ZorObjEditModel::CommentColumn)
            || within(ZorObjEditModel::ScalingColumn)))
        ui->editor->selected(shown);
}

// New rows, whether dropped, pasted or from the module, get normalized formats, an editor binding
// if none is current, and a later column resize.
void ZorContentNodeConfig::modelRowsInserted(const QModelIndex &, int first, int last)
{
    normalizeUiFormats(first, last);
    showCurrentValue();
    startResizeTimer();
    updateActions();
}

void ZorContentNodeConfig::startResizeTimer()
{
    if (m_resizeTimer && !m_resizeTimer->isActive())
        m_resizeTimer->start();
}

void ZorContentNodeConfig::editorScrollBarValueChanged(int)
{
    startResizeTimer();
}

// Runs at most once per second, from the timer, rather than on every change.
void ZorContentNodeConfig::resizeEditorColumns()
{
    for (int column : {3, 5, 0, 1, 6, 8, 9, 10, 13})
        ui->tableViewObjEditor->resizeColumnToContents(column);
}

QModelIndexList ZorContentNodeConfig::selectedRows() const
{
    if (!m_model || !m_selection)
        return {};
    // collectRows takes an empty list for all rows; nothing selected is none.
    const QModelIndexList selected = m_selection->selectedIndexes();
    return selected.isEmpty() ? QModelIndexList() : m_model->collectRows(selected);
}

// Row and column -1 with no parent is what Qt passes for a drop onto no item; where the rows go is
// decided by the model.
bool ZorContentNodeConfig::dropIntoModel(const QMimeData *mime)
{
    if (!m_model || !mime)
        return false;
    const bool dropped = m_model->dropMimeData(mime, Qt::CopyAction, -1, -1, QModelIndex());
    updateActions();
    return dropped;
}

// --- edit modes, design mode, actions ----------------------------------------

void ZorContentNodeConfig::setEditMode(int mode)
{
    // Out-of-range values are clamped, so 7 becomes 3 and -2 becomes 0; an unchanged mode returns
    // without touching any widget.
    mode = qBound(0, mode, 3);
    if (mode == m_editMode)
        return;
    m_editMode = mode;
    {
        // Blocked so that the box's currentIndexChanged does not call setEditMode again.
        const QSignalBlocker blocker(ui->comboBoxEditMode);
        ui->comboBoxEditMode->setCurrentIndex(mode);
    }
    ui->labelEditModeDisplayedVal->setText(ui->comboBoxEditMode->itemText(mode));
    if (m_model)
        m_model->setColumnReadOnly(ValueColumn, mode == 1);
    // Mode 1 hides Write; Store and Reset appear only in mode 0; the node id can be changed only
    // in modes 0 and 3.
    ui->actionWrite->setVisible(mode != 1);
    ui->actionStore->setVisible(mode == 0);
    ui->actionReset->setVisible(mode == 0);
    ui->comboBoxId->setEnabled(mode == 0 || mode == 3);
    switch (mode) {
    case 0:
        ui->actionWrite->setToolTip(tr("Write parameter (temporarily)"));
        ui->actionRead->setToolTip(tr("Read parameter"));
        break;
    // Mode 1 sets no Write tip, because Write is hidden in that mode.
    case 1:
        ui->actionRead->setToolTip(tr("Read all parameters"));
        break;
    case 2:
        ui->actionWrite->setToolTip(tr("Write all parameters (temporarily)"));
        ui->actionRead->setToolTip(tr("Read all parameters"));
        break;
    default:
        ui->actionWrite->setToolTip(tr("Write all parameters (permanently)"));
        ui->actionRead->setToolTip(tr("Read all parameters"));
        break;
    }
    updateActions();
}

// The hint is shown only on an empty list while the design-mode toggle is visible. Read and Write
// exclude each other: while one is checked, which is while its requests run, the other is
// disabled.
void ZorContentNodeConfig::updateActions()
{
    const bool hasRows = m_model && m_model->rowCount() > 0;
    if (m_hint) {
        m_hint->fitToParent();
        m_hint->setVisible(!hasRows && ui->actionToggleDesignMode->isVisible());
    }
    const auto usable = [hasRows](QAction *action) { return action->isVisible() && hasRows; };
    ui->actionCut->setEnabled(usable(ui->actionCut));
    ui->actionDelete->setEnabled(usable(ui->actionDelete));
    ui->actionReset->setEnabled(usable(ui->actionReset));
    ui->actionRead->setEnabled(usable(ui->actionRead) && !ui->actionWrite->isChecked());
    ui->actionWrite->setEnabled(usable(ui->actionWrite) && !ui->actionRead->isChecked());
}

// Below level 2, design mode is switched off. setChecked emits toggled but not triggered, so the
// drop, column and name-column part is called directly here.
void ZorContentNodeConfig::setUserLevel(int level)
{
    ZorPanel::setUserLevel(level);
    if (level < 2 && ui->actionToggleDesignMode->isChecked()) {
        ui->actionToggleDesignMode->setChecked(false);
        on_actionToggleDesignMode_triggered(false);
    }
    ui->actionToggleDesignMode->setVisible(level > 1);
    updateActions();
}

void ZorContentNodeConfig::on_actionToggleDesignMode_triggered(bool on)
{
    // On: drops are taken and copied in, columns 8, 9, 11, 12 and 13 are shown, and names can be
    // edited. Off: the view only drags.
    ui->tableViewObjEditor->setAcceptDrops(on);
    ui->tableViewObjEditor->setDragDropMode(on ? QAbstractItemView::DragDrop
                                               : QAbstractItemView::DragOnly);
    ui->tableViewObjEditor->setDefaultDropAction(on ? Qt::CopyAction : Qt::IgnoreAction);
    for (int column : {8, 9, 11, 12, 13})
        ui->tableViewObjEditor->setColumnHidden(column, !on);
    if (m_model)
        m_model->setColumnReadOnly(NameColumn, !on);
}

void ZorContentNodeConfig::designModeToggled(bool on)
{
    // Outside design mode, a label shows the mode's text in place of the combo box.
    ui->comboBoxEditMode->setVisible(on);
    if (!on)
        ui->labelEditModeDisplayedVal->setText(ui->comboBoxEditMode->currentText());
    ui->labelEditModeDisplayedVal->setVisible(!on);
}

// --- the clipboard ----------------------------------------------------------

void ZorContentNodeConfig::on_actionPaste_triggered()
{
    // Works only in design mode; a false from takeOpenEntries stops the action before anything is
    // pasted.
    if (!ui->actionToggleDesignMode->isChecked() || !takeOpenEntries(tr("Paste")))
        return;
    dropIntoModel(QApplication::clipboard()->mimeData());
    updateActions();
}

// Allowed outside design mode too. With nothing selected it copies nothing, and QClipboard takes
// ownership of the mime data it is given.
void ZorContentNodeConfig::on_actionCopy_triggered()
{
    if (!takeOpenEntries(tr("Copy")))
        return;
    const QModelIndexList rows = selectedRows();
    if (!m_model || rows.isEmpty())
        return;
    if (QMimeData *mime = m_model->mimeData(rows))
        QApplication::clipboard()->setMimeData(mime);
}

// Copies first, then removes the rows that are still selected.
void ZorContentNodeConfig::on_actionCut_triggered()
{
    if (!ui->actionToggleDesignMode->isChecked() || !takeOpenEntries(tr("Cut")))
        return;
    on_actionCopy_triggered();
    if (m_model)
        m_model->removeRows(selectedRows());
    updateActions();
}

void ZorContentNodeConfig::on_actionDelete_triggered()
{
    if (!ui->actionToggleDesignMode->isChecked() || !takeOpenEntries(tr("Delete")))
        return;
    if (m_model)
        m_model->removeRows(selectedRows());
    updateActions();
}

// --- reading and writing ----------------------------------------------------

void ZorContentNodeConfig::send(const ZorMessage &msg, quint64 stamp, int refused)
{
    if (msg.msgType() == KM_OBJLIST_WRITE || msg.msgType() == KM_OBJLIST_READ)
        m_sent.insert(msg.identity(), {msg, stamp, refused});
    sendGuiMsg(msg);
}

void ZorContentNodeConfig::sendNextQueued()
{
    if (!m_queue.isEmpty())
        send(m_queue.takeNext(), m_queue.stamp());
}

// Returns false while the queue still holds requests. With nothing selected, every row is selected
// and sent, which is why a mode-0 write asks for confirmation first. fill reports whether any row
// has something to send.
bool ZorContentNodeConfig::sendRowRequests(int msgType)
{
    if (!m_model || !m_queue.isEmpty())
        return false;
    if (selectedRows().isEmpty())
        ui->tableViewObjEditor->selectAll();
    const bool any = m_queue.fill(m_model, selectedRows(), msgType);
    // Every row refused or with nothing to send: the status says so.
    m_queue.showOutcome(ui->lineEditState);
    if (!any)
        return false;
    sendNextQueued();
    return true;
}

// The outcome is shown only if a batch was running, so aborting an idle queue leaves the status
// line as it was.
void ZorContentNodeConfig::abortRowRequests()
{
    const bool running = m_queue.isBatchRunning();
    m_queue.abort(m_model, tr("aborted"));
    if (running)
        m_queue.showOutcome(ui->lineEditState);
}

void ZorContentNodeConfig::showStatusText(const QString &text)
{
    // A narrow dock shows the start of the text; the tip has all.
    ui->lineEditState->setText(text);
    ui->lineEditState->setCursorPosition(0);
    ui->lineEditState->setToolTip(text);
}

void ZorContentNodeConfig::showFieldNote(QWidget *field, const QString &note)
{
    ZorPanel::showFieldNote(field, note);
    showStatusText(note);
}

// The first argument is not used; the text is shown with a status style.
void ZorContentNodeConfig::showActionRefused(const QString &, const QString &text)
{
    showStatusText(text);
    ui->lineEditState->setStyleSheet(statusStyleSheet(1200));
}

// report.lines == 0 means nothing reaches the bus; if rows were refused, the status says so and
// false is returned.
bool ZorContentNodeConfig::sendWholeList(int msgType)
{
    ZorObjEditModel::RequestReport report;
    QString text = m_model->objectListRequest(QModelIndexList(), msgType, false, nullptr, &report);
    const int refused = report.failed.size();
    if (report.lines == 0) {
        // Every row refused before the bus: the status says so.
        if (refused > 0) {
            showStatusText(ZorObjectListQueue::failedText(msgType, refused, refused));
            ui->lineEditState->setStyleSheet(statusStyleSheet(1200));
        }
        return false;
    }
    // Auto Store: the values, then the node's store command, in one request.
    if (msgType == KM_OBJLIST_WRITE && m_editMode == 3) {
        while (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        text += QLatin1String("\nStoreCmd");
    }
    // Rows refused before the bus count among the rows asked for: the
    // module, which gets the others only, says nothing, and the panel
    // counts them with the node's results.
    if (refused > 0)
        text.prepend(QStringLiteral("SilentReadWrite\n"));
    // The refused count is stored with the request so that processIn can add it to the node's
    // results.
    send(ZorMessage(msgType, KS_REQUEST, text), report.stamp, refused);
    return true;
}

bool ZorContentNodeConfig::confirm(const QString &title, const QString &text)
{
    return ZorQuestionBox::confirm(this, title, text, QMessageBox::Ok);
}

// Checking Write starts a write and unchecking it stops one. In mode 0, any running row requests
// are aborted first, even when unchecking. In the other modes, unchecking cancels the module's
// interviews, mode 2 asks for confirmation, and mode 3 writes without asking.
void ZorContentNodeConfig::on_actionWrite_triggered(bool checked)
{
    if (!m_model)
        return;
    // What is typed and not entered is what is written, or nothing is.
    if (checked && !takeOpenEntries(tr("Write"))) {
        ui->actionWrite->setChecked(false);
        return;
    }
    if (m_editMode == 0) {
        abortRowRequests();
        if (!checked)
            return;
        if (selectedRows().isEmpty()
            && !confirm(tr("Write Parameters"), tr("No parameters selected.\nSelect and write ALL parameters?"))) {
            ui->actionWrite->setChecked(false);
            return;
        }
        if (!sendRowRequests(KM_OBJLIST_WRITE))
            ui->actionWrite->setChecked(false);
        return;
    }
    if (!checked) {
        sendGuiMsg(ZorMessage(KM_CANCEL_INTERVIEWS, KS_REQUEST));
        return;
    }
    if (m_editMode != 3 && !confirm(tr("Write all parameters"), tr("Are you sure?"))) {
        ui->actionWrite->setChecked(false);
        return;
    }
    if (!sendWholeList(KM_OBJLIST_WRITE))
        ui->actionWrite->setChecked(false);
}

// The same as Write, but with no confirmation: in mode 0 only the selected rows are read, or every
// row when none is selected.
void ZorContentNodeConfig::on_actionRead_triggered(bool checked)
{
    if (!m_model)
        return;
    if (checked && !takeOpenEntries(tr("Read"))) {
        ui->actionRead->setChecked(false);
        return;
    }
    if (m_editMode == 0) {
        abortRowRequests();
        if (checked && !sendRowRequests(KM_OBJLIST_READ))
            ui->actionRead->setChecked(false);
        return;
    }
    if (!checked) {
        sendGuiMsg(ZorMessage(KM_CANCEL_INTERVIEWS, KS_REQUEST));
        return;
    }
    if (!sendWholeList(KM_OBJLIST_READ))
        ui->actionRead->setChecked(false);
}

// Used by the shortcuts and by the re-read after a reset; it starts a read as if Read had been
// clicked.
void ZorContentNodeConfig::actionRead()
{
    if (ui->actionRead->isChecked() || !ui->actionRead->isEnabled())
        return;
    ui->actionRead->setChecked(true);
    on_actionRead_triggered(true);
}

// Also checks visibility, because Write is hidden in mode 1 but its shortcut remains.
void ZorContentNodeConfig::actionWrite()
{
    if (ui->actionWrite->isChecked() || !ui->actionWrite->isEnabled() || !ui->actionWrite->isVisible())
        return;
    ui->actionWrite->setChecked(true);
    on_actionWrite_triggered(true);
}

void ZorContentNodeConfig::on_actionStore_triggered()
{
    // Sent through send, so the answer is matched in processIn like any list write.
    if (confirm(tr("Store parameters"), tr("Store all parameters permanently. Are you sure?")))
        send(ZorMessage(KM_OBJLIST_WRITE, KS_REQUEST, QStringLiteral("StoreCmd")));
}

void ZorContentNodeConfig::on_actionReset_triggered()
{
    if (confirm(tr("Reset to Factory"), tr("Reset all parameters to factory settings. Are you sure?")))
        send(ZorMessage(KM_OBJLIST_WRITE, KS_REQUEST, QStringLiteral("ResetCmd")));
}

// --- from the module --------------------------------------------------------

void ZorContentNodeConfig::processIn(const ZorMessage &msg)
{
    // The access key widget sees every message before any filtering.
    if (m_accessKey)
        m_accessKey->msgIn(msg);
    const int type = msg.msgType();
    const int state = msg.msgState();
    if (state == KS_INFO || state == KS_ANSWER) {
        if (type == KM_STATUS) {
            const int status = msg.data().toInt();
            if (noteStatus(status))
                ui->lineEditState->setStyleSheet(statusStyleSheet(status));
        } else if (type == KM_INFOTEXT) {
            const QString text = msg.data().toString();
            // Info texts that contain "Emergency" are not shown in the status line.
            if (!text.contains(QLatin1String("Emergency")))
                showStatusText(text);
        }
    }

    if (type == KM_GETPROPERTY) {
        const QString data = msg.data().toString();
        // Property answers have the form "name=value", for example "EditMode=2" gives name
        // EditMode and value "2"; data without an '=' is ignored.
        const int eq = data.indexOf(QLatin1Char('='));
        if (eq < 0)
            return;
        const QString name = data.left(eq).trimmed();
        const QString value = data.mid(eq + 1);
        if (name == QLatin1String("NodeObjects") && !value.trimmed().isEmpty()) {
            // The list is replaced: first a new empty model, then the module's text is dropped
            // into it as mime text.
            setObjects(QDomDocument());
            QMimeData mime;
            mime.setText(value);
            // The module's list is emptied only once its rows are here.
            if (dropIntoModel(&mime) && m_model->rowCount() > 0)
                sendGuiMsg(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("NodeObjects=")));
        } else if (name == QLatin1String("Icon") && !value.trimmed().isEmpty()) {
            QString path = value.trimmed();
            ZorApplServices::makeAbsoluteToWorkingDir(path);
            const QPixmap picture(path);
            if (!picture.isNull())
                ui->labelIcon->setPixmap(picture);
        } else if (name == QLatin1String("ReadOnly") && !value.trimmed().isEmpty()) {
            // Any positive number selects mode 1 (List Read); anything else selects mode 0.
            // Afterwards the property is set to empty in the module.
            setEditMode(value.trimmed().toInt() > 0 ? 1 : 0);
            sendGuiMsg(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("ReadOnly=")));
        } else if (name == QLatin1String("EditMode") && !value.trimmed().isEmpty()) {
            setEditMode(value.trimmed().toInt());
            sendGuiMsg(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("EditMode=")));
        }
        return;
    }

    // Only answers and failures of list requests continue past this point.
    if ((type != KM_OBJLIST_WRITE && type != KM_OBJLIST_READ) || state == KS_REQUEST
        || state == KS_WAITING)
        return;
    // Only answers to this panel's own requests: the module sends every
    // answer to all its masters, the object editor among them.
    if (!m_sent.contains(msg.identity()))
        return;
    // take removes the entry, so a second answer with the same identity is ignored.
    const SentRequest sent = m_sent.take(msg.identity());
    const ZorMessage &request = sent.request;
    const QString text = msg.data().toString();
    // Each row shows its own result, also when the answer as a whole failed
    // (one missing object makes a list's answer KS_FAIL).
    bool failed = !m_model;
    int failedRows = 0;
    int answeredRows = 0;
    if (m_model) {
        // Pairs whose second member is true count as failed rows; an empty result also counts as a
        // failure.
        const auto outcomes = m_model->applyRequestAnswer(request.data().toString(), msg, sent.stamp);
        failedRows = int(std::count_if(outcomes.cbegin(), outcomes.cend(), [](const auto &o) { return o.second; }));
        answeredRows = outcomes.size();
        failed = outcomes.isEmpty() || failedRows > 0;
    }
    if (m_editMode == 0) {
        // When the queue reports that the request landed, either the next request is sent or, once
        // the queue is empty, both actions are unchecked and the outcome is shown.
        if (m_queue.landed(msg.identity(), failed)) {
            if (m_queue.isEmpty()) {
                ui->actionWrite->setChecked(false);
                ui->actionRead->setChecked(false);
                m_queue.showOutcome(ui->lineEditState);
            } else {
                sendNextQueued();
            }
        }
    } else {
        // A whole-list request gets one answer, which ends it.
        ui->actionWrite->setChecked(false);
        ui->actionRead->setChecked(false);
        // A whole list with rows refused before the bus: the rows asked
        // for, counted (the module said nothing of the list).
        if (sent.refused > 0) {
            // For example, with 2 rows refused and the node answering 5 rows, 1 of them failed,
            // this gives failedText(type, 3, 7).
            showStatusText(ZorObjectListQueue::failedText(type, sent.refused + failedRows,
                                                          sent.refused + answeredRows));
            ui->lineEditState->setStyleSheet(statusStyleSheet(1200));
        }
    }
    // If either the answer text or the request text ends in ResetCmd, a successful write is
    // re-read after 2 s; actionRead does nothing if Read is already checked or disabled.
    const bool reset = text.simplified().endsWith(QLatin1String("ResetCmd"))
        || request.data().toString().simplified().endsWith(QLatin1String("ResetCmd"));
    if (type == KM_OBJLIST_WRITE && state == KS_ANSWER && reset)
        QTimer::singleShot(2000, this, &ZorContentNodeConfig::actionRead);
}

// --- events -----------------------------------------------------------------

bool ZorContentNodeConfig::eventFilter(QObject *watched, QEvent *event)
{
    // The hint is refitted whenever the table resizes.
    if (watched == ui->tableViewObjEditor && event->type() == QEvent::Resize) {
        if (m_hint)
            m_hint->fitToParent();
    } else if (watched == m_hint && event->type() == QEvent::Drop) {
        // A drop on the hint is always consumed, but it is accepted only in design mode, once open
        // entries are taken and rows were actually dropped.
        auto *drop = static_cast<QDropEvent *>(event);
        if (ui->actionToggleDesignMode->isChecked() && takeOpenEntriesForDrop(drop)
            && dropIntoModel(drop->mimeData()))
            drop->acceptProposedAction();
        return true;
    }
    return ZorPanel::eventFilter(watched, event);
}
