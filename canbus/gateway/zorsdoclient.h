// The CANopen gateway's SDO client for single objects: reading and writing
// one object of one node ("SDOReadObject", "SDOWriteObject" lines).
//
// An SDO transfer is a dialogue between the gateway (client) and the node's
// SDO server on two COB-IDs: requests on request base + node (600h + node by
// default), answers on response base + node (580h + node). Integer objects
// travel expedited, the value in the initiate frame itself; visible strings
// travel segmented, seven bytes a segment with an alternating toggle bit. The
// node may abort any transfer with a four-byte abort code, which is reported
// as "error code %1h".
//
// ZorSdoClient serves one line at a time. startRead / startWrite give the
// first exchange (one "CAN" line, see zorcanexchange.h); every answer of the
// CAN interface to that exchange goes to handleAnswer, which either sends the
// next exchange (the next segment) or answers the served line.
//
// Each exchange expects the answers that belong to the transfer
// (Expectation): an initiate answer by its command specifier and the
// object's index and subindex (or the node's abort of that object), a
// segment answer by its command specifier. The node serves one client on
// its channel and answers each request with one frame, so the first frame
// on the channel after a request is its answer: one the exchange does not
// take (an unknown or unexpected command specifier, an answer naming
// another object) ends the transfer with the client's abort (strayAnswer),
// unless the gateway knows it for the repeat of the answer before or the
// late answer to an earlier request of its own. The node's abort is also
// seen in the received frames (abortReceived): one on the transfer's
// channel while it runs ends it, whatever object it names (the node serves
// one transfer at a time there; one that still believed an earlier
// transfer open names that one).
//
// An upload is read in every form CiA 301 allows, for every type:
// expedited with or without the size, segmented with or without it, then
// segment requests until the segment marked last (also after a size of 0;
// a last segment without a size of its own ends at the size indicated).
// The bytes must fit: an integer takes exactly its size, segmented bytes
// the size the node indicated. Else the transfer ends with the client's
// abort, which goes to the node whether or not it has left the transfer,
// and the served line is answered at once with the code and the reason:
// 06070010h where the node's size is not the type's, 06070012h / 06070013h
// where its bytes run beyond / stop short of what was indicated or the
// type takes, 05040001h for a command specifier the client cannot take,
// 06040043h for an answer naming another object.
// An exchange that ends without answer ends the transfer (the node is told
// so when it is inside a segmented transfer); the served line then ends by
// its own time-out. Results are
// texts: the address "node,indexh,subh" (node decimal, index and subindex in
// lower-case hexadecimal without leading zeros) followed by "ok", by the type
// and the value read, or by "error code %1h" (followed by the reason in
// brackets where the client ended the transfer). A text read that could be
// taken for such an error comes as a quoted field (valueField), so that an
// answer's form, never its text, tells the two apart. A text read comes back
// byte for byte (zero bytes that end it are its terminator); one that an
// answer line cannot carry whole (a line break, a control character other
// than the tab) fails with the reason, under the same rule as the texts
// written (ZorVisibleString::problem). An octet string or a domain read
// comes back as its bytes in lower-case hexadecimal, two digits a byte
// ("0102fe"); these two types are read only. A line of a type the client
// does not carry is answered at once with the reason.
//
// Values to write are read with the number readers (decimal, "…h", "0x…",
// "0b…") and must fit the data type; their bytes go into the frame directly.
// A value that does not read or fit is refused; nothing is ever written by
// accident and no value text is evaluated.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct ZorSdoAddress
{
    quint8 node = 0;
    quint16 index = 0;
    quint8 subIndex = 0;
    QString dataType;   // lower case
    QString value;      // the fifth and later fields, as given (a quoted field unquoted)
};

class ZorSdoClient
{
public:
    // Abort codes the client itself sends (CiA 301).
    enum AbortCode : quint32 {
        ToggleNotAlternated = 0x05030000,
        ProtocolTimedOut = 0x05040000,
        // A command specifier the client cannot take there.
        UnknownCommand = 0x05040001,
        OutOfMemory = 0x05040005,
        // An answer naming another object than the request.
        ObjectMismatch = 0x06040043,
        // The node's size of the value is not the type's.
        TypeMismatch = 0x06070010,
        // An upload's bytes run beyond, or stop short of, the size the
        // node indicated (or the type takes).
        DataTooLong = 0x06070012,
        DataTooShort = 0x06070013,
        GeneralError = 0x08000000,
        // "Data cannot be transferred or stored to the application because
        // of local control": a drive stop took the node's channel.
        LocalControl = 0x08000021,
    };

    // What an exchange takes as the node's answer: eight bytes whose
    // command byte has a high nibble of `commands` (bit n for nibble n) and
    // any low nibble (or 0), naming the transfer's object or any. The
    // exchange's expected frame is written from it, so the CAN interface
    // and the gateway take the same frames.
    struct Expectation
    {
        quint16 commands = 0;   // 0: nothing awaited
        bool anyLow = true;
        bool namesObject = false;
        quint16 index = 0;
        quint8 subIndex = 0;

        bool takes(const QByteArray &data) const;
        // "581h,8,[458]? 00 10 00 ?? ?? ?? ??"
        QString pattern(quint32 cobId) const;
        // In one word, for a watch that another thread reads (0: none).
        quint64 packed() const;
        static Expectation unpacked(quint64 word);
    };
    // The answer to an upload request of the object: an upload initiate
    // answer (40h..5Fh) or the abort, naming the object.
    static Expectation uploadAnswer(quint16 index, quint8 subIndex);

    // What to do after an exchange answer.
    struct Step
    {
        // Exchange text to send next (empty: none).
        QString exchange;
        // Answers to offer to the served line, in turn: the first that fits
        // its expected answer completes it.
        QStringList answers;
        bool failed = false;
        bool finished = false;   // the served line is answered
    };

    void setBases(quint16 requestBase, quint16 responseBase);
    quint16 requestBase() const { return m_requestBase; }
    quint16 responseBase() const { return m_responseBase; }

    // Splits "node,index,subindex,type[,value...]": node 1..127, index and
    // subindex read by the number readers, the type folded to lower case,
    // the value taken as written (a quoted field, "\"a:b, c\"", without its
    // quotes). False when an address field is wrong.
    static bool parseAddress(const QString &request, ZorSdoAddress &address);
    // "47,60ffh,0h" and, with a fourth field, "47,60ffh,0h,ok".
    static QString addressText(int node, int index, int subIndex);
    static QString addressText(int node, int index, int subIndex, const QString &fourth);
    // Size in bytes of an integer type (4, 2, 1), 0 for the types of any
    // size ("visible_string", "octet_string", "domain"), -1 for a type the
    // client does not know.
    static int typeSize(const QString &type);
    // The types a read, and a write, carries.
    static bool readsType(const QString &type);
    static bool writesType(const QString &type);
    static bool isSignedType(const QString &type);
    // The little-endian bytes of a value of an integer type; false when the
    // text is no number or the number does not fit the type. Decimal values
    // must lie in the type's range; hexadecimal and binary values are bit
    // patterns of the type's width ("ffh" is -1 as "integer8").
    static bool encodeValue(const QString &type, const QString &text, QByteArray &bytes);
    // "abort code" as the result text: "error code 06020000h", and with a
    // reason "error code 06070010h (the node answered 4 bytes for
    // unsigned16)".
    static QString errorText(quint32 abortCode, const QString &reason = QString());
    // The answer text for a line of a type the client does not carry
    // ("error - data type real32 is not supported by this transfer"): such a
    // line is answered at once, nothing goes to the node.
    static QString unsupportedTypeText(const QString &type);
    // The answer text for a piece of a quoted value that a line break cut:
    // "error - not one object line: a line break cuts its quoted value".
    static QString cutValueText();
    // A visible string read, as the value field of the answer. Answers tell
    // an error from a value by their form: an error is an unquoted field that
    // begins with "error" ("error code 06020000h"), so a text that begins
    // with "error", or with a quote, travels as a quoted field. Every other
    // text stands as it is.
    static QString valueField(const QString &text);
    // The other way: false when the field is an error answer; else true and
    // the value (a quoted field without its quotes).
    static bool readValueField(const QString &field, QString &value);
    // The exchange that aborts a transfer of this object on the node (one
    // frame, no answer awaited).
    static QString abortLine(quint16 requestBase, int node, quint16 index, quint8 subIndex, quint32 code);
    // The answer of a served line whose transfer a drive stop broke into.
    QString interruptedText() const;

    // The expected answer of a served read line: the address and type with
    // "*" when the line has none; an expected value given in any notation is
    // rewritten in decimal, the way answers carry it.
    static QString readPattern(const ZorSdoAddress &address, const QString &given);
    // The expected answer of a served write line that has none: "node,indexh,subh,*".
    static QString writePattern(const ZorSdoAddress &address);

    // Starts serving a read; false (line refused) for an unknown type.
    bool startRead(const ZorSdoAddress &address, int timeoutMs, QString &exchange);
    // Starts serving a write. False with an error text: the line is answered
    // failed with it (a type the client does not carry, a value that does not
    // read or fit, a text that would not read back as written:
    // ZorVisibleString::problem). With noResponse the exchange
    // awaits no answer from the node.
    bool startWrite(const ZorSdoAddress &address, int timeoutMs, bool noResponse, QString &exchange,
                    QString &error);

    // One answer of the CAN interface to the running exchange: its text (the
    // completed lines) and whether it ended KS_ANSWER.
    Step handleAnswer(const QString &answerText, bool exchangeOk);
    // A frame received while the transfer runs (the caller knows it came
    // after the transfer's first request). True when it is the node's abort
    // on the transfer's channel, whatever object it names: the transfer is
    // over and step answers the served line.
    bool abortReceived(quint32 cobId, const QByteArray &data, Step &step);
    // Whether the exchange given out last takes this frame of the node's
    // channel as its answer.
    bool exchangeTakes(const QByteArray &data) const { return m_service != None && m_expect.takes(data); }
    const Expectation &expectation() const { return m_expect; }
    // The request (eight data bytes) of the exchange given out last.
    const QByteArray &request() const { return m_request; }
    // The node answered the request under way with a frame of eight bytes
    // that its exchange does not take and that is no abort: the transfer
    // ends with the client's abort (05040001h, 06040043h for an initiate
    // answer naming another object) and the served line is answered with
    // the code and the reason.
    Step strayAnswer(const QByteArray &data);
    // A frame that names an object (an initiate answer of either direction,
    // an abort) other than the transfer's. On a bus that other masters
    // share it is the node's answer to someone else's request, never one to
    // ours.
    bool namesOtherObject(const QByteArray &data) const;
    // The transfer is over for this client without an abort of its own (a
    // seizer aborted it, or nothing of it was sent yet).
    void abandon() { m_service = None; }
    // The transfer is given up (its line has ended, or its exchange brought
    // nothing it can use). A node inside a segmented transfer takes nothing
    // but the next segment: the exchange that aborts it with the code, which
    // must go out before anything else to the node; empty when the node is
    // not inside one.
    QString leave(quint32 code);

    // A transfer runs: its exchanges are under way.
    bool isBusy() const { return m_service != None; }
    // It is past its initiate: segments are under way.
    bool inSegments() const { return m_service != None && m_inSegments; }
    // The request of the exchange given out last may be the transfer's
    // last: the node ends the transfer with its answer to it (the expedited
    // request, the last download segment, the upload request whose answer
    // brings the last data of a size the node indicated). Where the answer
    // decides (a string's upload initiate, segments of an unknown size),
    // more may follow: false.
    bool requestMayEnd() const { return m_service != None && m_requestMayEnd; }
    bool isReading() const { return m_service == Read; }
    bool isWriting() const { return m_service == Write; }
    const ZorSdoAddress &address() const { return m_address; }

    // Upload commands an answer of this type must carry (0x43/0x4B/0x4F for
    // the integer types, 0x41 for the types of any size; 0 for other types).
    static quint8 uploadCommand(const QString &type);
    // The reason for an answer of `size` bytes to a read of `type` when it
    // does not fit, with the code: "the node answered 4 bytes for
    // unsigned16", TypeMismatch; empty when it fits (an integer takes
    // exactly its size, the other types any).
    static QString sizeMismatch(const QString &type, int size);

private:
    enum Service { None, Read, Write };

    QString requestFrame(const QByteArray &data) const;
    QString abortExchange(quint32 code) const;
    // Ends the transfer failed with the code (and the reason); with
    // sendAbort the client's abort goes to the node.
    Step failWith(quint32 code, bool sendAbort, const QString &reason = QString());
    Step readAnswer(quint8 command, const QByteArray &data);
    Step uploadInitiated(quint8 command, const QByteArray &data);
    Step uploadSegment(quint8 command, const QByteArray &data);
    Step writeAnswer(quint8 command, const QByteArray &data, int node, bool exchangeOk);
    Step nextUploadSegment();
    Step nextDownloadSegment();
    // The bytes of an upload as the served type's answer.
    Step finishUpload(const QByteArray &bytes);
    Step finishString(QByteArray bytes);
    // The exchange's line with the request, its expected frame written
    // from the expectation, which stands for the exchange from now on.
    QString exchangeLine(const QByteArray &request, const Expectation &expectation);

    quint16 m_requestBase = 0x600;
    quint16 m_responseBase = 0x580;
    Service m_service = None;
    ZorSdoAddress m_address;
    int m_timeoutMs = 1000;
    Expectation m_expect;
    QByteArray m_request;         // the data of the exchange's request
    // Segmented transfers.
    bool m_inSegments = false;  // the initiate request was answered
    QByteArray m_buffer;        // upload: received so far; download: all to send
    qint64 m_size = -1;         // upload: size the node indicated, -1 unknown
    int m_sent = 0;             // download: bytes sent
    int m_toggle = 0;
    bool m_requestMayEnd = false;
};
