// The value that travels between modules, panels, the project and the main
// window: a type (KM_*), a state in a request/answer exchange (KS_*), a
// serial number by which an answer is matched to its request, a payload and
// two optional labels (recipient and origin).
//
// Every new message draws the next number from one process-wide counter (the
// first message of a run is 1); copies and assignment keep the number, and
// two messages compare equal when their numbers do. An answer is the request
// itself sent back with a new state and usually new data.
//
// The number travels in text form 3, so a remote peer can write any number,
// also one the program gave its own request. Every message made here also
// carries a mark of its own that no text carries (a new one for a message
// read from a text as well): isSameMessage compares number and mark, so
// that a module takes as the answer to its request only that request sent
// back, never a peer's message that merely names its number.
//
// Text forms (toString and the text constructors), by format number:
//   0  TYPE:STATE[:data]                       (any other number as well)
//   1  recipient:TYPE:STATE[:data]
//   2  origin:recipient:TYPE:STATE[:data]
//   3  id:origin:recipient:TYPE:STATE[:data]   carries a message whole
//   4  origin-or-recipient:TYPE:STATE[:data]   display form, read as origin
// A KM_CAN_FRAME message writes its 16-byte frame record as CAN frame text.
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

// Message types.
enum ZorMessageType {
    KM_UNDEFINED = 0,
    KM_WHOAMI = 1,
    KM_GETPROPERTY = 2,
    KM_SETPROPERTY = 3,
    KM_GETALLPROPERTIES = 4,
    KM_STATUS = 5,
    KM_INFOTEXT = 6,
    KM_LOGTEXT = 7,
    KM_INTERVIEW = 8,
    KM_CANCEL_INTERVIEWS = 9,
    KM_SNIFFER_SET = 10,
    KM_SNIFFER_MSG = 11,
    KM_AUTOMATION_SNIFFER_MSG = 12,
    KM_PROGRESS = 13,
    KM_PREPARE_TO_SAVE = 14,
    KM_DROP_DATA = 15,
    KM_START = 16,
    KM_STOP = 17,
    KM_APPLICATION_CONTROL = 18,
    KM_COMM_OPEN = 19,
    KM_COMM_CLOSE = 20,
    KM_COMM_STATUS = 21,
    KM_COMM_SET_BAUD = 22,
    KM_COMM_DATA = 23,
    KM_CAN_FRAME = 24,
    KM_PLAYERCMD_PLAY = 25,
    KM_PLAYERCMD_STOP = 26,
    KM_PLAYERCMD_PAUSE = 27,
    KM_PLAYERCMD_SKIP = 28,
    KM_PLAYERCMD_BACK = 29,
    KM_PLAYER_STATUS = 30,
    KM_DRIVE_START = 31,
    KM_DRIVE_STOP = 32,
    KM_DRIVE_STATUS = 33,
    KM_SET_PROFILE_MODE = 34,
    KM_GET_ACTUAL_VELOCITY = 35,
    KM_GET_ACTUAL_POSITION = 36,
    KM_DRIVE_NEW_ID = 37,
    KM_DRIVE_NEW_COMM_PARAMETERS = 38,
    KM_DRIVE_RESET = 39,
    KM_DRIVE_GO_TO_TARGET = 40,
    KM_DRIVE_GO_TO_EXTENDED = 41,
    KM_DRIVE_START_HOMING = 42,
    KM_DRIVE_DOWNLOAD_START = 43,
    KM_OBJLIST_WRITE = 44,
    KM_OBJLIST_READ = 45,
    KM_DIALOG = 46,
    KM_ASSIGN_SLAVES = 47,
    KM_NEW_POSITION_RUN = 48,
    KM_CANOPEN_BOOTUP = 49,
    KM_CANOPEN_EMERGENCY = 50,
    KM_DAQ_DATA = 51,
    KM_DAQ_CONFIG = 52,
    KM_DAQ_SHARED_IDS_LIST = 53,
    KM_DAQ_CONTROL = 54,
    KM_SCRIPT_CONTROL = 55,
    KM_SCRIPT_MSG = 56,
    KM_MASTER_OUT = 57
};

// Message states.
enum ZorMessageState {
    KS_INFO = 0,    // notice; no answer expected
    KS_REQUEST = 1, // an answer is expected
    KS_WAITING = 2, // accepted, result pending
    KS_ANSWER = 3,  // answered with success
    KS_REJECT = 4,  // refused
    KS_FAIL = 5,    // failed; the data holds the error text
    KS_TIMEOUT = 6, // no result in time
    KS_CANCEL = 7   // cancelled
};

// Queued connections copy a message in the sending thread and read that copy
// in the receiving one; Qt's own hand-over between the two is invisible to
// ThreadSanitizer unless Qt itself is built with it. In such builds every
// copy publishes itself and every copy made from a message first takes over
// what was published for it, which states that hand-over. A copy that is
// destroyed in another thread than the one that made it (a queued call whose
// receiver went away before it ran) takes over what it published as well.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define ZOR_MESSAGE_PUBLISH(p) __tsan_release(const_cast<void *>(static_cast<const void *>(p)))
#define ZOR_MESSAGE_TAKE_OVER(p) __tsan_acquire(const_cast<void *>(static_cast<const void *>(p)))
#else
#define ZOR_MESSAGE_PUBLISH(p) ((void)0)
#define ZOR_MESSAGE_TAKE_OVER(p) ((void)0)
#endif

class ZorMessage
{
public:
    // A new message with a new id, no recipient and no origin.
    ZorMessage(int msgType, int msgState, const QVariant &data = QVariant());
    // A blank message (KM_UNDEFINED, KS_INFO, no payload); it too draws a new id.
    ZorMessage() : ZorMessage(KM_UNDEFINED, KS_INFO) {}
    // A new message read from a text form (see above). Format 3 takes the id
    // written in the text (0 when it is no number). Reading never fails:
    // unknown names give code 0, a bad frame text an empty byte array.
    explicit ZorMessage(const QString &text, int format = 0);

    ZorMessage(const ZorMessage &other);
    ZorMessage &operator=(const ZorMessage &other);
    ZorMessage(ZorMessage &&other) noexcept = default;
    ZorMessage &operator=(ZorMessage &&other) noexcept = default;
    ~ZorMessage() { ZOR_MESSAGE_TAKE_OVER(this); }

    int msgType() const { return m_type; }
    int msgState() const { return m_state; }
    int msgId() const { return m_id; }
    QVariant data() const { return m_data; }

    bool isRequest() const { return m_state == KS_REQUEST; }
    bool isAnswer() const { return m_state == KS_ANSWER; }

    // Labels: "" when unset; setting an empty text leaves the label unset.
    QString recipient() const { return m_recipient; }
    QString origin() const { return m_origin; }
    bool hasRecipient() const { return !m_recipient.isEmpty(); }
    bool hasOrigin() const { return !m_origin.isEmpty(); }
    void setRecipient(const QString &recipient) { m_recipient = labelText(recipient); }
    void setOrigin(const QString &origin) { m_origin = labelText(origin); }
    void clearRecipient() { m_recipient = QString(); }
    void clearOrigin() { m_origin = QString(); }

    void setMsgState(int msgState) { m_state = msgState; }
    void setData(const QVariant &data) { m_data = data; }
    // Set on what the remote control read from the network, and kept by
    // every copy (never written in a text form, so no peer can set it): a
    // module that would create a property for such a request holds it to
    // the limits of properties created from the network (ZorModule).
    bool fromNetwork() const { return m_fromNetwork; }
    void setFromNetwork(bool fromNetwork) { m_fromNetwork = fromNetwork; }

    // The requester as the program knows it: the key by which a cancel
    // finds the interviews and transfers of the one who sent it. It holds
    // the origin and whether the message speaks for a peer of the network
    // (read from the network by the remote control, or made by a module on
    // behalf of such a message: setRequester). A peer writes any origin,
    // also a module's label, but its key never equals a module's, so its
    // cancel reaches only what peers asked.
    QString requester() const;
    // Sets the origin and the peer mark from a requester key (requester()):
    // a module that sends on behalf of a requester (a gateway's exchanges,
    // its cancel passed on) makes its messages that requester's. The mark
    // is kept by copies and never written in or read from a text.
    void setRequester(const QString &requester);
    static bool isNetworkRequester(const QString &requester);
    // The key of a module of the program that sends under its label.
    static QString moduleRequester(const QString &label);
    // The origin a requester key holds.
    static QString requesterOrigin(const QString &requester);

    // Set by a drive module on the cancel it sends ahead of its stop and on
    // the stop's own interviews (statusword read, stop sequence), kept by
    // copies, never written in or read from a text: the CANopen gateway lets
    // such an interview through the window's stop and gives it its node's
    // SDO channel at once. Neither a peer nor a script can set it. The
    // project sets it on the KM_DRIVE_STOP of its stop of all drives (Esc,
    // F12, Stop Drives, the program's end), which a test cycle so tells
    // from its panel's stop.
    bool isDriveStop() const { return m_driveStop; }
    void setDriveStop(bool driveStop) { m_driveStop = driveStop; }

    // Set by a module that goes (removed, or a via module whose link is
    // removed or made anew) on each request it answers on its way out, kept
    // by copies, never written in or read from a text: the failure is the
    // program's own teardown, not the word of whatever the request was for
    // (a drive's stop that comes back so never reached the drive).
    bool holderWent() const { return m_holderWent; }
    void setHolderWent(bool went) { m_holderWent = went; }

    // Identity: messages are equal when their ids are.
    bool operator==(const ZorMessage &other) const { return m_id == other.m_id; }
    bool operator!=(const ZorMessage &other) const { return m_id != other.m_id; }
    // The program's own identity: true only for copies of one message made
    // here (its answer included), not for a message read from a text that
    // names the same id.
    bool isSameMessage(const ZorMessage &other) const
    {
        return m_id == other.m_id && m_mark == other.m_mark;
    }
    // The mark alone, unique to the message and its copies within the
    // process: a key for a table of requests whose answers are awaited.
    quint64 identity() const { return m_mark; }

    QString toString(int format = 0) const;

    // What the message takes in memory, in bytes: itself (as an element of
    // a list) and each text or byte array it holds, with their allocation
    // headers; a text takes two bytes a character. Data shared with other
    // copies counts in full: it is what this copy can keep alive.
    qint64 memoryBytes() const;

    // KM_* / KS_* name of a code, "" for a code without name.
    static QString msgTypeName(int code);
    static QString msgStateName(int code);
    // Registers the type with Qt's meta-type system as "ZorMessage" so that
    // queued connections carry it between threads. Safe to call any number
    // of times from any thread; returns the meta-type id.
    static int registerMetaType();

private:
    static QString labelText(const QString &text)
    {
        return text.isEmpty() ? QString() : text;
    }
    void readBody(QStringView body);
    static const ZorMessage &takenOver(const ZorMessage &other);

    int m_type;
    int m_state;
    int m_id;
    bool m_fromNetwork = false;
    bool m_driveStop = false;
    bool m_holderWent = false;
    bool m_forNetwork = false;   // see setRequester
    quint64 m_mark;   // see isSameMessage
    QVariant m_data;
    QString m_recipient; // empty when unset
    QString m_origin;    // empty when unset
};


inline const ZorMessage &ZorMessage::takenOver(const ZorMessage &other)
{
    ZOR_MESSAGE_TAKE_OVER(&other);
    return other;
}

inline ZorMessage::ZorMessage(const ZorMessage &other)
    : m_type(takenOver(other).m_type), m_state(other.m_state), m_id(other.m_id),
      m_fromNetwork(other.m_fromNetwork), m_driveStop(other.m_driveStop),
      m_holderWent(other.m_holderWent), m_forNetwork(other.m_forNetwork),
      m_mark(other.m_mark),
      m_data(other.m_data), m_recipient(other.m_recipient),
      m_origin(other.m_origin)
{
    ZOR_MESSAGE_PUBLISH(this);
}

inline ZorMessage &ZorMessage::operator=(const ZorMessage &other)
{
    if (this != &other) {
        ZOR_MESSAGE_TAKE_OVER(&other);
        m_type = other.m_type;
        m_state = other.m_state;
        m_id = other.m_id;
        m_fromNetwork = other.m_fromNetwork;
        m_driveStop = other.m_driveStop;
        m_holderWent = other.m_holderWent;
        m_forNetwork = other.m_forNetwork;
        m_mark = other.m_mark;
        m_data = other.m_data;
        m_recipient = other.m_recipient;
        m_origin = other.m_origin;
        ZOR_MESSAGE_PUBLISH(this);
    }
    return *this;
}

Q_DECLARE_METATYPE(ZorMessage)
