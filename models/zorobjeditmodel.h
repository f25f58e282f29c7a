// The object table that people edit and that talks to a node.
//
// ZorObjEditModel extends the object table (ZorDeviceDescModel) with four
// columns (Status, UI Format, Edit Comment, Scaling), with value editing in
// several number notations and through a value scaling, with status icons,
// colours and tooltips, and with the object-list text that travels in
// KM_OBJLIST_READ and KM_OBJLIST_WRITE requests: objectListRequest builds it
// from rows, applyObjectListAnswer puts an answer's values back.
//
// The traffic side (zorobjeditmodelupdate.cpp) decides when rows are read
// and written: cyclic reads at the intervals of the "updates" entry of each
// row's UI format, writes of edited values, reads gathered for 20 ms and
// writes for 400 ms into one request each, at most one request on its way
// (writes go first), and a time-out after which a lost answer counts as
// failed. Requests leave through objectUpdateOut; the owner hands every
// message of its node module back to objectUpdateIn, which picks the answer
// by its message id.
//
// Row status: "zorStatus" holds a code (0 none, 1 ok, 2 busy or modified,
// 3 error), "zorStatusTxt" its text, time-stamped "hh:mm:ss read ok". Both
// live in the shared document; copies taken out of the table lose them.
//
// Besides, the model remembers how each object's last exchange went
// (answered, timed out, failed: answerState) and which nodes stopped
// answering. A node is silent when its objects' exchanges of one answer all
// got no answer at all (the node module's time-out, or none to the whole
// request in time); any answer of the node ends that, a refusal (its abort
// code) as much as a value. Every row of a silent node counts as timed out
// since the node's last answer, also a row that is not read again. A value
// counts as current only while the cyclic update runs and the row was
// answered since it started: before the start, after the stop, and until
// its first answer after a new start, a row is "not read" (with the time
// its value was last confirmed). A node whose rows are all read once is
// still asked now and then (one of its objects, every ProbeMs), so that its
// silence is noticed too. So a value its node may no longer hold is never
// taken for current.
//
// A panel's model lives in the GUI thread; a node module may build one in
// its own thread for one object-table request and use the object-list
// operations there (no timers are started unless the update is started).
//
// What the user entered into a row's value (a cell editor, the value
// editor beside a table, an operator screen) is the user's until the node
// answers a request asked for after it: the model keeps one record per
// row of the entry and its place in the program's own order of entries
// and requests (a sequence stamp each). An answer to a request stamped
// before the entry leaves the value as entered and says on the row what
// arrived ("-999 arrived; your 777 is kept, not written"); one stamped
// after it is the node's value (a read's answer that so replaces a value
// never written says so: "read ok; your 777 was not written"). Callers
// that build a request keep its stamp (RequestReport) and hand it back
// with the answer. Until the user's value is written or replaced, the
// row's marks of it ("modified", "kept, not written") stay on its Status
// cell: a request under way or failed (a read that timed out) is said
// beside them, never over them.
//
// The status a row was stored with (a project saved in an earlier run) is
// no exchange of this run: until its object is read or written again, a
// row whose stored status came from the node shows "not read since" the
// date and time of the node's last answer for it ("zorAnswerTime", kept
// with the status), greyed.
#pragma once

#include "valuescaling.h"
#include "zordevicedescmodel.h"
#include "zormessage.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVector>
#include <memory>


class ZorObjEditModel : public ZorDeviceDescModel
{
    Q_OBJECT
public:
    enum EditColumn {
        StatusColumn = 10,
        UiFormatColumn = 11,
        CommentColumn = 12,
        ScalingColumn = 13,
        EditColumnCount = 14
    };
    enum EditRole {
        // Value and Default cells: the unscaled text as stored. Writing it
        // stores a value that arrived from a node (keeping the notation of
        // the stored text) or from the default.
        RawValueRole = 33,
        // The row's status code (int); writing stores it.
        StatusCodeRole = 34,
        // The row's answer state (AnswerState, int); a change of it alone is
        // told with this role (and the foreground and tooltip, which follow
        // it) on the Status cell.
        AnswerRole = 35,
        // Any cell, written only: a note on what happened to the row while
        // the cell was edited (ZorEditSession::NoteRole), added to the
        // Status text ("modified; -996 arrived while edited").
        EditNoteRole = 36
    };
    enum StatusCode { StatusNone = 0, StatusOk = 1, StatusBusy = 2, StatusError = 3 };
    // How the node last answered for a row's object.
    enum AnswerState {
        NotAnswered = 0, // no exchange of it came back yet since the update started
        Answered,        // its value was read or written since the update started
        TimedOut,        // no answer came (or none from its node since)
        Failed,          // the node refused it (its abort code), or it failed otherwise
        NotRead,         // the update does not run (not started, stopped), or has not read
                         // it since it started again: the value is the one stored or last read
        NotAsked         // its last read never reached the node: the node's channel was busy
                         // with others' transfers longer than the read could wait; the value
                         // is the one last read, and nothing is known of the node by it
    };

    ZorObjEditModel(QDomDocument doc, bool nodeIdLocked, QObject *parent = nullptr);
    ~ZorObjEditModel() override;

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    void prepareExportElement(QDomElement &element) const override;

    // true: the column is never editable; false: its own rule again.
    void setColumnReadOnly(int column, bool readOnly);
    // The scaling of the row's Scaling text, cached per text; null for an
    // empty text. Owned by the model.
    const ValueScaling *scalingFor(const QModelIndex &index) const;
    // A formula's results are worked out within a small budget of the
    // thread's pass of its event loop (ValueScaling::scaleInPass), or else
    // off this thread: a cell shows its raw value meanwhile, and the views
    // are told of the cells whose results came in at most every
    // ScaledAnnounceMs, one range of rows per column.
    static const int ScaledAnnounceMs = 100;
    // A view that sizes its columns to their contents measures rows again
    // for every dataChanged; one that measures this many rows (as the node
    // panel's does) keeps each such measure short however long the table.
    static const int ContentsSizingRows = 100;
    // True while the Value or Default cell shows its raw value because its
    // formula's result is not known yet.
    bool isScalingPending(const QModelIndex &index) const;
    // True while cells wait for their formula's result or check.
    bool hasPendingScaling() const;
    // What a Value or Default cell shows of its row's scaling, the same in
    // the table (the scaled or not-scaled mark), its tooltips and the
    // operator screens. note: for a raw value shown, why ("Not scaled: the
    // formula gives NaN", "Scaling refused: ...", "Scaled value not known
    // yet").
    enum ScalingShown {
        NoScaling,       // the row has none (or the cell no value)
        ShownScaled,     // the scaling's result
        ShownPending,    // the raw value, while the result is not known
        ShownNotScaled   // the raw value: no number for it, or refused
    };
    ScalingShown scalingShown(const QModelIndex &cell, QString *note = nullptr) const;
    // Why a value typed into a Value cell is refused, empty when it is
    // taken; raw: the text stored then. A value scaled by a formula is not
    // edited; with a factor the text must be a finite number whose raw
    // value, rounded, lies in the range of the object's type (nothing is
    // ever stored as another number). setData shows a refusal in the row's
    // Status cell (red, time-stamped, with the reason) until its status
    // changes; it is no part of the document, so a refused edit is no
    // change of the project.
    QString editRefusal(const QModelIndex &valueCell, const QString &typed, QString *raw = nullptr) const;
    // The tooltip of a Value or Default cell as far as its value goes:
    // "Scaled = 12.5, Unscaled = 125, Type = unsigned16", or "Value = 125,
    // Type = unsigned32" with why a scaling did not scale it ("Not scaled:
    // the formula gives the text 'err'", "Scaling refused: ...", "Scaled
    // value not known yet"). The Value cell's own tooltip adds how it is
    // edited.
    QString valueToolTip(const QModelIndex &index) const;
    // The row's answer state: NotRead while the update does not run or
    // until the row's first answer since it started, TimedOut for every row
    // of a node that stopped answering, else how the row's own last
    // exchange went. lastAnswer: when its node last confirmed the row's
    // value (for a silent node, its last answer of any object); invalid
    // when it never did.
    AnswerState answerState(const QModelIndex &index, QDateTime *lastAnswer = nullptr) const;
    // True while the update runs and the node has stopped answering;
    // lastAnswer: its last answer of any object (invalid when none came).
    bool isNodeSilent(quint32 node, QDateTime *lastAnswer = nullptr) const;
    // What the node answered for a row whose last exchange failed ("error
    // (06020000h)": its abort code, with the texts that explain it), or
    // why it failed otherwise; empty for a row that did not fail.
    QString failureText(const QModelIndex &index) const;
    // The tail by which a result line names the node's abort code,
    // "(06020000h)" as the node module writes it, and the code read back from an error text
    // (from that tail, or from the gateway's "error code 06020000h"); false
    // when the text names none.
    static QString abortCodeText(quint32 code);
    static bool abortCodeOf(const QString &error, quint32 *code = nullptr);
    // The error fields of answer lines that say no answer came: the node
    // module writes them for an exchange that timed out or was cancelled
    // before its answer, and the model for an answer that never came.
    static QString timeoutError(bool write);
    static QString cancelledError();
    // The row status of a line whose node was not asked (its channel busy):
    // "not asked: node 1's channel is busy: ...".
    static QString notAskedText(const QString &error);

    // The object-list text of the rows (every top-level row for an empty
    // list) for KM_OBJLIST_READ or KM_OBJLIST_WRITE, one line per object:
    //   001.1000h.00h,unsigned32, # Device Type          (read)
    //   005.60ffh.00h,integer32,-200 # Target Velocity   (write)
    // preceded by "SilentReadWrite" when silent. Sets each row's status:
    // "read started"/"write started", "read not allowed" (write-only),
    // "is read-only", "empty / unused" (write without a value), or, for a
    // write value that does not fit its type, "not a number" or "value out
    // of range" (status 3, no line: nothing is truncated or sent as 0).
    // refused: for each row left out for its value, its data-object id, ": "
    // and the words of its status.
    // report: the request's stamp, how many objects it carries, and the
    // rows left out, failed (refused before the bus, status 3: "not a
    // number", "value out of range", "read not allowed" ...) or skipped
    // ("is read-only", "empty / unused").
    struct RequestReport
    {
        quint64 stamp = 0;
        int lines = 0;
        QStringList failed;  // "id: words"
        QStringList skipped; // "id: words"
    };
    QString objectListRequest(const QModelIndexList &rows, int msgType, bool silent,
                              QStringList *refused = nullptr, RequestReport *report = nullptr);
    // The stamp of an answer whose request's stamp is not known: it counts
    // as asked for after every entry.
    static const quint64 LatestRequest = ~quint64(0);
    // Puts the values and results of an answer into the rows: lines of
    // data-object id, type, value, error (or node, index, subindex, type,
    // value, error, matched through the locked node id); values and errors
    // that hold "," or "#" come as quoted fields. A line with an error text,
    // or any line when failed, turns its row red; others store the value
    // and turn green.
    // requestStamp: the stamp of the request answered (RequestReport);
    // an entry made after it is kept.
    void applyObjectListAnswer(const QString &text, int msgType, bool failed,
                               quint64 requestStamp = LatestRequest);
    // Applies the answer to a request built by objectListRequest (its text
    // as sent) line by line, also when it came back KS_FAIL or KS_TIMEOUT
    // with result lines (the node module's answer when some objects
    // failed): each row shows its own value or error. An answer without
    // result lines (cancelled, rejected, or the request sent back
    // unchanged) fails every object of the request, and so does the answer
    // for each object it leaves out. Objects are matched as numbers, so a
    // node-0 row is answered by the node that served it. Gives each object
    // of the request (by the row's own data-object id, in request order)
    // with whether it failed.
    QVector<QPair<QString, bool>> applyRequestAnswer(const QString &requestText, const ZorMessage &answer,
                                                     quint64 requestStamp = LatestRequest);
    // The user's entry of a row's value that no answer has confirmed or
    // replaced yet: the text entered (as typed, before any scaling back)
    // and its stamp; false when there is none.
    bool entryOf(const QModelIndex &index, QString *typed = nullptr, quint64 *stamp = nullptr) const;
    // What the Status cell shows of a row whose status was stored in an
    // earlier run and came from the node: "not read since <date time>";
    // empty for a row whose status is of this run, or of no exchange.
    QString storedStatusNote(const QModelIndex &index) const;
    // Writable rows take their default value (status 0 "default").
    void setToDefault(const QModelIndexList &rows);
    // Why rows stay out of a concise DCF.
    struct BinaryListReport
    {
        int written = 0;
        int notWritable = 0; // "ro" or "const": a master must not write them
        int noValue = 0;
        int badValue = 0;    // no number, out of the type's range, a text that is no
                             // Latin-1 or holds a line break or a control character
                             // other than the tab
        int otherType = 0;   // a type the list does not carry
        int leftOut() const { return notWritable + noValue + badValue + otherType; }
    };
    // Concise DCF: record count, then index, subindex, size and value of
    // each row that a master may write (access empty or with "w": rw, wo,
    // rww, rwr) of an integer type or "visible_string" whose value fits its
    // type; little-endian. The count is the number of records written.
    QByteArray toBinaryObjectList(const QModelIndexList &rows, BinaryListReport *report = nullptr) const;
    // ";"-separated text with a header line of attribute names; fields that
    // hold ";", quotes or line breaks are quoted.
    QString toCsvText(const QModelIndexList &rows) const;

    // ---- The update queue -------------------------------------------------
    // Sets up (enable) or tears down the cyclic reading of top-level rows
    // from firstRow on; with enable, their first read is sent (or queued
    // behind the request on its way).
    void setupObjectUpdate(int firstRow, int count, bool enable);
    // Arms an object's timer after an answer: its own interval after a good
    // read (objects read once stay quiet), stagger + 5000 ms after a failed
    // one, stagger + 10000 ms as watchdog.
    void rearmObjectTimer(const QString &id, bool failed, bool watchdog);
    // Queues a write of the row; the writes of 400 ms leave together.
    void queueObjectWrite(const QModelIndex &index);
    // While the update runs: queues a write of every top-level row whose
    // value the user entered and that is not written yet, as an edit made
    // now would be (not of a row read cyclically, whose edits the update
    // does not write). Its first read then leaves the value as it is.
    void queueEntriesNotWritten();

    // A node whose rows are all read once gets one of them read again this
    // often while the update runs, to tell whether it still answers.
    static const int ProbeMs = 2000;
    // The Status text of a row not known current while the update runs
    // (its tooltip and the Value cell's say why), and the colour the node
    // monitor greys such values with.
    static const QColor NotCurrentColour;
    // The object read now and then for its node (see ProbeMs).
    bool isProbe(const QString &id) const { return m_probes.contains(id); }

    bool isUpdateRunning() const { return m_running; }
    int globalUpdateInterval() const { return m_globalInterval; }
    int stagger() const { return m_stagger; }
    // The cyclic interval of an object (0 read once), -1 when it has none.
    int objectInterval(const QString &id) const { return m_intervals.value(id, -1); }
    bool isRequestPending() const { return m_pendingRequest.msgState() == KS_WAITING; }
    // How long an answer is awaited before the request counts as failed;
    // 0 (the default) allows the node module's own time budget for the
    // request's lines and 10 s more.
    void setRequestTimeout(int ms) { m_requestTimeout = ms; }

signals:
    void objectUpdateOut(ZorMessage msg);

public slots:
    void initObjectUpdate();
    void stopObjectUpdate();
    // Sets the update up again from the rows as they are now (every object
    // read again at once); the values read so far stay current. Starts it
    // when it does not run.
    void restartObjectUpdate();
    void setGlobalUpdateInterval(int ms);
    void readObject(QString id);
    void processPendingReadWriteRequest();
    void objectUpdateIn(ZorMessage msg);

private slots:
    void requestTimedOut();

private:
    QString statusWords(int msgType) const;
    void setRowStatus(const QModelIndex &row, int code, const QString &text);
    QString cellDisplay(const QModelIndex &row, int column) const;
    QString cellRaw(const QModelIndex &row, int column) const;
    // The Value or Default text of an element as stored (invalid when blank).
    QVariant untrimmedValue(const QDomElement &e, int column) const;
    bool isWritableAccess(const QModelIndex &row) const;
    bool sendRequest(int msgType, const QModelIndexList &rows);
    void advanceStagger();
    void deleteObjectTimer(const QString &id);
    // Stops and forgets every object timer and the reads and writes queued.
    void clearObjectTimers();
    // Picks the object read now and then of each node that has no object
    // read cyclically.
    void chooseProbes();
    // Whether a read of the row goes to its node (not refused before).
    bool readReachesNode(const QModelIndex &row) const;
    // Tells the views that every row's answer state may have changed, or
    // those of rows first to last.
    void announceAnswerStates();
    void announceAnswerRows(int first, int last);
    static QVector<int> answerRoles();
    // While the update runs, the sentence that says a row's value is not
    // known current ("No answer from the node since 14:02:17."); empty
    // otherwise.
    QString currencyNote(const QModelIndex &index) const;
    int timeoutFor(const ZorMessage &request) const;

    struct LineOutcome
    {
        QPersistentModelIndex row;
        bool failed = false;
        AnswerState answer = NotAnswered; // NotAnswered: says nothing of the row
        bool heard = false;               // the node answered it (a value, ok, its abort code)
        QString error;
    };
    QVector<LineOutcome> applyLines(const QString &text, int msgType, bool failed, quint64 requestStamp);
    // The record of entries: one per row element, from the user's entry
    // until an answer to a later request takes the node's value (or the
    // node's acknowledge of its write).
    // While the user's value is not written, its marks ("modified",
    // "default", "591 arrived; your 777 is kept, not written", with what
    // arrived while it was edited) stay on the row's Status cell: what an
    // exchange of the row says comes beside them (withMarks).
    struct Entry
    {
        QDomElement element;
        QString typed;
        quint64 stamp = 0;
        QString marks;
    };
    int entryIndex(const QDomElement &e) const;
    void noteEntry(const QModelIndex &index, const QString &typed, const QString &marks = QString());
    // A status text of the row, after the marks of the user's value that
    // is not written yet, where the row holds one.
    QString withMarks(const QModelIndex &row, const QString &text) const;
    // The data-object id of a row whose status this model set (in this run).
    void noteStatusOfThisRun(const QModelIndex &row);
    bool isStatusOfThisRun(const QModelIndex &row) const;
    // A value as its row shows it: scaled by a factor where it has one.
    QString shownValue(const QModelIndex &row, const QString &raw) const;
    // Takes the answer states of one answer's lines, and of their nodes.
    void noteAnswers(const QVector<LineOutcome> &outcomes);
    static AnswerState answerOfLine(const QString &error, bool failed);
    static bool heardOfLine(const QString &error, bool failed);

    // What the scaling of a Value or Default cell makes of its raw value,
    // worked out within the budget of this pass of the event loop (a cell
    // still pending is told to the views once its result is known):
    // NotScaled with an empty reason for a cell without scaling or value,
    // with the reason for a value shown raw.
    ValueScaling::Result scaledCell(const QModelIndex &index) const;
    QString refusedText(const ValueScaling *scaling) const;
    bool scalingSettled(const QModelIndex &cell) const;
    void watchScalingCheck(const QModelIndex &scalingCell, const ValueScaling *scaling) const;
    void announceScaledValues();

    // A refused edit shown in its row's Status cell, by the row's first
    // cell.
    QString refusalShown(const QModelIndex &index) const;
    void showRefusal(const QModelIndex &index, const QString &text);
    void clearRefusal(const QModelIndex &index);

    QMap<int, bool> m_readOnlyColumns;
    // The program's order of entries and requests.
    quint64 m_order = 0;
    QVector<Entry> m_entries;
    QSet<QString> m_statusOfThisRun;
    QHash<QPersistentModelIndex, QString> m_refusals;
    mutable QHash<QString, ValueScaling *> m_scalings;
    mutable ValueScaling *m_tooLongScaling = nullptr;
    // Formula results that came in are told to the views in batches, for
    // the cells that showed their raw value (or an unchecked formula)
    // meanwhile.
    QTimer m_scaledTimer;
    mutable QSet<QPersistentModelIndex> m_pendingScaledCells;

    // Answers count for the update's run (m_run) they came in; one run
    // lasts from initObjectUpdate to stopObjectUpdate.
    struct Answer
    {
        AnswerState state = NotAnswered;
        QDateTime lastAnswer;
        int run = 0;
        QString error;
    };
    QHash<QString, Answer> m_answers;      // by the row's data-object id
    struct NodeAnswer
    {
        bool silent = false;
        QDateTime lastAnswer;
        int run = 0;
    };
    QHash<quint32, NodeAnswer> m_nodeAnswers;

    bool m_running = false;
    int m_run = 0;
    QSet<QString> m_probes;
    int m_globalInterval = 0;
    int m_stagger = 0;
    QHash<QString, QPointer<QTimer>> m_objectTimers;
    QHash<QString, int> m_intervals;
    QHash<QString, QPersistentModelIndex> m_pendingReads;
    QHash<QString, QPersistentModelIndex> m_pendingWrites;
    ZorMessage m_pendingRequest;
    quint64 m_pendingStamp = LatestRequest;
    QTimer m_writeTimer;
    QTimer m_readTimer;
    QTimer m_requestTimer;
    int m_requestTimeout = 0;
};
