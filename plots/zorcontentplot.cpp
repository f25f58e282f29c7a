/*
 * Draws a data-log plot module's curves from the data-log module's shared series. setupZorPanel
 * reads the "PlotConfigurationDoc" document (title, Time/Div index, value scale, cursor position
 * in divisions, earliest time stamp, curve configurations), builds the widgets and the ZorPlot and
 * restores the scales; commitPanelSettings writes the same attributes back. A single-shot timer
 * runs updateDisplayedData, which locks each series briefly to copy its range and scaling, merges
 * the ranges, picks the window (the live end or the navigated one), cuts each curve's samples to
 * it and hands the points to the plot and the scroll bar. Buttons and the scroll bar only set
 * m_requestedWindow or m_pendingJump, and the next pass applies them. KM_STATUS turns the controls
 * and the timer on or off, and KM_DAQ_SHARED_IDS_LIST maps object ids to shared series ids.
 */
#include "zorcontentplot.h"

#include "datalogseries.h"
#include "shareddataregistry.h"
#include "valuesrangevalidator.h"
#include "zorbabelfish.h"
#include "zormoddatalog.h"
#include "zorplot.h"
#include "zorquestionbox.h"
#include "zorxmltext.h"

#include <QComboBox>
#include <QDomDocument>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <qwt_scale_map.h>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initPlotResources()
{
    // Called through the comma expression in the constructor's base initializer, so the icons are
    // registered before any widget of the panel is made.
    Q_INIT_RESOURCE(zorploticons);
}

namespace {

// A window is always 20 divisions wide: at "5 sec/div" it covers 100 s.
constexpr int Divisions = 20;
// The scroll bar never has more than 200 positions; a longer data range is covered by making each
// position worth m_scrollScale divisions.
constexpr int ScrollSteps = 200;
// Scroll bar page step, and the divisions a held step button moves once it has repeated eight
// times.
constexpr int PageStep = 5;
// The next pass waits as long as this one took, held between these bounds: a 350 ms pass waits 350
// ms, a 20 ms pass waits 100 ms, a 5 s pass waits 2 s.
constexpr int FastestUpdateMs = 100;
constexpr int SlowestUpdateMs = 2000;
const char DocName[] = "PlotConfigurationDoc";
const char RootName[] = "PlotConfiguration";
// Milliseconds are kept, so a stored earliest time stamp reads back to the same instant.
const char TimeStampFormat[] = "yyyy-MM-dd hh:mm:ss.zzz";

// Buttons draw no border unless hovered or pressed.
const char ButtonStyle[] = "QToolButton:!hover { border: none; padding: 3px;}; QToolButton:hover {border: 1px; "
                           "padding: 3px;} QToolButton:pressed {border: 1px; padding: 3px;}";
// Replaces ButtonStyle on the Pause button while it is checked (onPauseToggled).
const char CheckedPauseStyle[] = "QToolButton{ padding: 1px;}";

// In the same order as TimePerDivMs: a combo index, which is what "xScale" stores, picks both the
// text and the milliseconds.
const char *const TimePerDivTexts[] = {
    QT_TRANSLATE_NOOP("ZorContentPlot", "1 min/div"),    QT_TRANSLATE_NOOP("ZorContentPlot", "30 sec/div"),
    QT_TRANSLATE_NOOP("ZorContentPlot", "10 sec/div"),   QT_TRANSLATE_NOOP("ZorContentPlot", "5 sec/div"),
    QT_TRANSLATE_NOOP("ZorContentPlot", "2 sec/div"),    QT_TRANSLATE_NOOP("ZorContentPlot", "1 sec/div"),
    QT_TRANSLATE_NOOP("ZorContentPlot", "500 msec/div"), QT_TRANSLATE_NOOP("ZorContentPlot", "200 msec/div"),
    QT_TRANSLATE_NOOP("ZorContentPlot", "100 msec/div"),
};

// Keeps date and whole seconds only: 12:00:03.750 becomes 12:00:03.000. Used as the first
// reference time, before any data is known.
QDateTime truncatedToSecond(const QDateTime &time)
{
    QDateTime t = time;
    t.setTime(QTime(time.time().hour(), time.time().minute(), time.time().second()));
    return t;
}

} // namespace

// Milliseconds per division for each Time/Div entry; index 5 ("1 sec/div") is 1000.
const int ZorContentPlot::TimePerDivMs[9] = {60000, 30000, 10000, 5000, 2000, 1000, 500, 200, 100};

// The Value/Div box's first rows. applyValueScaleText counts them to find where the typed entries
// begin, after the separator that follows them.
QStringList ZorContentPlot::valueScalePresets()
{
    return {QStringLiteral("automatic"),           QStringLiteral("100/div"),
            QStringLiteral("200/div"),             QStringLiteral("100/div offset=1000"),
            QStringLiteral("100/div offset=-1000"), QStringLiteral("min=0 max=1000"),
            QStringLiteral("min=-1000 max=1000")};
}

ZorContentPlot::ZorContentPlot(QWidget *parent)
    : ZorPanel((initPlotResources(), parent))
    , m_timer(new QTimer(this))
{
    // Single-shot: each pass restarts the timer itself at its end, so passes never overlap and
    // their pace follows their cost.
    m_timer->setSingleShot(true);
    m_timer->setInterval(FastestUpdateMs);
}

ZorContentPlot::~ZorContentPlot()
{
    // Stopped first, so no further timeout reaches updateDisplayedData while the panel is being
    // destroyed.
    m_timer->stop();
    savePanelState();
}

// The document a new plot starts from: Time/Div index 5 ("1 sec/div"), the automatic value scale
// "a", the cursor at division 10 (the middle of 20), and the earliest time stamp that
// setupZorPanel uses for the axes. The root is wrapped in a "PlotConfigurationDoc" element before
// it is written as text.
QString ZorContentPlot::initialDocument(const QString &title, const QList<ZorNewPlotConfigurationData> &curves,
                                        const QDateTime &start)
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QLatin1String(RootName));
    root.setAttribute(QStringLiteral("title"), title);
    root.setAttribute(QStringLiteral("xScale"), QStringLiteral("5"));
    root.setAttribute(QStringLiteral("yScale"), QStringLiteral("a"));
    root.setAttribute(QStringLiteral("cursorPosition"), QStringLiteral("10"));
    root.setAttribute(QStringLiteral("earliestTimeStamp"), start.toString(QLatin1String(TimeStampFormat)));
    appendCurves(doc, root, curves);
    doc.appendChild(doc.createElement(QLatin1String(DocName))).appendChild(root);
    return ZorXmlText::write(doc.documentElement(), -1);
}

// One child per curve, in list order; setupZorPanel finds them again by tag name at any depth
// below the root.
void ZorContentPlot::appendCurves(QDomDocument &doc, QDomElement &root, const QList<ZorNewPlotConfigurationData> &curves)
{
    QDomElement list = doc.createElement(QStringLiteral("Curves"));
    root.appendChild(list);
    for (const ZorNewPlotConfigurationData &curve : curves)
        list.appendChild(curve.toElement(doc));
}

// Falls back to index 0 (1 min/div, 60000 ms) before the combo exists or when it has no current
// entry (-1) or an index past the table.
double ZorContentPlot::msPerDiv() const
{
    const int index = m_timePerDiv ? m_timePerDiv->currentIndex() : 0;
    return TimePerDivMs[index < 0 || index > 8 ? 0 : index];
}

// Rounded to whole milliseconds: 2.5 divisions at 200 ms/div adds 500 ms; negative divisions move
// earlier.
QDateTime ZorContentPlot::addDivs(const QDateTime &time, double divisions) const
{
    return time.addMSecs(qint64(std::llround(divisions * msPerDiv())));
}

// Returns false, with nothing built, when the stored document cannot be loaded. The plot must
// exist before buildWidgets (which lays it out), and the combos before the connections and the
// restoring of scales below.
bool ZorContentPlot::setupZorPanel(const QPersistentModelIndex &index, ZorAbstractDomModel *model)
{
    ZorPanel::setupZorPanel(index, model);
    const QDomDocument doc = loadDoc(QLatin1String(DocName));
    if (doc.isNull())
        return false;

    const QDomElement root = doc.firstChildElement();
    m_title = root.attribute(QStringLiteral("title"));
    // toInt yields 0 for a missing or non-numeric attribute, which is a valid index (1 min/div);
    // only negative or too large values fall back to 2 further down.
    const int xScale = root.attribute(QStringLiteral("xScale")).toInt();
    const QString yScale = root.attribute(QStringLiteral("yScale"));
    const QString cursor = root.attribute(QStringLiteral("cursorPosition"));
    const QString earliest = root.attribute(QStringLiteral("earliestTimeStamp"));
    const QDomNodeList elements = root.elementsByTagName(QStringLiteral("CurveConfiguration"));
    for (int i = 0; i < elements.size(); ++i)
        m_curves.append(ZorNewPlotConfigurationData::fromElement(elements.at(i).toElement()));
    // One id per curve, duplicates kept, so the lists stay aligned; passes that touch series skip
    // repeats themselves.
    for (const ZorNewPlotConfigurationData &curve : qAsConst(m_curves))
        m_curveIds.append(curve.dataObjectId);

    m_plot = new ZorPlot(this, m_curves);
    buildWidgets();

    // The value axis is titled only when there is exactly one curve, since otherwise no single
    // name fits.
    const QString yTitle = m_curves.size() == 1 ? m_curves.first().objectName : QString();
    QFont font = this->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    // The stored earliest time stamp when it parses, else now; it starts the axes and, cut to the
    // second, the reference time the scroll bar counts divisions from.
    QDateTime start = QDateTime::currentDateTime();
    if (!earliest.isEmpty()) {
        const QDateTime stored = QDateTime::fromString(earliest, QLatin1String(TimeStampFormat));
        if (stored.isValid())
            start = stored;
    }
    m_plot->setupAxes(QString(), yTitle, font, start, Divisions * msPerDiv(), msPerDiv());
    m_plot->setReferenceTime(truncatedToSecond(start));

    connect(m_timePerDiv.data(), qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ZorContentPlot::on_cmbTimePerDiv_currentIndexChanged);
    connect(m_yAxis.data(), qOverload<const QString &>(&QComboBox::currentIndexChanged), this,
            &ZorContentPlot::on_cmbYAxis_currentIndexChanged);
    connect(m_yAxis.data(), &QComboBox::editTextChanged, this, &ZorContentPlot::on_cmbYAxis_editTextChanged);
    connect(m_scrollBar.data(), &QScrollBar::sliderPressed, this, &ZorContentPlot::userManipulatedScrollbar);
    connect(m_scrollBar.data(), &QScrollBar::actionTriggered, this, &ZorContentPlot::userManipulatedScrollbar);
    connect(m_scrollBar.data(), &QScrollBar::valueChanged, this, &ZorContentPlot::scrollBarValueChanged);
    connect(m_copy.data(), &QToolButton::clicked, this, &ZorContentPlot::copyToClipboardClicked);
    // Widget-with-children context: Ctrl+C copies this plot only while focus is inside it. An
    // ambiguous activation copies too, so another shortcut on the same key in scope does not
    // swallow it.
    auto *copyKey = new QShortcut(QKeySequence::Copy, this);
    copyKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(copyKey, &QShortcut::activated, this, &ZorContentPlot::copyToClipboardClicked);
    connect(copyKey, &QShortcut::activatedAmbiguously, this, &ZorContentPlot::copyToClipboardClicked);
    connect(m_pause.data(), &QToolButton::clicked, this, &ZorContentPlot::onPauseClicked);
    connect(m_pause.data(), &QToolButton::toggled, this, &ZorContentPlot::onPauseToggled);
    connect(m_remove.data(), &QToolButton::clicked, this, &ZorContentPlot::btnRemovePlotPanelClicked);
    connect(m_stepBackward.data(), &QToolButton::clicked, this, &ZorContentPlot::navigateEarlierClicked);
    connect(m_stepBackward.data(), &QToolButton::released, this, &ZorContentPlot::navigateEarlierReleased);
    connect(m_stepForward.data(), &QToolButton::clicked, this, &ZorContentPlot::navigateLaterClicked);
    connect(m_stepForward.data(), &QToolButton::released, this, &ZorContentPlot::navigateLaterReleased);
    connect(m_toStart.data(), &QToolButton::clicked, this, &ZorContentPlot::navigateToStartClicked);
    connect(m_toEnd.data(), &QToolButton::clicked, this, &ZorContentPlot::navigateToEndClicked);
    connect(m_seekBackward.data(), &QToolButton::clicked, this, &ZorContentPlot::navigateToPrevDataClicked);
    connect(m_seekForward.data(), &QToolButton::clicked, this, &ZorContentPlot::navigateToNextDataClicked);
    connect(m_plot.data(), &ZorPlot::cursorMoved, this, &ZorContentPlot::cursorMovedWithinPlot);
    connect(m_timer, &QTimer::timeout, this, &ZorContentPlot::updateDisplayedData);

    // A cursor attribute that is not a number leaves m_cursorPosition as it was.
    bool isNumber = false;
    const double position = cursor.toDouble(&isNumber);
    if (isNumber)
        m_cursorPosition = position;

    // Out-of-range indexes fall back to 2 (10 sec/div). setCurrentIndex emits nothing when the
    // index is already current, so the slot is then called directly: the cursor and the window are
    // set up either way.
    const int timeIndex = xScale >= 0 && xScale < m_timePerDiv->count() ? xScale : 2;
    if (timeIndex == m_timePerDiv->currentIndex())
        on_cmbTimePerDiv_currentIndexChanged(timeIndex);
    else
        m_timePerDiv->setCurrentIndex(timeIndex);

    // A valid, non-blank stored scale goes into the edit text and is applied as if typed, so it
    // also joins the list; anything else selects the first preset with a default spec.
    ValueRangeSpec spec;
    spec.fromString(yScale);
    if (spec.isValid() && !yScale.trimmed().isEmpty()) {
        m_yAxis->setEditText(spec.toString(false));
        applyValueScaleText();
    } else {
        m_yAxis->setCurrentIndex(0);
        m_valueScale = ValueRangeSpec();
        showScaleText(QStringLiteral("automatic"));
    }

    m_scrollScale = 1.0;
    m_navigated = false;
    m_syncing = false;
    m_pendingJump = 0;
    // Series ids are learned from the module; a KS_INFO answer is read in processIn. Until then no
    // curve has a shared id and each shows "no samples".
    sendGuiMsg(ZorMessage(KM_DAQ_SHARED_IDS_LIST, KS_REQUEST, QString()));
    m_timer->setInterval(FastestUpdateMs);
    m_removing = false;
    m_lastStatus = -1;
    // Controls and the timer stay off until a KM_STATUS in the accepted range arrives;
    // m_lastStatus of -1 makes the first status differ, so it is acted on.
    enableControls(false);
    // Set last: m_storedSettings is null before this, so the slots run during setup store nothing.
    m_storedSettings = settingsText();
    // What was loaded, in the form this panel writes it: storing it again
    // unchanged is no edit.
    keepDocForm(QLatin1String(DocName), plotDoc());
    return true;
}

// A shortcut is set only when a key is given; UnknownKey leaves the button without one.
QToolButton *ZorContentPlot::makeButton(const QString &text, const QString &tip, QKeySequence::StandardKey key)
{
    auto *button = new QToolButton(this);
    button->setText(text);
    button->setToolTip(tip);
    button->setStyleSheet(QLatin1String(ButtonStyle));
    if (key != QKeySequence::UnknownKey)
        button->setShortcut(QKeySequence(key));
    return button;
}

void ZorContentPlot::buildWidgets()
{
    // Entries are added in TimePerDivTexts order, so the index matches TimePerDivMs.
    m_timePerDiv = new QComboBox(this);
    m_timePerDiv->setObjectName(QStringLiteral("cmbTimePerDiv"));
    for (const char *text : TimePerDivTexts)
        m_timePerDiv->addItem(tr(text));

    m_yAxis = new QComboBox(this);
    m_yAxis->setObjectName(QStringLiteral("cmbYAxis"));
    m_yAxis->setEditable(true);
    // Duplicates off and NoInsert: a typed scale enters the list only through applyValueScaleText,
    // in its normalised form.
    m_yAxis->setDuplicatesEnabled(false);
    for (const QString &preset : valueScalePresets())
        m_yAxis->addItem(preset, preset);
    // The separator takes the row right after the presets; typed entries begin one row later.
    m_yAxis->insertSeparator(m_yAxis->count());
    m_yAxis->setValidator(new ValuesRangeValidator(m_yAxis));
    m_yAxis->setInsertPolicy(QComboBox::NoInsert);
    // Enter takes the typed scale (the box inserts nothing by itself).
    connect(m_yAxis->lineEdit(), &QLineEdit::returnPressed, this, &ZorContentPlot::applyValueScaleText);
    m_yAxis->setMinimumContentsLength(16);

    m_scaleLabel = new QLabel(this);
    m_scaleLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // In a narrow dock the label and the Value/Div box give way (the label
    // keeps its text as tool tip), so that a plot never widens its window.
    m_scaleLabel->setMinimumWidth(1);
    // Two thirds of its own size hint, so the box can shrink in a narrow dock but stays usable.
    m_yAxis->setMinimumWidth(m_yAxis->minimumSizeHint().width() * 2 / 3);

    m_pause = makeButton(QString(), tr("Pause plot display on current range"), QKeySequence::UnknownKey);
    m_pause->setIcon(QIcon(QStringLiteral(":/Toolbar/Icons/toolbar_player_32x32_Pause.png")));
    m_pause->setCheckable(true);
    m_copy = makeButton(QString(), tr("Copy plot to clipboard"), QKeySequence::UnknownKey);
    m_copy->setIcon(QIcon(QStringLiteral(":/Toolbar/Icons/Clipboard Copy.png")));
    m_remove = makeButton(QString(), tr("Remove plot panel from project"), QKeySequence::UnknownKey);
    m_remove->setIcon(QIcon(QStringLiteral(":/Toolbar/Icons/toolbar_32x32_Remove.png")));

    m_scrollBar = new QScrollBar(Qt::Horizontal, this);
    m_scrollBar->setSingleStep(1);
    m_scrollBar->setPageStep(PageStep);
    m_scrollBar->setRange(0, 0);
    m_toStart = makeButton(QStringLiteral("|<"), tr("To Start"), QKeySequence::MoveToStartOfLine);
    m_seekBackward = makeButton(QStringLiteral("<<"), tr("Seek Backward"), QKeySequence::MoveToPreviousWord);
    m_stepBackward = makeButton(QStringLiteral("<"), tr("Step Backward"), QKeySequence::MoveToPreviousChar);
    m_stepForward = makeButton(QStringLiteral(">"), tr("Step Forward"), QKeySequence::MoveToNextChar);
    m_seekForward = makeButton(QStringLiteral(">>"), tr("Seek Forward"), QKeySequence::MoveToNextWord);
    m_toEnd = makeButton(QStringLiteral(">|"), tr("To End"), QKeySequence::MoveToEndOfLine);
    // Held seek buttons repeat every second after two seconds; held step buttons every 250 ms
    // after one second. Each repeat counts in m_repeatCount, which turns single steps into page
    // steps.
    for (QToolButton *b : {m_seekBackward.data(), m_seekForward.data()}) {
        b->setAutoRepeat(true);
        b->setAutoRepeatDelay(2000);
        b->setAutoRepeatInterval(1000);
    }
    for (QToolButton *b : {m_stepBackward.data(), m_stepForward.data()}) {
        b->setAutoRepeat(true);
        b->setAutoRepeatDelay(1000);
        b->setAutoRepeatInterval(250);
    }

    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Time/Div"), this));
    top->addWidget(m_timePerDiv);
    top->addSpacing(20);
    top->addWidget(new QLabel(tr("Value/Div"), this));
    top->addWidget(m_yAxis);
    top->addWidget(m_scaleLabel);
    top->addSpacing(20);
    top->addStretch();
    top->addWidget(m_pause);
    top->addWidget(m_copy);
    top->addWidget(m_remove);
    layout->addLayout(top);
    m_plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(m_plot);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_scrollBar);
    for (QToolButton *b : {m_toStart.data(), m_seekBackward.data(), m_stepBackward.data(), m_stepForward.data(),
                           m_seekForward.data(), m_toEnd.data()})
        bottom->addWidget(b);
    layout->addLayout(bottom);
}

// A compact form of what the panel stores, compared to decide whether anything changed: "5|a|10"
// for index 5, the automatic scale and the cursor at division 10 (six significant digits).
QString ZorContentPlot::settingsText() const
{
    return QString::number(m_timePerDiv->currentIndex()) + QLatin1Char('|')
           + (m_valueScale.isValid() ? m_valueScale.toString(true) : QStringLiteral("a")) + QLatin1Char('|')
           + QString::number(m_cursorPosition, 'g', 6);
}

// Commits only when the settings differ from what was last stored, so repeated slot calls with the
// same values write nothing.
void ZorContentPlot::storeChangedSettings()
{
    // Not while the panel sets itself up from the document.
    if (!m_storedSettings.isNull() && settingsText() != m_storedSettings)
        commitPanelSettings();
}

// Does nothing before setupZorPanel has built the plot. Always returns an empty string.
QString ZorContentPlot::commitPanelSettings()
{
    if (!m_plot)
        return QString();
    m_storedSettings = settingsText();
    saveDoc(plotDoc(), QLatin1String(DocName));
    return QString();
}

// The same attributes as initialDocument except "earliestTimeStamp", which is not written; here
// the root is the document's own element.
QDomDocument ZorContentPlot::plotDoc() const
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QLatin1String(RootName));
    doc.appendChild(root);
    root.setAttribute(QStringLiteral("title"), m_title);
    root.setAttribute(QStringLiteral("xScale"), QString::number(m_timePerDiv->currentIndex()));
    root.setAttribute(QStringLiteral("yScale"), m_valueScale.isValid() ? m_valueScale.toString(true)
                                                                         : QStringLiteral("a"));
    root.setAttribute(QStringLiteral("cursorPosition"), QString::number(m_cursorPosition, 'g', 6));
    appendCurves(doc, root, m_curves);
    return doc;
}

// --- messages -----------------------------------------------------------------

void ZorContentPlot::processIn(const ZorMessage &msg)
{
    // Any other message type, and shared-id lists in any other state, are ignored.
    if (msg.msgType() == KM_STATUS)
        setModuleStatus(msg.data().toInt());
    else if (msg.msgType() == KM_DAQ_SHARED_IDS_LIST && msg.msgState() == KS_INFO)
        readSharedIds(msg.data().toString());
}

// A repeated status changes nothing. Controls are enabled for statuses 0 to 999 and 1203 (1000
// disables them, 1203 enables them), and never once removal has begun.
void ZorContentPlot::setModuleStatus(int status)
{
    if (status == m_lastStatus)
        return;
    m_lastStatus = status;
    enableControls(!m_removing && ((status >= 0 && status <= 999) || status == 1203));
}

bool ZorContentPlot::controlsEnabled() const
{
    return m_timePerDiv && m_timePerDiv->isEnabled();
}

// Also starts or stops the update timer, so a disabled plot is not redrawn. The Copy button is not
// in the list: copying works while the rest is disabled.
void ZorContentPlot::enableControls(bool on)
{
    if (!m_plot)
        return;
    if (on)
        m_timer->start();
    else
        m_timer->stop();
    for (QWidget *w : std::initializer_list<QWidget *>{
             m_scrollBar, m_yAxis, m_timePerDiv, m_remove, m_toStart, m_seekBackward, m_stepBackward,
             m_stepForward, m_seekForward, m_toEnd, m_pause})
        w->setEnabled(on);
}

// An unchanged list is not parsed again; otherwise the map is rebuilt as
// ZorModDataLog::sharedIdsOf reads it.
void ZorContentPlot::readSharedIds(const QString &text)
{
    if (text == m_lastSharedIds)
        return;
    m_lastSharedIds = text;
    m_sharedIds = ZorModDataLog::sharedIdsOf(text);
}

// --- the update -----------------------------------------------------------------

void ZorContentPlot::updateDisplayedData()
{
    if (!m_plot || m_removing)
        return;
    // Times this pass; its duration paces the next one.
    m_updateClock.start();
    PlotDataSnapshot snapshot;
    collectSeriesRanges(snapshot);
    // busy means a registered series could not be locked within LockWaitMs. The pass then stops
    // early and applies nothing, leaving the previous picture on screen.
    if (!snapshot.busy) {
        collectDataRange(snapshot);
        buildViewRequest(snapshot);
        prepareCurveWindows(snapshot);
    }
    // A series its writer held: every curve keeps its picture, rather than
    // being drawn empty.
    if (!snapshot.busy)
        applyCurveData(snapshot);
    // With controls disabled nothing reschedules; enableControls restarts the timer when they come
    // back.
    if (controlsEnabled())
        m_timer->start(int(qBound<qint64>(FastestUpdateMs, m_updateClock.elapsed(), SlowestUpdateMs)));
}

// Null with busy set when the id is registered but the lock timed out; null without busy when the
// id is not registered, which callers note as "no samples". A non-null series is locked and the
// caller must unlock it.
DataLogSeries *ZorContentPlot::lockSeries(int id, PlotDataSnapshot &snapshot) const
{
    DataLogSeries *series = SharedDataRegistry::lock(id, LockWaitMs);
    if (!series && SharedDataRegistry::isRegistered(id))
        snapshot.busy = true;
    return series;
}

// Each series is locked only for as long as it takes to copy its range and
// scaling: one curve at a time, never all of them together.
void ZorContentPlot::collectSeriesRanges(PlotDataSnapshot &snapshot)
{
    // Curves sharing an object id are read once. A shared id of 0 (not in the map) counts as no
    // series, without trying a lock.
    QStringList seen;
    for (const QString &id : qAsConst(m_curveIds)) {
        if (seen.contains(id))
            continue;
        seen.append(id);
        const int shared = m_sharedIds.value(id, 0);
        DataLogSeries *series = shared == 0 ? nullptr : lockSeries(shared, snapshot);
        // The first timed-out lock abandons the whole pass; the partial snapshot is never applied.
        if (snapshot.busy)
            return;
        if (!series) {
            snapshot.notes.insert(id, tr("no samples"));
            continue;
        }
        // Both are copies, so the series can be unlocked before the span is built from them.
        const DataLogSample first = series->firstValueSample();
        const DataLogSample last = series->lastValue();
        // Values none of which is a number (a real32's nan) draw nothing:
        // the curve is drawn as none, named like one without values.
        const bool drawable = first.isValid() && series->hasFiniteValue();
        snapshot.scalingTexts.insert(id, series->scalingText());
        if (!drawable)
            snapshot.notes.insert(id, noValuesNote(*series));
        SharedDataRegistry::unlock(shared);
        // A curve with nothing to draw, or without a last value, gets an invalid span, which
        // collectDataRange leaves out of the data range.
        if (drawable && last.isValid())
            snapshot.ranges.insert(id, DateTimeSpan(first.time(), last.time()));
        else
            snapshot.ranges.insert(id, DateTimeSpan());
    }
}

// Failure is the text of the last text sample when that sample has no finite value. No values at
// all gives that text or "no samples"; values that are all nan or infinite give "no value to draw:
// " with that text, or with the default reason.
QString ZorContentPlot::noValuesNote(const DataLogSeries &series)
{
    // A failed sample is a text sample without a value, the reason as its
    // text (the node's refusal, an object that cannot be sampled).
    QString failure;
    if (series.textCount() > 0) {
        const DataLogSample last = series.textAt(series.textCount() - 1);
        if (!std::isfinite(last.value()) && !last.text().isEmpty())
            failure = last.text();
    }
    if (series.valueCount() == 0)
        return failure.isEmpty() ? tr("no samples") : failure;
    return tr("no value to draw: %1").arg(failure.isEmpty() ? tr("every value is nan or infinite") : failure);
}

// Merges the valid spans into one: [10:00, 10:05] and [10:02, 10:07] give [10:00, 10:07]. Without
// any, the range is the last 60 seconds ending now, so the axes still move.
void ZorContentPlot::collectDataRange(PlotDataSnapshot &snapshot) const
{
    for (auto it = snapshot.ranges.cbegin(); it != snapshot.ranges.cend(); ++it) {
        const DateTimeSpan &range = it.value();
        if (!range.start().isValid())
            continue;
        snapshot.idsWithData.insert(it.key(), m_sharedIds.value(it.key()));
        if (!snapshot.hasData) {
            snapshot.dataRange = range;
            snapshot.hasData = true;
            continue;
        }
        if (range.start() < snapshot.dataRange.start())
            snapshot.dataRange.setStart(range.start());
        if (range.end() > snapshot.dataRange.end())
            snapshot.dataRange.setEnd(range.end());
    }
    if (!snapshot.hasData) {
        const QDateTime now = QDateTime::currentDateTime();
        snapshot.dataRange.set(now.addSecs(-60), now);
    }
}

// Following the live end needs all three: scroll bar at its maximum, no button navigation since,
// and Pause released.
bool ZorContentPlot::isFollowingLive() const
{
    return m_scrollBar && m_scrollBar->value() == m_scrollBar->maximum() && !m_navigated && !m_pause->isChecked();
}

// Taken from the pixel gap between the first two minor ticks of the time axis: at 1000 ms/div and
// a 50-pixel gap, 20 ms per pixel. 0 when the scale has fewer than two minor ticks or they
// coincide.
double ZorContentPlot::msPerPixel() const
{
    const QList<double> minors = m_plot->xScaleDiv().ticks(QwtScaleDiv::MinorTick);
    if (minors.size() < 2)
        return 0;
    const QwtScaleMap map = m_plot->canvasMap(QwtPlot::xBottom);
    const double pixels = std::fabs(map.transform(minors.at(1)) - map.transform(minors.at(0)));
    return pixels > 0 ? msPerDiv() / pixels : 0;
}

// Following: the window ends at the data end, rounded by ZorBabelFish::roundDateTime to the
// Time/Div, and reaches 20 divisions back. Otherwise it is the window navigation asked for. A
// pending seek rides along as jump.
void ZorContentPlot::buildViewRequest(PlotDataSnapshot &snapshot)
{
    PlotViewRequest &request = snapshot.request;
    request.msPerDiv = int(msPerDiv());
    if (isFollowingLive()) {
        const QDateTime end = ZorBabelFish::roundDateTime(snapshot.dataRange.end(), request.msPerDiv, true);
        request.window.set(addDivs(end, -Divisions), end);
    } else {
        request.window = m_requestedWindow;
    }
    request.resolution = msPerPixel();
    request.jump = m_pendingJump;
}

// With a jump, every visible curve's series proposes a moved window. An unchanged proposal means
// no data that way; among the others, the one whose start lies nearest the current start wins, and
// ties go to the first id in sorted order, so the choice does not depend on curve order.
void ZorContentPlot::prepareCurveWindows(PlotDataSnapshot &snapshot)
{
    PlotViewRequest &request = snapshot.request;
    QStringList ids = m_curveIds;
    ids.removeDuplicates();

    if (request.jump != 0) {
        QStringList sorted = ids;
        sorted.sort();
        DateTimeSpan best;
        qint64 bestDistance = -1;
        for (const QString &id : qAsConst(sorted)) {
            if (!m_plot->isCurveVisible(id))
                continue;
            const int shared = m_sharedIds.value(id);
            DataLogSeries *series = lockSeries(shared, snapshot);
            if (snapshot.busy)
                return;
            // A null series was never locked, so there is nothing to unlock.
            if (!series)
                continue;
            DateTimeSpan candidate = request.window;
            series->valuesInWindow(request.resolution, request.window, request.jump, request.msPerDiv, candidate);
            SharedDataRegistry::unlock(shared);
            if (candidate == request.window)
                continue;
            const qint64 distance = std::llabs(request.window.start().msecsTo(candidate.start()));
            if (bestDistance < 0 || distance < bestDistance) {
                best = candidate;
                bestDistance = distance;
            }
        }
        if (bestDistance >= 0)
            request.window = best;
    }

    // Curves already noted (no series, nothing drawable) are skipped without a lock.
    for (const QString &id : qAsConst(ids)) {
        // A curve without values draws none; the others draw theirs.
        if (snapshot.notes.contains(id))
            continue;
        const int shared = m_sharedIds.value(id);
        DataLogSeries *series = lockSeries(shared, snapshot);
        if (snapshot.busy)
            return;
        if (!series) {
            // A series that went away in between.
            snapshot.notes.insert(id, tr("no samples"));
            continue;
        }
        CurveWindow window;
        // Jump 0 leaves the window as it is; the moved-window output goes into a throwaway copy.
        DateTimeSpan unused = request.window;
        window.values = series->valuesInWindow(request.resolution, request.window, 0, request.msPerDiv, unused);
        window.texts = series->textsInWindow(request.resolution, request.window);
        // The cursor reads the samples as recorded: the thinned ones of a
        // coarse Time/Div are a step's extremes, not its values in time.
        window.cursorWallMs = DataLogSample::toWallMs(request.window.start()) + m_plot->cursorPosition();
        // The samples just before and after the cursor, and whether a gap lies between them.
        const DataLogSeries::Around around = series->valuesAround(window.cursorWallMs);
        window.beforeCursor = around.before;
        window.afterCursor = around.after;
        window.gapAtCursor = around.gap;
        SharedDataRegistry::unlock(shared);
        window.span = request.window;
        snapshot.windows.insert(id, window);
    }
}

void ZorContentPlot::applyCurveData(PlotDataSnapshot &snapshot)
{
    const PlotViewRequest &request = snapshot.request;
    m_plot->setValueScale(m_valueScale);
    QMap<QString, ZorPlot::CurvePoints> points;
    // A formula's results are worked out within the small budget of this
    // pass of the event loop that every table and plot shares, so that no
    // formula, however slow, holds the window: a value not known yet is
    // left out (drawn as a gap) and comes with a later pass, which the
    // scaling's notice asks for.
    for (const QString &id : qAsConst(m_curveIds)) {
        ZorPlot::CurvePoints curvePoints;
        const auto found = snapshot.windows.constFind(id);
        if (found != snapshot.windows.cend()) {
            const CurveWindow &window = found.value();
            const QString scalingText = snapshot.scalingTexts.value(id);
            ValueScaling *scaling = nullptr;
            if (!scalingText.trimmed().isEmpty()) {
                // Scalings live across passes, one per id. The notice is installed only when the
                // entry is created; it restarts the timer at the fastest interval, unless removing
                // or already pending, so results found later get drawn.
                const bool added = !m_scalings.contains(id);
                scaling = &m_scalings[id];
                if (added) {
                    scaling->setNotice(this, [this] {
                        if (!m_removing && !m_timer->isActive())
                            m_timer->start(FastestUpdateMs);
                    });
                }
                scaling->setText(scalingText);
            } else {
                // A blank scaling text drops the curve's scaling, so its raw values are drawn.
                m_scalings.remove(id);
            }
            const qint64 startMs = DataLogSample::toWallMs(window.span.start());
            // A value the scaling gives no number for, or not yet, is no
            // value to draw: it becomes a gap, never a 0 the signal did not
            // have.
            const auto plotValue = [&](const DataLogSample &s) {
                if (!scaling)
                    return double(s.value());
                const ValueScaling::Result scaled = scaling->resultInPass(s.value());
                return scaled.answer == ValueScaling::Scaled ? scaled.value : std::numeric_limits<double>::quiet_NaN();
            };
            // An invalid sample marks a gap: the next point begins a new
            // line. A value that is no finite number (inf, nan in a
            // recording, or what a scaling made of it) is drawn as a gap
            // too, and so stays out of the automatic value scale.
            const auto toPoints = [&](const QVector<DataLogSample> &samples, QVector<QPointF> &out,
                                      QVector<int> *breaks) {
                out.reserve(samples.size());
                bool gap = false;
                for (const DataLogSample &s : samples) {
                    // Invalid samples are never passed to the scaling.
                    const double y = s.isValid() ? plotValue(s) : 0;
                    if (!s.isValid() || !std::isfinite(y)) {
                        gap = true;
                        continue;
                    }
                    // Records where a new line starts, only after a point exists: values 1,
                    // invalid, 3 give points [1, 3] and breaks [1]. Text samples record no breaks.
                    if (gap && breaks && !out.isEmpty())
                        breaks->append(out.size());
                    gap = false;
                    // x is milliseconds from the window start, the same origin as the cursor
                    // points.
                    out.append(QPointF(double(s.wallMs() - startMs), y));
                }
            };
            toPoints(window.values, curvePoints.values, &curvePoints.breaks);
            toPoints(window.texts, curvePoints.texts, nullptr);
            curvePoints.recordedAtCursor = true;
            // The values at the cursor are read out: one the scaling gives
            // no number for is shown raw, with why, never as a scaled one.
            QVector<DataLogSample> atCursor;
            // The sample exactly at the cursor alone; otherwise the pair around it, when both
            // exist and no gap separates them; otherwise nothing is read out.
            if (window.beforeCursor.isValid() && window.beforeCursor.wallMs() == window.cursorWallMs)
                atCursor << window.beforeCursor;
            else if (window.beforeCursor.isValid() && window.afterCursor.isValid() && !window.gapAtCursor)
                atCursor << window.beforeCursor << window.afterCursor;
            for (const DataLogSample &s : qAsConst(atCursor)) {
                const ValueScaling::Result scaled =
                    scaling ? scaling->resultInPass(s.value()) : ValueScaling::Result();
                // The first unscaled value with a reason switches the whole read-out to raw values
                // and carries the reason.
                if (scaling && scaled.answer == ValueScaling::NotScaled && !scaled.reason.isEmpty()) {
                    curvePoints.notScaledAtCursor = scaled.reason;
                    break;
                }
            }
            const bool raw = !curvePoints.notScaledAtCursor.isEmpty();
            for (const DataLogSample &s : qAsConst(atCursor))
                curvePoints.atCursor << QPointF(double(s.wallMs() - startMs), raw ? double(s.value()) : plotValue(s));
            // After a jump, the window the series picked becomes the requested one, so later
            // passes stay there; the pending jump is cleared once any curve had a window.
            if (request.jump != 0 && window.span.start() != m_requestedWindow.start())
                m_requestedWindow = window.span;
            m_pendingJump = 0;
        }
        points.insert(id, curvePoints);
    }
    // With data, the reference time is the data start rounded by roundDateTime to the Time/Div;
    // otherwise the previous reference stays.
    if (snapshot.hasData)
        m_plot->setReferenceTime(ZorBabelFish::roundDateTime(snapshot.dataRange.start(), request.msPerDiv, false));
    const QDateTime reference = m_plot->referenceTime();
    // Without data the window is the 20 divisions from the reference time.
    if (snapshot.hasData)
        m_shownWindow = request.window;
    else
        m_shownWindow.set(reference, addDivs(reference, Divisions));
    m_plot->setWindow(m_shownWindow, msPerDiv());
    m_plot->setCurveNotes(snapshot.notes);
    m_plot->setCurveData(points);
    updateScrollBar(snapshot);
    m_scrollBar->setEnabled(!m_removing);
}

// m_syncing makes scrollBarValueChanged ignore the changes made here. n counts divisions from the
// reference to the data end, plus one; positions beyond the first window are n - 20. At 1 sec/div
// with data ending 300 s after the reference: n = 301, e = 281, scale 1.405, maximum 200. With 150
// s: n = 151, e = 131, scale 1, maximum 131.
void ZorContentPlot::updateScrollBar(const PlotDataSnapshot &snapshot)
{
    m_syncing = true;
    const bool following = isFollowingLive();
    if (following)
        m_requestedWindow = snapshot.request.window;
    const QDateTime reference = m_plot->referenceTime();
    const qint64 n = qint64(double(reference.msecsTo(snapshot.dataRange.end())) / msPerDiv() + 1);
    if (n > Divisions && snapshot.hasData) {
        const qint64 e = n - Divisions;
        m_scrollScale = e > ScrollSteps ? double(e) / ScrollSteps : 1.0;
        m_scrollBar->setMaximum(int(qMin<qint64>(e, ScrollSteps)));
        // Data ending exactly on a division puts the live window one step
        // short of the maximum; following stays at the maximum, or it would
        // stop by itself.
        if (following)
            m_scrollBar->setValue(m_scrollBar->maximum());
        else
            syncScrollBarToWindow();
    } else {
        // Data fit in one window: the bar is pinned at 0 and button navigation is forgotten, so
        // following resumes.
        m_scrollScale = 1.0;
        m_scrollBar->setRange(0, 0);
        m_scrollBar->setValue(0);
        m_navigated = false;
    }
    m_syncing = false;
}

// Divisions from the reference to the requested start, divided by the scale and rounded half up:
// 140 divisions at scale 1.405 is 99.64, position 100.
void ZorContentPlot::syncScrollBarToWindow()
{
    const double steps = double(m_plot->referenceTime().msecsTo(m_requestedWindow.start())) / msPerDiv()
                         / m_scrollScale;
    m_scrollBar->setValue(int(std::floor(steps + 0.5)));
}

// --- navigation -----------------------------------------------------------------

void ZorContentPlot::scrollBarValueChanged(int value)
{
    // Only the user's own moves reach past this.
    if (m_syncing)
        return;
    // A scroll bar position counts as navigation in its own right; at the maximum it means
    // following again.
    m_navigated = false;
    // Position back to divisions: 100 at scale 1.405 is 140.5, rounded to 141.
    const double d = std::round(value * m_scrollScale);
    const QDateTime start = addDivs(m_plot->referenceTime(), d);
    m_requestedWindow.set(start, addDivs(start, Divisions));
}

void ZorContentPlot::userManipulatedScrollbar()
{
    // Any drag or scroll action releases Pause.
    m_navigated = false;
    m_pause->setChecked(false);
}

// The new start is held between the reference and the last scroll position's time, then both
// window and bar are set under m_syncing, so the bar's rounding does not move the window.
// m_navigated stops following even at the maximum.
void ZorContentPlot::navigateBy(int divisions)
{
    m_syncing = true;
    m_navigated = true;
    QDateTime t = addDivs(m_shownWindow.start(), divisions);
    const QDateTime reference = m_plot->referenceTime();
    const QDateTime latest = addDivs(reference, m_scrollBar->maximum() * m_scrollScale);
    if (t > latest)
        t = latest;
    if (t < reference)
        t = reference;
    m_requestedWindow.set(t, addDivs(t, Divisions));
    syncScrollBarToWindow();
    m_syncing = false;
}

// With an unscaled bar the bar's own actions move the view; clicks 1 to 8 of a held button step by
// one, later ones by a page. With a scaled bar navigateBy moves, unless following already shows
// the live end.
void ZorContentPlot::navigateLaterClicked()
{
    m_pause->setChecked(false);
    if (!m_scrollBar->isEnabled())
        return;
    ++m_repeatCount;
    if (m_scrollScale == 1.0)
        m_scrollBar->triggerAction(m_repeatCount < 9 ? QAbstractSlider::SliderSingleStepAdd
                                                     : QAbstractSlider::SliderPageStepAdd);
    else if (!isFollowingLive())
        navigateBy(m_repeatCount < 9 ? 1 : PageStep);
}

void ZorContentPlot::navigateEarlierClicked()
{
    m_pause->setChecked(false);
    ++m_repeatCount;
    if (m_scrollScale == 1.0) {
        m_scrollBar->triggerAction(m_repeatCount < 9 ? QAbstractSlider::SliderSingleStepSub
                                                     : QAbstractSlider::SliderPageStepSub);
        return;
    }
    // Already at the first window: nothing earlier to show.
    if (m_scrollBar->value() == 0 && m_shownWindow.start() == m_plot->referenceTime())
        return;
    navigateBy(m_repeatCount > 8 ? -PageStep : -1);
}

void ZorContentPlot::navigateLaterReleased()
{
    // Autorepeat also emits released; the count resets only once the button is no longer held.
    if (!m_stepForward->isDown())
        m_repeatCount = 0;
}

void ZorContentPlot::navigateEarlierReleased()
{
    if (!m_stepBackward->isDown())
        m_repeatCount = 0;
}

void ZorContentPlot::navigateToStartClicked()
{
    m_pause->setChecked(false);
    // The window follows through scrollBarValueChanged; with a range of 0 to 0 the value does not
    // change and nothing moves.
    m_scrollBar->setValue(m_scrollBar->minimum());
}

void ZorContentPlot::navigateToEndClicked()
{
    m_pause->setChecked(false);
    // Cleared before moving so that reaching the maximum resumes following.
    m_navigated = false;
    m_scrollBar->setValue(m_scrollBar->maximum());
}

void ZorContentPlot::navigateToNextDataClicked()
{
    m_pause->setChecked(false);
    // With nothing visible, the next pass asks the series for the nearest data in that direction;
    // otherwise the view moves a whole window (a page of the bar, or 20 divisions).
    if (m_plot->visibleSampleCount() == 0)
        m_pendingJump = 1;
    else if (m_scrollScale == 1.0)
        m_scrollBar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    else if (!isFollowingLive())
        navigateBy(Divisions);
}

void ZorContentPlot::navigateToPrevDataClicked()
{
    m_pause->setChecked(false);
    if (m_plot->visibleSampleCount() == 0)
        m_pendingJump = -1;
    else if (m_scrollScale == 1.0)
        m_scrollBar->triggerAction(QAbstractSlider::SliderPageStepSub);
    else if (!(m_scrollBar->value() == 0 && m_shownWindow.start() == m_plot->referenceTime()))
        navigateBy(-Divisions);
}

void ZorContentPlot::onPauseClicked(bool checked)
{
    // Releasing Pause returns to the live end.
    if (!checked)
        m_scrollBar->setValue(m_scrollBar->maximum());
}

void ZorContentPlot::onPauseToggled(bool checked)
{
    m_pause->setStyleSheet(QLatin1String(checked ? CheckedPauseStyle : ButtonStyle));
}

// --- scales and cursor ------------------------------------------------------------

void ZorContentPlot::on_cmbTimePerDiv_currentIndexChanged(int index)
{
    if (!m_plot)
        return;
    // Re-enabled by the next applyCurveData, once the window fits the new scale.
    m_scrollBar->setEnabled(false);
    const double perDiv = msPerDiv();
    // The cursor keeps its division: 10 divisions is 10000 ms at 1 sec/div and 2000 ms at 200
    // msec/div.
    m_plot->setCursorPosition(int(m_cursorPosition * perDiv), true);
    const QDateTime centre = m_plot->windowCentre();
    // The new window is centred on the old centre: its start lies 10 divisions before it, rounded
    // to the new Time/Div and never before the reference time.
    QDateTime start = ZorBabelFish::roundDateTime(addDivs(centre, -10), int(perDiv), false);
    if (start < m_plot->referenceTime())
        start = ZorBabelFish::roundDateTime(m_plot->referenceTime(), int(perDiv), false);
    m_requestedWindow.set(start, addDivs(start, Divisions));
    storeChangedSettings();
}

void ZorContentPlot::cursorMovedWithinPlot(int ms)
{
    // Stored in divisions with one decimal: 10240 ms at 1000 ms/div gives 10.2.
    m_cursorPosition = QString::number(ms / msPerDiv(), 'f', 1).toDouble();
    storeChangedSettings();
}

void ZorContentPlot::on_cmbYAxis_editTextChanged(const QString &text)
{
    ValueRangeSpec spec;
    spec.fromString(text);
    // Only previews the typed scale; nothing is applied until Enter or a selection.
    showScaleText(spec.isValid() ? spec.toString(false) : tr("Invalid Scale Definition"));
}

void ZorContentPlot::on_cmbYAxis_currentIndexChanged(const QString &text)
{
    ValueRangeSpec spec;
    spec.fromString(text);
    // An invalid selection, such as the separator's empty text, leaves the current scale in force.
    if (!spec.isValid())
        return;
    m_valueScale = spec;
    showScaleText(spec.toString(false));
    storeChangedSettings();
}

void ZorContentPlot::showScaleText(const QString &text)
{
    m_scaleLabel->setText(text);
    m_scaleLabel->setToolTip(text);
}

// The typed scale, normalised to its long form, is looked up case-insensitively and appended when
// new. Selecting it applies it; when it is already current no signal comes, so the slot is called
// directly. The edit text is then reset to the entry's text.
void ZorContentPlot::applyValueScaleText()
{
    ValueRangeSpec spec;
    spec.fromString(m_yAxis->currentText());
    if (!spec.isValid())
        return;
    const QString longForm = spec.toString(false);
    int index = m_yAxis->findText(longForm, Qt::MatchFixedString);
    if (index < 0) {
        const int presets = int(valueScalePresets().size());
        // Presets plus the separator come first; once the typed entries reach UserScaleTexts, the
        // oldest one, just after the separator, goes.
        if (m_yAxis->count() >= presets + 1 + UserScaleTexts)
            m_yAxis->removeItem(presets + 1);
        m_yAxis->addItem(longForm, longForm);
        index = m_yAxis->count() - 1;
    }
    if (m_yAxis->currentIndex() == index)
        on_cmbYAxis_currentIndexChanged(m_yAxis->itemText(index));
    else
        m_yAxis->setCurrentIndex(index);
    m_yAxis->setEditText(m_yAxis->itemText(index));
}

// --- clipboard and removal ---------------------------------------------------------

void ZorContentPlot::copyToClipboardClicked()
{
    if (m_plot)
        m_plot->copyToClipboard();
}

void ZorContentPlot::btnRemovePlotPanelClicked()
{
    // Nothing happens unless the user confirms.
    if (!ZorQuestionBox::confirm(this, tr("Remove Plot From Project"),
                                 tr("Are you sure you want to remove the plot from this project?")))
        return;
    m_timer->stop();
    // Set before disabling: it keeps updates, scaling notices and later statuses from bringing the
    // plot back while the application removes the module named by this panel's index key.
    m_removing = true;
    enableControls(false);
    sendGuiMsg(ZorMessage(KM_APPLICATION_CONTROL, KS_REQUEST,
                          QStringLiteral("removemodule,,,%1").arg(ZorBabelFish::fromModelIndexToKey(boundIndex()))));
}
