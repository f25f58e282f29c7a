// ZorDaqObject: one entry of a monitoring list, a data object of a node that
// is sampled cyclically for the data log and the plots.
//
// Its one-line text form travels in KM_DAQ_CONFIG messages between the
// data-log side and the CANopen gateway, one line per object:
//
//   data-object id, name, data type, method, interval in ms [, 0|1]
//   001.6064h.00h,Position actual value,integer32,TPDO1.0.4,100
//   001.6064h.00h,Position actual value,integer32,Software,250,1
//
// The method is "Off", "Software", "TPDO", "RPDO" or "Hardware" (read by
// prefix, any case; anything else is "Software"); for the PDO methods it
// carries the PDO number, the byte offset and the byte length of the value
// ("TPDO1.0.4"). The interval is kept within 50..60000 ms. The optional sixth
// field marks a logged channel. Fields are not quoted: a comma in a name or
// type becomes ";" and a line break a blank, so that an entry stays one line
// of five or six fields.
//
// The gateway samples what one frame carries: the integer types up to 32
// bits and real32 (its four bytes, IEEE 754), by Software, TPDO or RPDO.
// An entry it cannot sample says why (samplingRefusal): its type (64-bit
// integers, real64, strings, domains), or the method Hardware, which no
// gateway serves.
//
// It lives in core because the gateway (canbus) samples by it and must not
// depend on the models library; the object-table models use it from here.
// So does the conversion of a monitoring list as the project stores it (a
// "CANopenObjectList" of "CANopenObject" elements) into entries: the data-log
// panel's table sends it, and the data-log module starts with it when no
// list came from its panel.
#pragma once

#include <QDomElement>
#include <QHash>
#include <QString>

class ZorDaqObject
{
public:
    enum MonitorMethod { Off = 0, Software = 1, Tpdo = 2, Rpdo = 3, Hardware = 4 };

    // Set by the gateway while the entry sits in its sampling table: seen for
    // every configured object, active for those that are really sampled.
    bool seen = false;
    bool active = false;

    ZorDaqObject();
    explicit ZorDaqObject(const QString &line);

    QString toString() const;

    void setName(const QString &name);
    // An id that reads as node.index.subindex is kept in the one form
    // "001.60ffh.00h", however it was spelt; another text as it is.
    void setDataObjectId(const QString &id);
    void setDataType(const QString &type);
    void setInterval(int ms);
    void setMonitorMethod(const QString &text);
    void setMonitorMethod(int method) { setMonitorMethod(methodName(method)); }

    QString name() const { return m_name; }
    QString dataObjectId() const { return m_dataObjectId; }
    QString dataType() const { return m_dataType; }
    int intervalMs() const { return m_intervalMs; }
    QString methodText() const { return m_methodText; }
    int method() const { return m_method; }
    int pdoNumber() const { return m_pdoNumber; }
    int pdoByteOffset() const { return m_pdoByteOffset; }
    int pdoByteLength() const { return m_pdoByteLength; }
    bool isUnsigned() const { return m_isUnsigned; }
    // real32: the value is the IEEE 754 number of its four bytes.
    bool isReal() const { return m_isReal; }
    // 4, 2 or 1 for the six integer types and real32, else 0.
    int typeSize() const { return m_typeSize; }
    bool hasTypeSize() const { return m_typeSize > 0; }
    // Why the gateway's sampling cannot take this entry ("integer64 cannot
    // be sampled", "Hardware sampling is not supported"); empty when it
    // can, and for an entry switched Off.
    QString samplingRefusal() const;
    // The same, named by the entry's id: "001.2013h.00h: integer64 cannot
    // be sampled"; empty when it can be sampled.
    QString namedRefusal() const;
    bool idValid() const { return m_idValid; }
    int nodeId() const { return m_nodeId; }
    int index() const { return m_index; }
    quint8 subIndex() const { return m_subIndex; }
    bool hasFlag() const { return m_hasFlag; }
    bool flag() const { return m_flag; }

    static QString methodName(int method);
    static QString defaultMethodName() { return QStringLiteral("Software"); }
    static int methodFromText(const QString &text);
    // Line-feed separated lines, keyed by data-object id (a later line with
    // the same id replaces an earlier one).
    static QHash<QString, ZorDaqObject> listFromText(const QString &text);
    // Every entry's line followed by a line feed.
    static QString listToText(const QHash<QString, ZorDaqObject> &list);

    // A method text of a monitoring list as it reads: a method number (of
    // older lists) names its method, an empty text is Software, any other
    // text stands as it is.
    static QString storedMethodText(const QString &text);
    // An interval text of a monitoring list: 0 or no number 100, else
    // within 50..60000.
    static int normalisedInterval(const QString &text);
    // The entry of a row element of a monitoring list, from its attributes:
    // nodeId, index and subIndex (the id), name, dataType (a type code),
    // monitorMethod (storedMethodText) and
    // monitorInterval (normalisedInterval). An element without attributes
    // gives an entry without id or name.
    static ZorDaqObject fromObjectElement(const QDomElement &object);
    // The text of the first "CANopenObjectList" below root (depth first):
    // the line of each of its rows (the object elements an object table
    // lists at its top level), in document order, each ended by a line
    // feed; empty when there is no such list or it has no rows.
    static QString listTextOf(const QDomNode &root);

private:
    bool m_hasFlag = false;
    bool m_flag = false;
    QString m_name;
    QString m_dataObjectId;
    QString m_dataType;
    int m_intervalMs = 100;
    QString m_methodText = QStringLiteral("Software");
    int m_method = Software;
    int m_pdoNumber = 1;
    int m_pdoByteOffset = 0;
    int m_pdoByteLength = 0;
    bool m_isUnsigned = false;
    bool m_isReal = false;
    int m_typeSize = 0;
    bool m_idValid = false;
    int m_nodeId = 0;
    int m_index = 0;
    quint8 m_subIndex = 0;
};
