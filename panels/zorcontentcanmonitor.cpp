/*
 * Shows the CAN frames the module reports in a filtered table, follows the newest row unless
 * paused, and records frames to a tab-separated trace file. KM_CAN_FRAME messages go into
 * ZorMonitorTableModel, which the view sees through ZorCanMonFilterProxy; each frame the model
 * numbers is also written to an open trace at once, and a timer flushes the stream. The handlers
 * for inserted rows, selection and scroll-bar moves share the pause state through m_actionPause
 * and m_rememberedRow. Filter texts form a history in the combo box, loaded from and stored back
 * to the module's MonitorFilter properties; the decoder comes from the project document on
 * binding. Trace file names are resolved against the working directory, and a trace follows a
 * change of that directory.
 */
#include "zorcontentcanmonitor.h"

#include "zorapplfiles.h"
#include "zorbabelfish.h"
#include "zorcanmonfilterproxy.h"
#include "zormonitortablemodel.h"
#include "zorpanelicons.h"
#include "zorquestionbox.h"
#include "zorworkingdir.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The DATETIME part is replaced by the start time when a trace starts, and the field shows this
// pattern again once recording stops.
const QString DefaultTracePattern = QStringLiteral("tracefile_DATETIME.txt");
const QString TraceFolderName = QStringLiteral("CanTrace");
// The filter history is kept in module properties named by this prefix and an index:
// MonitorFilter0, MonitorFilter1 and so on up to MaxFilters - 1.
const QString FilterProperty = QStringLiteral("MonitorFilter");
const QString ConfigDocName = QStringLiteral("MonitoringConfigurationDoc");

// ISO date-time with each ':' replaced by '-', because ':' is not allowed in Windows file names; a
// time such as 10:15:30 becomes 10-15-30.
QString isoDateTimeForFileName()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate).replace(QLatin1Char(':'),
                                                                      QLatin1Char('-'));
}

// Takes the path by value so that the in-place service call can return the changed copy.
QString relativeToWorkingDir(QString path)
{
    ZorApplServices::makeRelativeToWorkingDir(path);
    return path;
}

} // namespace

ZorContentCanmonitor::ZorContentCanmonitor(QWidget *parent)
    : ZorPanel(parent)
    , m_traceFlushTimer(new QTimer(this))
{
    ZorPanelIcons::init();
    buildForm();

    // The view sees the model only through the proxy, so view row indexes are proxy indexes and
    // are mapped before they are kept or compared with model rows.
    m_model = new ZorMonitorTableModel(this);
    m_proxy = new ZorCanMonFilterProxy(this);
    m_proxy->setSourceModel(m_model);
    m_tableView->setModel(m_proxy);
    m_tableView->setColumnHidden(ZorMonitorTableModel::DescriptionColumn, true);
    resizeColumns();

    // Connected to the source model, so new frames move the view even when the filter hides them.
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            &ZorContentCanmonitor::updateScrollPos);
    connect(m_tableView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &ZorContentCanmonitor::selectedRowChanged);
    // valueChanged also fires for scrolls the code makes. sliderPressed and actionTriggered come
    // from the user's handling of the bar and set m_userScrolled, which scrollBarValueChanged uses
    // up once.
    QScrollBar *bar = m_tableView->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &ZorContentCanmonitor::scrollBarValueChanged);
    connect(bar, &QScrollBar::sliderPressed, this, &ZorContentCanmonitor::userManipulatedScrollbar);
    connect(bar, &QScrollBar::actionTriggered, this,
            &ZorContentCanmonitor::userManipulatedScrollbar);
    // The Find action only shows and hides the box here; on_actionFind_triggered applies or drops
    // the filter.
    connect(m_actionFind, &QAction::toggled, m_groupBoxFilter, &QWidget::setVisible);
    m_groupBoxFilter->hide();
    connect(m_comboBoxFilter->lineEdit(), &QLineEdit::editingFinished, this,
            &ZorContentCanmonitor::filterEditingFinished);
    // textEdited comes of the user's keys only.
    connect(m_comboBoxFilter->lineEdit(), &QLineEdit::textEdited, this, [this] { m_filterTyped = true; });
    connect(m_actionRecord, &QAction::toggled, m_labelTracefile, &QWidget::setDisabled);
    connect(m_actionRecord, &QAction::toggled, this, &ZorContentCanmonitor::tracingToggled);
    connect(m_actionRecord, &QAction::toggled, m_toolButtonTraceFile, &QWidget::setDisabled);

    m_traceFlushTimer->setInterval(TraceFlushMs);
    connect(m_traceFlushTimer, &QTimer::timeout, this, &ZorContentCanmonitor::flushTrace);

    // Checking and then unchecking runs the toggled handlers once, which leaves the trace label,
    // button and field enabled and editable. setChecked does not emit triggered, so no trace
    // starts.
    m_actionRecord->setChecked(true);
    m_actionRecord->setChecked(false);
    m_lineEditTracefile->setText(DefaultTracePattern);
    m_tracePattern = DefaultTracePattern;
    m_loadingFilters = false;
    m_userScrolled = false;

    addShortcut(QKeySequence(Qt::Key_Pause), SLOT(actionPauseTriggered()));
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), SLOT(actionRecordTriggered()));
    addShortcut(QKeySequence::Copy, SLOT(on_actionCopy_triggered()));
    addShortcut(QKeySequence::Paste, SLOT(on_actionPaste_triggered()));
    addShortcut(QKeySequence::Delete, SLOT(on_actionDelete_triggered()));

    // Connects the on_<objectName>_<signal> slots to the actions and widgets named in buildForm,
    // so this call has to come after buildForm.
    QMetaObject::connectSlotsByName(this);
    // A change of working directory can move a running trace; see followWorkingDir.
    connect(ZorWorkingDir::notifier(), &ZorWorkingDir::changed, this,
            &ZorContentCanmonitor::followWorkingDir);
}

ZorContentCanmonitor::~ZorContentCanmonitor()
{
    // The trace gets its stop line and is closed before the panel state is saved.
    stopTrace();
    savePanelState();
}

void ZorContentCanmonitor::buildForm()
{
    setWindowTitle(QStringLiteral("ZorContentCanmonitor"));
    // Every action is created with the panel as parent, so the panel owns it.
    auto action = [this](const char *name, const QString &text, const QString &tip,
                         const QString &icon, bool checkable) {
        auto *a = new QAction(QIcon(icon), text, this);
        a->setObjectName(QLatin1String(name));
        a->setToolTip(tip);
        a->setCheckable(checkable);
        return a;
    };
    m_actionPause = action("actionPause", tr("Pause Scroll"),
                           tr("Pause scrolling to review current data (Break/Pause)"),
                           ZorPanelIcons::Pause, true);
    m_actionRecord = action("actionRecord", tr("Record"),
                            tr("Start/Stop recording data to a trace file (Ctrl+R)"),
                            ZorPanelIcons::Record, true);
    m_actionFind = action("actionFind", tr("Find/Filter Messages"), QString(),
                          ZorPanelIcons::Zoom, true);
    m_actionFind->setIconText(tr("Find/Filter"));
    m_actionCopy = action("actionCopy", tr("Copy"), tr("Copy to clipboard"),
                          ZorPanelIcons::ClipboardCopy, false);
    // The Copy key reaches on_actionCopy_triggered through the panel-wide shortcut added in the
    // constructor.
    m_actionCopy->setShortcutContext(Qt::WidgetShortcut);
    m_actionPaste = action("actionPaste", tr("Paste"),
                           tr("Paste data from clipboard for display & filtering. Pasted data "
                              "is always appended to bottom."),
                           ZorPanelIcons::ClipboardPaste, false);
    m_actionOpen = action("actionOpen", tr("Open"), tr("Open a CAN recording (a CAN Trace File)"),
                          ZorPanelIcons::FolderOpen, false);
    m_actionDelete = action("actionDelete", tr("Delete All"), tr("Delete table contents"),
                            ZorPanelIcons::Remove, false);
    m_actionDelete->setIconText(tr("Delete All"));

    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->setIconSize(QSize(32, 32));
    for (QAction *a : {m_actionPause, m_actionRecord, m_actionFind, m_actionCopy, m_actionPaste,
                       m_actionOpen, m_actionDelete})
        m_toolBar->addAction(a);

    m_labelTracefile = new QLabel(tr("Trace File"), this);
    m_labelTracefile->setObjectName(QStringLiteral("labelTracefile"));
    m_lineEditTracefile = new QLineEdit(this);
    m_lineEditTracefile->setObjectName(QStringLiteral("lineEditTracefile"));
    m_toolButtonTraceFile = new QToolButton(this);
    m_toolButtonTraceFile->setObjectName(QStringLiteral("toolButtonTraceFile"));
    m_toolButtonTraceFile->setText(QStringLiteral("..."));
    auto *traceRow = new QHBoxLayout;
    traceRow->addWidget(m_labelTracefile);
    traceRow->addWidget(m_lineEditTracefile, 1);
    traceRow->addWidget(m_toolButtonTraceFile);

    m_groupBoxFilter = new QGroupBox(tr("Find / Filter"), this);
    m_groupBoxFilter->setObjectName(QStringLiteral("groupBoxFilter"));
    m_comboBoxFilter = new QComboBox(m_groupBoxFilter);
    m_comboBoxFilter->setObjectName(QStringLiteral("comboBoxFilter"));
    m_comboBoxFilter->setEditable(true);
    // The history holds at most MaxFilters texts. NoInsert leaves adding to applyFilter, which
    // puts the newest text first and drops duplicates.
    m_comboBoxFilter->setMaxCount(MaxFilters);
    m_comboBoxFilter->setInsertPolicy(QComboBox::NoInsert);
    m_comboBoxFilter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Its width comes from the room of the row, not from its longest filter
    // text: a long filter kept with the project would widen the whole
    // window when Find/Filter opens.
    m_comboBoxFilter->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_comboBoxFilter->setMinimumContentsLength(20);
    m_comboBoxFilter->setToolTip(
        tr("id=181, id=700-7ff, index=6041, subindex=0, data=40 41 60*, dir=tx, a regular "
           "expression; \"!=\" negates a term, \"exclude\" hides what matches; # comment"));
    m_pushButtonSetFilter = new QPushButton(tr("Filter On/Off"), m_groupBoxFilter);
    m_pushButtonSetFilter->setObjectName(QStringLiteral("pushButtonSetFilter"));
    m_pushButtonSetFilter->setCheckable(true);
    m_pushButtonSetFilter->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+F")));
    m_pushButtonFilterAuto = new QPushButton(tr("Auto Filter"), m_groupBoxFilter);
    m_pushButtonFilterAuto->setObjectName(QStringLiteral("pushButtonFilterAuto"));
    m_pushButtonFindNext = new QPushButton(tr("Find Next"), m_groupBoxFilter);
    m_pushButtonFindNext->setObjectName(QStringLiteral("pushButtonFindNext"));
    m_pushButtonFindNext->setShortcut(QKeySequence(QStringLiteral("Ctrl+F, F3")));
    // Tells why a filter text was refused; hidden while there is nothing to tell.
    m_labelFilterError = new QLabel(m_groupBoxFilter);
    m_labelFilterError->setObjectName(QStringLiteral("labelFilterError"));
    m_labelFilterError->setStyleSheet(QStringLiteral("color: #C00000;"));
    m_labelFilterError->setWordWrap(true);
    m_labelFilterError->hide();
    auto *filterBox = new QVBoxLayout(m_groupBoxFilter);
    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(m_comboBoxFilter, 1);
    filterRow->addWidget(m_pushButtonSetFilter);
    filterRow->addWidget(m_pushButtonFilterAuto);
    filterRow->addWidget(m_pushButtonFindNext);
    filterBox->addLayout(filterRow);
    filterBox->addWidget(m_labelFilterError);

    m_tableView = new QTableView(this);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ContiguousSelection);
    m_tableView->setDragDropMode(QAbstractItemView::NoDragDrop);
    m_tableView->setAutoScroll(false);
    m_tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_tableView->setWordWrap(false);
    m_tableView->setAlternatingRowColors(true);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    // Rows of one height: the view need not measure 20000 rows.
    QHeaderView *rows = m_tableView->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(fontMetrics().height() + 6);
    rows->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_toolBar);
    layout->addLayout(traceRow);
    layout->addWidget(m_groupBoxFilter);
    layout->addWidget(m_tableView, 1);
}

QSize ZorContentCanmonitor::sizeHint() const
{
    // The hint only grows the base's hint: the columns left of DescriptionColumn at their current
    // widths, one typical description line and 40 pixels of margin.
    QSize hint = ZorPanel::sizeHint();
    int width = 0;
    for (int column = 0; column < ZorMonitorTableModel::DescriptionColumn; ++column)
        width += m_tableView->columnWidth(column);
    // The description of an SDO answer: "SDO answer node 1: read 1000h:00 = 00020192h".
    width += m_tableView->fontMetrics().horizontalAdvance(QStringLiteral("SDO answer node 127: read 1000h:00 = 00020192h"));
    hint.setWidth(qMax(hint.width(), width + 40));
    return hint;
}

// --- binding and settings

bool ZorContentCanmonitor::setupZorPanel(const QPersistentModelIndex &index,
                                         ZorAbstractDomModel *model)
{
    // Each filter property is requested separately, and the answers come back one by one in
    // processIn.
    const bool bound = ZorPanel::setupZorPanel(index, model);
    for (int i = 0; i < MaxFilters; ++i)
        sendGuiMsg(ZorMessage(KM_GETPROPERTY, KS_REQUEST, FilterProperty + QString::number(i)));

    const QDomDocument config = loadDoc(ConfigDocName);
    const QDomElement root = config.documentElement();
    const QDomNodeList types = root.elementsByTagName(QStringLiteral("DecoderType"));
    const QDomNodeList configs = root.elementsByTagName(QStringLiteral("DecoderConfig"));
    // A decoder is set only when the document has exactly one DecoderType and one DecoderConfig,
    // and its script is loaded only if setDecoder accepts that type.
    if (!root.isNull() && types.count() == 1 && configs.count() == 1) {
        if (m_model->setDecoder(types.at(0).toElement().text().trimmed()))
            m_model->loadDecoderScript(configs.at(0).toElement().text().trimmed());
    }
    // Descriptions are worth their column only when a decoder writes them.
    m_tableView->setColumnHidden(ZorMonitorTableModel::DescriptionColumn, !m_model->decoder());
    return bound;
}

QString ZorContentCanmonitor::traceFolder() const
{
    return ZorWorkingDir::subFolder(TraceFolderName);
}

QString ZorContentCanmonitor::commitPanelSettings()
{
    // The project is about to be saved, perhaps copied elsewhere with its
    // folder: a running trace holds every row shown so far.
    flushTrace();
    // Sends each history entry under its own index, such as "MonitorFilter0=id=181", and only when
    // the history changed since the last send.
    if (m_filtersChanged) {
        for (int i = 0; i < m_comboBoxFilter->count(); ++i)
            sendGuiMsg(ZorMessage(KM_SETPROPERTY, KS_REQUEST,
                                  FilterProperty + QString::number(i) + QLatin1Char('=')
                                      + m_comboBoxFilter->itemText(i)));
        m_filtersChanged = false;
    }
    // The panel adds no settings text of its own; the filters travel as module properties.
    return QString();
}

// --- messages

void ZorContentCanmonitor::processIn(const ZorMessage &msg)
{
    switch (msg.msgType()) {
    case KM_GETPROPERTY: {
        // Only answers fill the history. The reply is split at its first "=", so a filter that
        // contains "=" keeps it, as in "MonitorFilter0=id=181".
        if (msg.msgState() != KS_ANSWER)
            return;
        const QString text = msg.data().toString();
        const int eq = text.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? text : text.left(eq);
        const QString value = eq < 0 ? QString() : text.mid(eq + 1);
        if (!name.startsWith(FilterProperty))
            return;
        // The first item put into the empty box becomes its text: a filter
        // the user is typing stays, still to be taken as typed.
        QLineEdit *field = m_comboBoxFilter->lineEdit();
        const QString typed = field->text();
        const int cursor = field->cursorPosition();
        // Keeps on_comboBoxFilter_currentIndexChanged from applying a loaded entry as a filter.
        m_loadingFilters = true;
        // Each answer inserts its value at its own index, and an empty value adds nothing.
        for (int i = 0; i < MaxFilters; ++i) {
            if (name == FilterProperty + QString::number(i)) {
                if (!value.isEmpty())
                    m_comboBoxFilter->insertItem(i, value);
                break;
            }
        }
        // Only text the user typed (textEdited) is put back, with its cursor and modified flag; a
        // field nobody typed in keeps the loaded entry.
        if (m_filterTyped && field->text() != typed) {
            field->setText(typed);
            field->setCursorPosition(cursor);
            field->setModified(true);
        }
        m_loadingFilters = false;
        return;
    }
    // pendingCount() - 1 is the frame just appended, which waits for the table's next update; the
    // trace gets it at once.
    case KM_CAN_FRAME:
        // Every frame the table numbers goes into a running trace, as the
        // table shows it.
        if (m_model->appendFrame(msg) && isTracing())
            writeTraceLine(m_model->pendingCount() - 1);
        return;
    default:
        return;
    }
}

// --- following the newest row

void ZorContentCanmonitor::updateScrollPos()
{
    // A hidden panel does not move its view; the next insert while it is visible catches up.
    if (!isVisible())
        return;
    const int last = m_proxy->rowCount() - 1;
    // Not paused: the newest visible row becomes current and the view sits at the bottom.
    if (!m_actionPause->isChecked()) {
        if (last >= 0)
            m_tableView->setCurrentIndex(m_proxy->index(last, 0));
        m_tableView->scrollToBottom();
        return;
    }
    // While paused below MaxRows, appended rows do not move what the user is looking at, so the
    // view is left alone.
    if (m_model->rowCount() < ZorMonitorTableModel::MaxRows)
        return;
    // At MaxRows, a remembered row whose persistent index has become invalid is gone from the
    // model, so pausing ends.
    if (!m_rememberedRow.isValid()) {
        m_actionPause->setChecked(false);
        return;
    }
    const QModelIndex row = m_proxy->mapFromSource(m_rememberedRow);
    // The view is not moved while the user drags the slider.
    if (!row.isValid() || m_tableView->verticalScrollBar()->isSliderDown())
        return;
    m_tableView->scrollTo(row, QAbstractItemView::PositionAtCenter);
    // Once the held row reaches proxy row 0 with the filter off, it is no longer held: the view
    // jumps to the newest row and pausing ends.
    if (row.row() == 0 && !m_pushButtonSetFilter->isChecked()) {
        m_tableView->setCurrentIndex(m_proxy->index(last, 0));
        m_tableView->scrollToBottom();
        m_actionPause->setChecked(false);
    }
}

void ZorContentCanmonitor::selectedRowChanged(const QModelIndex &index)
{
    // Kept as a source index so that it survives filter changes; the view's own current index is a
    // proxy index.
    m_rememberedRow = QPersistentModelIndex(m_proxy->mapToSource(index));
    // A current row moved by re-filtering is no choice of the user.
    if (!index.isValid() || m_refiltering)
        return;
    m_tableView->scrollTo(index, QAbstractItemView::EnsureVisible);
    // Choosing the last row resumes following, and any other row pauses. Example: with 100 rows
    // shown, row 99 unpauses and row 98 pauses.
    m_actionPause->setChecked(index.row() != m_proxy->rowCount() - 1);
}

void ZorContentCanmonitor::userManipulatedScrollbar()
{
    m_userScrolled = true;
}

void ZorContentCanmonitor::scrollBarValueChanged(int value)
{
    // Only the first value change after a user scroll action counts, so scrolls made by the code
    // leave the pause state alone.
    if (!m_userScrolled)
        return;
    m_userScrolled = false;
    QScrollBar *bar = m_tableView->verticalScrollBar();
    // Scrolling to the bottom resumes following; any other position pauses.
    if (value >= bar->maximum()) {
        m_actionPause->setChecked(false);
        return;
    }
    m_actionPause->setChecked(true);
    // At MaxRows the proxy row numbered by the scroll value becomes current, so selectedRowChanged
    // remembers it and updateScrollPos has a row to hold.
    if (m_model->rowCount() >= ZorMonitorTableModel::MaxRows) {
        const QModelIndex top = m_proxy->index(value, 0);
        if (top.isValid())
            m_tableView->setCurrentIndex(top);
    }
}

void ZorContentCanmonitor::on_actionPause_triggered(bool)
{
    // The action has already toggled: unpausing jumps to the newest row, and pausing at MaxRows
    // recentres the remembered row.
    updateScrollPos();
}

void ZorContentCanmonitor::actionPauseTriggered()
{
    // trigger() toggles the checkable action and emits triggered, so the key takes the same path
    // as the toolbar button.
    m_actionPause->trigger();
}

void ZorContentCanmonitor::actionRecordTriggered()
{
    m_actionRecord->trigger();
}

// --- find and filter

void ZorContentCanmonitor::refilter(const std::function<void()> &change)
{
    // Nested calls keep m_refiltering set and leave the scroll update to the outermost call, so
    // the view moves once after all changes.
    const bool nested = m_refiltering;
    m_refiltering = true;
    change();
    m_refiltering = nested;
    // While paused, the view stays where the user put it.
    if (!nested && !m_actionPause->isChecked())
        updateScrollPos();
}

void ZorContentCanmonitor::on_actionFind_triggered(bool checked)
{
    refilter([this, checked] {
        if (!checked) {
            // Hiding Find switches the filter off and releases the button.
            m_proxy->setActive(false);
            m_pushButtonSetFilter->setChecked(false);
            return;
        }
        // Showing Find applies the current text at once, but unlike applyFilter it adds nothing to
        // the history.
        m_proxy->setFilter(m_comboBoxFilter->currentText());
        if (showFilterError()) {
            // A refused text leaves the proxy as it was, and the button shows whether that earlier
            // filter is still active.
            m_pushButtonSetFilter->setChecked(m_proxy->isActive());
            return;
        }
        // An empty filter would hide every frame: it stays off until there is one.
        const bool on = !m_proxy->filterText().isEmpty();
        m_proxy->setActive(on);
        m_pushButtonSetFilter->setChecked(on);
    });
}

void ZorContentCanmonitor::on_pushButtonSetFilter_clicked(bool checked)
{
    refilter([this, checked] { applyFilter(checked); });
}

void ZorContentCanmonitor::applyFilter(bool on)
{
    if (!on) {
        m_proxy->setActive(false);
        m_labelFilterError->hide();
        return;
    }
    m_proxy->setFilter(m_comboBoxFilter->currentText());
    if (showFilterError()) {
        // Neither applied nor kept in the history: the filter stays as it was.
        m_pushButtonSetFilter->setChecked(m_proxy->isActive());
        return;
    }
    // The history stores the filter text as the proxy holds it, not the raw field text.
    const QString text = m_proxy->filterText();
    if (text.isEmpty()) {
        // An empty filter would hide every frame.
        m_proxy->setActive(false);
        m_pushButtonSetFilter->setChecked(false);
        return;
    }
    m_proxy->setActive(true);

    const QStringList before = filterTexts();
    m_loadingFilters = true;
    // Duplicates are removed ignoring case, then the last entries are dropped until one more fits.
    // Example: history ["id=181", "dir=tx"] and filter "DIR=TX" give ["DIR=TX", "id=181"].
    for (int i = m_comboBoxFilter->count() - 1; i >= 0; --i) {
        if (m_comboBoxFilter->itemText(i).compare(text, Qt::CaseInsensitive) == 0)
            m_comboBoxFilter->removeItem(i);
    }
    while (m_comboBoxFilter->count() >= MaxFilters)
        m_comboBoxFilter->removeItem(m_comboBoxFilter->count() - 1);
    m_comboBoxFilter->insertItem(0, text);
    m_comboBoxFilter->setCurrentIndex(0);
    m_comboBoxFilter->setEditText(text);
    m_loadingFilters = false;
    // Remembered so that the editingFinished that follows does not apply the same text again.
    m_lastFilterText = text;
    m_filterTyped = false;
    // Applying the entry already on top rebuilds the same list, so nothing is sent or marked as
    // edited.
    if (filterTexts() == before)
        return;
    // The list is the module's to store, in the project: it goes there at
    // once, and the project has a change to save.
    m_filtersChanged = true;
    // commitPanelSettings sends the whole list while m_filtersChanged is set, then clears the
    // flag; it also flushes a running trace.
    commitPanelSettings();
    noteDocumentEdited();
}

QStringList ZorContentCanmonitor::filterTexts() const
{
    QStringList texts;
    for (int i = 0; i < m_comboBoxFilter->count(); ++i)
        texts << m_comboBoxFilter->itemText(i);
    return texts;
}

bool ZorContentCanmonitor::showFilterError()
{
    const QString error = m_proxy->filterError();
    m_labelFilterError->setText(error);
    m_labelFilterError->setVisible(!error.isEmpty());
    return !error.isEmpty();
}

void ZorContentCanmonitor::on_comboBoxFilter_currentIndexChanged(int)
{
    // Entries added or removed by the code are not filter choices.
    if (m_loadingFilters)
        return;
    filterEditingFinished();
}

void ZorContentCanmonitor::filterEditingFinished()
{
    const QString text = m_comboBoxFilter->currentText();
    // editingFinished also fires on focus loss with an unchanged text, and that applies nothing.
    if (text == m_lastFilterText)
        return;
    m_lastFilterText = text;
    // setChecked does not emit clicked, so the click slot is called directly.
    m_pushButtonSetFilter->setChecked(true);
    on_pushButtonSetFilter_clicked(true);
}

void ZorContentCanmonitor::on_pushButtonFilterAuto_clicked()
{
    bool refused = false;
    // refused is captured by reference because refilter runs the lambda before it returns.
    refilter([this, &refused] {
        m_proxy->setFilter(m_comboBoxFilter->currentText());
        refused = showFilterError();
        if (!refused)
            m_proxy->autoFilter();
    });
    if (refused)
        return;
    // The field shows the filter that autoFilter built. m_filtersChanged makes the next
    // commitPanelSettings send the history.
    m_comboBoxFilter->setEditText(m_proxy->filterText());
    m_filterTyped = false;
    m_pushButtonSetFilter->setChecked(m_proxy->isActive());
    m_filtersChanged = true;
}

void ZorContentCanmonitor::on_pushButtonFindNext_clicked()
{
    QModelIndex current = m_tableView->currentIndex();
    // findNext takes current by reference and moves it to the match it finds.
    const bool found = m_proxy->findNext(current, m_comboBoxFilter->currentText());
    if (showFilterError()) {
        m_pushButtonSetFilter->setChecked(m_proxy->isActive());
        return;
    }
    m_pushButtonSetFilter->setChecked(false);
    if (!found)
        return;
    // Pausing keeps the found row in view when new frames arrive.
    m_actionPause->setChecked(true);
    m_tableView->setCurrentIndex(current);
    m_tableView->scrollTo(current, QAbstractItemView::PositionAtCenter);
}

// --- table editing

void ZorContentCanmonitor::on_actionCopy_triggered()
{
    const QModelIndexList selected = m_tableView->selectionModel()->selectedIndexes();
    // The selection holds proxy indexes, so the proxy builds the clipboard data from the rows it
    // shows.
    QApplication::clipboard()->setMimeData(m_proxy->mimeData(selected));
}

void ZorContentCanmonitor::on_actionPaste_triggered()
{
    const QMimeData *data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return;
    // The text goes to the proxy's dropMimeData at row 0, column 0 with no parent; the columns are
    // then widened to fit the pasted content.
    m_proxy->dropMimeData(data, Qt::CopyAction, 0, 0, QModelIndex());
    resizeColumns();
}

void ZorContentCanmonitor::clearTable()
{
    // Frames that arrived before the table is cleared go with it.
    m_model->update();
    m_model->removeRows(0, m_model->rowCount());
}

void ZorContentCanmonitor::on_actionDelete_triggered()
{
    // updateScrollPos then settles the view and the pause state on the emptied table.
    clearTable();
    updateScrollPos();
}

void ZorContentCanmonitor::resizeColumns()
{
    // Contents decide first, and the loop below only widens. Example: a column 0 narrower than
    // "clip 20000" plus the margin is set to that width.
    m_tableView->resizeColumnsToContents();
    // Never narrower than the widest usual content, so that live frames
    // arriving later are not cut off.
    static const char *const widest[] = {"clip 20000", "65535", "Rext 1fffffffh",
                                         "00 00 00 00 00 00 00 00", "TX"};
    const QFontMetrics metrics(m_tableView->font());
    // Twice the style's focus-frame margin plus 12 pixels of padding.
    const int margin = 2 * m_tableView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
    // The count comes from the array, so only the first five columns get a minimum width.
    for (int column = 0; column < int(sizeof widest / sizeof *widest); ++column) {
        const int width = metrics.horizontalAdvance(QLatin1String(widest[column])) + margin;
        if (m_tableView->columnWidth(column) < width)
            m_tableView->setColumnWidth(column, width);
    }
}

// --- trace files

QFile *ZorContentCanmonitor::newTraceFile(const QString &name)
{
    // The new file is owned by m_traceFile, which openTrace resets with it.
    return new QFile(name);
}

void ZorContentCanmonitor::warn(const QString &title, const QString &text)
{
    ZorQuestionBox::warn(this, title, text);
}

void ZorContentCanmonitor::on_toolButtonTraceFile_clicked()
{
    // The field's current text is offered as the starting name.
    QString name = askSaveFileName(
        tr("Choose CAN Monitor trace file (use DATETIME as a wildcard to add date/time to the "
           "name)"),
        m_lineEditTracefile->text().trimmed(), tr("CAN Trace File (*.txt)"));
    name = name.trimmed();
    // A cancelled dialog returns an empty name and leaves both the field and the pattern
    // unchanged.
    if (name.isEmpty())
        return;
    // The chosen name is stored with '/' separators and passed through the working-directory
    // service, which can make it relative.
    name = relativeToWorkingDir(QDir::fromNativeSeparators(name));
    m_lineEditTracefile->setText(name);
    m_tracePattern = name;
}

void ZorContentCanmonitor::tracingToggled(bool on)
{
    // While recording, the field shows the resolved file name and cannot be edited.
    m_lineEditTracefile->setReadOnly(on);
}

void ZorContentCanmonitor::on_actionRecord_triggered(bool checked)
{
    if (checked) {
        startTrace();
        return;
    }
    // Unchecking stops the trace and puts the pattern, DATETIME included, back into the field that
    // showed the resolved name.
    stopTrace();
    m_lineEditTracefile->setText(m_tracePattern);
}

void ZorContentCanmonitor::setRecordUnchecked()
{
    // setChecked emits toggled, which unlocks the trace field, but not triggered, so stopTrace is
    // not called again.
    m_actionRecord->setChecked(false);
}

void ZorContentCanmonitor::startTrace()
{
    // Starting while a trace is open first closes that trace with its stop line.
    stopTrace();
    // The table takes frames in every 400 ms: those that came before Record
    // are shown now, so that every row appearing from here on is one the
    // trace holds.
    m_model->update();
    QString name = m_lineEditTracefile->text().trimmed();
    // An empty name or one with invalid characters unchecks Record without a message.
    if (name.isEmpty() || ZorApplServices::hasInvalidFileNameChars(name)) {
        setRecordUnchecked();
        return;
    }
    // Example: "run_DATETIME" becomes the pattern "run_DATETIME.txt". As a bare name it is written
    // in the trace folder as "run_<date-time>.txt", while a name with a folder such as
    // "logs/run.txt" goes under the working directory.
    if (!name.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))
        name += QLatin1String(".txt");
    m_tracePattern = name;
    name.replace(QLatin1String("DATETIME"), isoDateTimeForFileName());
    name = QDir::fromNativeSeparators(name);
    if (QFileInfo(name).isRelative()) {
        if (!name.contains(QLatin1Char('/')))
            name = traceFolder() + QLatin1Char('/') + name;
        else
            name = ZorApplServices::workingDir() + QLatin1Char('/') + name;
    }
    // From here the field shows the file actually written, relative to the working directory.
    m_lineEditTracefile->setText(relativeToWorkingDir(name));

    const QString folder = QFileInfo(name).absolutePath();
    // mkpath also succeeds when the folder already exists. A folder that cannot be made unchecks
    // Record and restores the pattern, without a message.
    if (!QDir().mkpath(folder)) {
        setRecordUnchecked();
        m_lineEditTracefile->setText(m_tracePattern);
        return;
    }
    if (!openTrace(name))
        return;
    // The path relative to the working directory, used by followWorkingDir to reopen the trace
    // elsewhere; when it is empty, followWorkingDir leaves the trace alone.
    m_traceInProject = ZorWorkingDir::relativeBelow(name, ZorApplServices::workingDir());
}

bool ZorContentCanmonitor::openTrace(const QString &name)
{
    m_traceFile.reset(newTraceFile(name));
    // Append keeps the lines an existing file already has; the started line and the header follow
    // them.
    if (!m_traceFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        m_traceFile.reset();
        setRecordUnchecked();
        m_lineEditTracefile->setText(m_tracePattern);
        warn(tr("File error"), tr("Could not create the file:\n%1").arg(name));
        return false;
    }
    // resetStatus clears any failure left from an earlier file, so the checks below see only this
    // one.
    m_traceStream.setDevice(m_traceFile.get());
    m_traceStream.resetStatus();
    m_traceStream << tr("%1\t%2\tTrace File Started\n")
                         .arg(QDate::currentDate().toString(Qt::ISODate),
                              QTime::currentTime().toString(Qt::ISODate));
    // One header line: the model's column titles separated by tabs and ended by a newline.
    for (int column = 0; column < ZorMonitorTableModel::ColumnCount; ++column) {
        m_traceStream << m_model->headerData(column, Qt::Horizontal).toString()
                      << (column + 1 < ZorMonitorTableModel::ColumnCount ? '\t' : '\n');
    }
    // Written through at once, so that a file that cannot take data is
    // found out now and not at the first frame.
    m_traceStream.flush();
    if (m_traceStream.status() != QTextStream::Ok) {
        traceWriteFailed();
        return false;
    }
    // From here the timer flushes the stream every TraceFlushMs; between flushes, frames are only
    // buffered.
    m_traceFlushTimer->start();
    return true;
}

void ZorContentCanmonitor::followWorkingDir(const QString &previous, const QString &current)
{
    Q_UNUSED(previous);
    // While the folder it was started in is there, a trace goes on where
    // it started, as any recording does.
    if (!isTracing() || m_traceInProject.isEmpty() || QFileInfo::exists(m_traceFile->fileName()))
        return;
    // Example: with m_traceInProject "CanTrace/run.txt" and the new working directory D, the trace
    // reopens as D/CanTrace/run.txt and is appended to if that file exists.
    const QString name = current + QLatin1Char('/') + m_traceInProject;
    // The old trace is closed first, and its stop line goes to the stream it had.
    stopTrace();
    if (!QDir().mkpath(QFileInfo(name).absolutePath())) {
        setRecordUnchecked();
        m_lineEditTracefile->setText(m_tracePattern);
        warn(tr("File error"), tr("Could not create the file:\n%1").arg(name));
        return;
    }
    if (openTrace(name))
        m_lineEditTracefile->setText(relativeToWorkingDir(name));
}

void ZorContentCanmonitor::stopTrace()
{
    m_traceFlushTimer->stop();
    if (!isTracing())
        return;
    m_traceStream << tr("%1\t%2\tTrace file stopped\n")
                         .arg(QDate::currentDate().toString(Qt::ISODate),
                              QTime::currentTime().toString(Qt::ISODate));
    m_traceStream.flush();
    // The stream is detached before the file is closed and freed, so it keeps no pointer to a
    // deleted device.
    m_traceStream.setDevice(nullptr);
    m_traceFile->close();
    m_traceFile.reset();
}

void ZorContentCanmonitor::writeTraceLine(int pending)
{
    // The row as the table numbers and shows it: its running time (not
    // wrapped every 65.5 s), identifier, data, direction and the decoded
    // description in a column of its own. Every row numbered is written.
    const auto field = [this, pending](int column) { return m_model->pendingData(pending, column).toString(); };
    QString description = field(ZorMonitorTableModel::DescriptionColumn);
    // Tabs and line breaks in the description become spaces, so each frame stays one line of six
    // tab-separated fields.
    description.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    description.replace(QLatin1Char('\r'), QLatin1Char(' '));
    m_traceStream << field(ZorMonitorTableModel::FrameColumn) << '\t' << field(ZorMonitorTableModel::TimeColumn)
                  << '\t' << field(ZorMonitorTableModel::IdColumn) << '\t' << field(ZorMonitorTableModel::DataColumn)
                  << '\t' << field(ZorMonitorTableModel::DirColumn) << '\t' << description << '\n';
    // A failed write closes the trace and unchecks Record at once.
    if (m_traceStream.status() != QTextStream::Ok)
        traceWriteFailed();
}

void ZorContentCanmonitor::flushTrace()
{
    if (!isTracing())
        return;
    m_traceStream.flush();
    if (m_traceStream.status() != QTextStream::Ok)
        traceWriteFailed();
}

void ZorContentCanmonitor::traceWriteFailed()
{
    // The name is read before the file is freed, so the warning can show it.
    const QString name = m_traceFile ? m_traceFile->fileName() : QString();
    // Closed before the user is told: frames arriving meanwhile are not
    // written to a file that fails.
    m_traceFlushTimer->stop();
    m_traceStream.setDevice(nullptr);
    if (m_traceFile)
        m_traceFile->close();
    m_traceFile.reset();
    // No stop line is written here; the stream was detached from the file above.
    setRecordUnchecked();
    m_lineEditTracefile->setText(m_tracePattern);
    warn(tr("File error"), tr("Could not write to file:\n%1").arg(name));
}

void ZorContentCanmonitor::on_actionOpen_triggered()
{
    // Opening starts from the last opened trace, otherwise from the trace folder if it exists,
    // else from the working directory.
    QString start = m_lastOpenedTrace;
    if (start.isEmpty())
        start = QFileInfo::exists(traceFolder()) ? traceFolder() : ZorApplServices::workingDir();
    const QString name = askOpenFileName(tr("Open CAN Monitor Trace File"), start,
                                         tr("CAN Trace File (*.txt)"));
    if (name.isEmpty() || !QFileInfo::exists(name))
        return;
    QFile file(name);
    // Each failure returns before the wait cursor is set, so every override set here is restored.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_lastOpenedTrace = name;
    QStringList lines;
    QTextStream in(&file);
    QString line;
    // Empty lines are skipped, and reading stops once MaxRows + 1 lines are held.
    while (in.readLineInto(&line)) {
        if (line.isEmpty())
            continue;
        lines.append(line);
        if (lines.size() > ZorMonitorTableModel::MaxRows)
            break;
    }
    file.close();

    QMimeData mime;
    mime.setText(lines.join(QLatin1Char('\n')));
    // The table is cleared first, so the file's frames replace what was shown instead of adding to
    // it.
    clearTable();
    m_model->importText(&mime, Qt::CopyAction, 0, 0, QModelIndex(), true);
    resizeColumns();
    QApplication::restoreOverrideCursor();
}
