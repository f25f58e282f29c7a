/*
 * Unit tests, driven by Qt Test, for the program's path helpers, its frame, number and macro
 * conversions, its messages, its modules and project tree, the CANopen gateway and the
 * shared-object registry. Most cases are table-driven: the anonymous namespace holds test vectors
 * and small helpers, and each test slot loops over a table and compares what the converter under
 * test returns. Cases that involve another thread or process never sleep for a fixed time; they
 * poll with a bound of WaitLimitMs. In the module case, a simulated gateway carries the bus, and a
 * FrameWatch reports the frames that the module's thread sends and receives back to the test
 * thread.
 */
#include "quorvaneunittest.h"

#include "quorvaneproject.h"
#include "quorvaneunittestworker.h"
#include "simgateway.h"
#include "zorapplservices.h"
#include "zorasciiadapterprotocol.h"
#include "zorbabelfish.h"
#include "zordommodel.h"
#include "zormodcaninterface.h"
#include "zormodcanopengateway.h"
#include "zormoduletester.h"
#include "zorregistry.h"
#include "zorshareddata.h"
#include "zorxmltext.h"

#include <QDir>
#include <QDeadlineTimer>
#include <QDomDocument>
#include <QTime>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Limit of every wait for something another thread or process does.
const int WaitLimitMs = 20000;

// Runs the function when the scope is left, whichever way.
class AtExit
{
public:
    explicit AtExit(std::function<void()> f) : f(std::move(f)) {}
    // QVERIFY and QCOMPARE leave a failing test function by returning from it, so work placed here
    // still runs when a case fails partway through.
    ~AtExit() { f(); }
    // A copy would run the same function a second time when it is destroyed.
    Q_DISABLE_COPY(AtExit)
private:
    std::function<void()> f;
};

// ---- Conversions --------------------------------------------------------------

struct FrameTextCase
{
    const char *text;
    // These are the flags that fromQbytearrayToVscan is expected to set for the text.
    quint8 flags;
};

// Each text goes from text to record and back, and must return unchanged. The "ext" and "R"
// prefixes and a fourth field (the time stamp) map to the flags listed. For example, "7e5h,2,04
// 00" has no prefix and no time stamp, so it carries VSCAN_FLAGS_STANDARD alone.
const FrameTextCase frameTexts[] = {
    {"7e5h,2,04 00", VSCAN_FLAGS_STANDARD},
    {"ext 21386h,8,f1 f2 f3 f4 f5 f6 f7 ff,9999", VSCAN_FLAGS_EXTENDED | VSCAN_FLAGS_TIMESTAMP},
    {"R 21386h,8,f1 f2 f3 f4 f5 f6 f7 ff,9999", VSCAN_FLAGS_REMOTE | VSCAN_FLAGS_TIMESTAMP},
    {"Rext 21386h,8,f1 f2 f3 f4 f5 f6 f7 ff,9999",
     VSCAN_FLAGS_REMOTE | VSCAN_FLAGS_EXTENDED | VSCAN_FLAGS_TIMESTAMP},
};

// Selects which ZorBabelFish reader readField applies to a record.
enum FieldReader { DataStr, CanId, Timestamp, SdoIndex, SdoSubindex };

struct FieldCase
{
    const char *text;
    FieldReader reader;
    const char *expected;   // decimal for the numeric readers
};

// The SDO readers take the index from data bytes 2 and 3, low byte first, and the subindex from
// byte 4. So "60 51 1f 01" reads as index 1f51h (8017) and subindex 1. A frame text with no fourth
// field reads back with time stamp 0.
const FieldCase frameFields[] = {
    {"581h,8,01 00 02 00 a0 b0 c0 d0,1", DataStr, "01 00 02 00 a0 b0 c0 d0"},
    {"581h,8,01 00 02 00 a0 b0 c0 d0,1", CanId, "1409"},          // 0x581
    {"581h,8,01 00 02 00 a0 b0 c0 d0,1", Timestamp, "1"},
    {"581h,8,01 00 02 00 a0 b0 c0 d0", Timestamp, "0"},
    {"581h,8,60 51 1f 01 00 00 00 00", SdoIndex, "8017"},         // 0x1f51
    {"581h,8,60 51 1f 01 00 00 00 00", SdoSubindex, "1"},
    {"581h,8,60 fd ff fe 00 00 00 00", SdoIndex, "65533"},        // 0xfffd
    {"581h,8,60 fd ff fe 00 00 00 00", SdoSubindex, "254"},       // 0xfe
};

// Every reader's result is turned into text, so a single column of expected strings serves numeric
// and text readers alike.
QString readField(const QByteArray &record, FieldReader reader)
{
    switch (reader) {
    case DataStr: return ZorBabelFish::fromQbytearrayToDataStr(record);
    case CanId: return QString::number(ZorBabelFish::fromQbytearrayToCanId(record));
    case Timestamp: return QString::number(ZorBabelFish::fromQbytearrayToTimestamp(record));
    case SdoIndex: return QString::number(ZorBabelFish::fromQbytearrayToSdoIndex(record));
    case SdoSubindex: return QString::number(ZorBabelFish::fromQbytearrayToSdoSubindex(record));
    }
    // Reached only for a value that lies outside FieldReader.
    return QString();
}

struct MacroCase
{
    const char *text;
    const char *resolved;
};

// Each macro writes its value low byte first, in its own width, and the leading "00" passes
// through untouched. For example, canunsigned16(515) is 0203h and becomes "03 02", and
// caninteger16(-32768) is 8000h and becomes "00 80".
const MacroCase valueMacros[] = {
    {"00 canunsigned8(1) canunsigned16(515) canunsigned32(0x06070809)", "00 01 03 02 09 08 07 06"},
    {"00 canunsigned8(255) canunsigned16(65535) canunsigned32(0xffffffff)", "00 ff ff ff ff ff ff ff"},
    {"00 caninteger8(-1) caninteger16(-1) caninteger32(-1)", "00 ff ff ff ff ff ff ff"},
    {"00 caninteger8(127) caninteger16(32767) caninteger32(0x7fffffff)", "00 7f ff 7f ff ff ff 7f"},
    {"00 caninteger8(-128) caninteger16(-32768) caninteger32(-0x80000000)", "00 80 00 80 00 00 00 80"},
};

enum NumberReader { ToLong, ToULong, ToShort, ToUShort, ToByte, ToUByte };

struct NumberCase
{
    NumberReader reader;
    const char *text;
    qint64 expected;
};

// "0b" marks binary, and "0x" or a trailing "h" marks hexadecimal. The signed readers read the bit
// pattern in their own width: "0b1111111101000100" is ff44h, and as a short that is 65348 - 65536
// = -188.
const NumberCase numberTexts[] = {
    {ToUByte, "0b01000100", 0x44},
    {ToUShort, "0b1111111101000100", 0xff44},
    {ToShort, "0b1111111101000100", -188},
    {ToULong, "0b11111111010001001111111101000100", 0xff44ff44},
    // A trailing "h" makes the text hexadecimal even when it starts with "0b".
    {ToULong, "0bf81234h", 0x0bf81234},
    {ToULong, "fbf81234h", 0xfbf81234},
    {ToUShort, "0bf8h", 0x0bf8},
    {ToUByte, "0bh", 0x0b},
    {ToLong, "0xffffffff", -1},
    {ToShort, "0xffff", -1},
    {ToByte, "0xff", -1},
    {ToLong, "0x80000000", -2147483648LL},
    {ToShort, "0x8000", -32768},
    {ToByte, "0x80", -128},
    {ToLong, "0x7fffffff", 2147483647},
    {ToShort, "0x7fff", 32767},
    {ToByte, "0x7f", 127},
    {ToByte, "0x101", 1},   // cut to its low 8 bits
};

// The unsigned results widen into qint64, so 0xfbf81234 compares with the table without losing its
// top bit. The ok pointer is passed through unchanged, which lets a case call the reader with and
// without a flag.
qint64 readNumber(NumberReader reader, const QString &text, bool *ok)
{
    switch (reader) {
    case ToLong: return ZorBabelFish::stringToLong(text, ok);
    case ToULong: return ZorBabelFish::stringToULong(text, ok);
    case ToShort: return ZorBabelFish::stringToShort(text, ok);
    case ToUShort: return ZorBabelFish::stringToUShort(text, ok);
    case ToByte: return ZorBabelFish::stringToByte(text, ok);
    case ToUByte: return ZorBabelFish::stringToUByte(text, ok);
    }
    return 0;
}

struct NumberTextCase
{
    bool bits;   // else hexadecimal
    qint64 value;
    // Passed unchanged to fromCanValueToBitStr or fromCanValueToHexStr.
    int dataType;
    const char *expected;
};

// The last two rows reach the converter as the same int: int(0xfbf81234) is 4227338804 -
// 4294967296 = -67628492. Both are therefore expected to give "fbf81234".
const NumberTextCase valueTexts[] = {
    {true, 0x44, 2, "01000100"},
    {true, 0xff44, 6, "1111111101000100"},
    {false, -188, 3, "ff44"},
    {true, 0xff44ff44, 7, "11111111010001001111111101000100"},
    {false, 0xfbf81234, 7, "fbf81234"},
    {false, -67628492, 4, "fbf81234"},
};

// ---- Sample project -------------------------------------------------------------

const char SampleProject[] = R"(<QuorvaneProject>
 <module type="project" label="Unit Test">
  <module type="canusb" label="Test CAN/USB" description="description is optional">
   <properties><Port>COM1</Port><Baudrate>50000</Baudrate></properties>
  </module>
  <module type="drive_canopen" label="Drive Test"/>
  <module type="canusb" label="CAN/USB 2"/>
  <module type="drive_ruxa" label="Drive 2"/>
  <module type="automation" label="Automation"/>
  <module type="testcycle" label="Test Cycle"/>
  <module type="automation" label="Automation 2"/>
  <module type="uipanel" label="UI Panel"/>
 </module>
 <templates>
  <module type="drive_canopen" label="CANopen Drive Template">
   <module type="drive_canopen_setup"/>
  </module>
 </templates>
</QuorvaneProject>)";

// These are the rows of the project item's children, in document order. The templates sit outside
// the project module, so SampleRows is 8, and it sizes the arrays indexed by row.
enum SampleRow { CanUsbRow, DriveRow, CanUsb2Row, Drive2Row, AutomationRow, TestCycleRow,
                 Automation2Row, NodeRow, SampleRows };

// Builds a fresh document on each call, so every user gets its own tree. If the text fails to
// parse, the document stays empty; testZorModule checks for that through documentElement().
QDomDocument sampleDocument()
{
    QDomDocument document;
    document.setContent(QString::fromUtf8(SampleProject));
    return document;
}

// The class the program's registry makes for each row of the sample project.
const char *const SampleRowClasses[SampleRows] = {
    "ZorModCanInterface", "ZorModPosDrive",  "ZorModCanInterface", "ZorModPosDrive",
    "ZorModAutomation",   "ZorModTestCycle", "ZorModAutomation",   "ZorModNode"};

using ModulePtr = std::unique_ptr<ZorModule, ZorModuleDeleter>;

// The module the program makes for a row of the sample project, set up on
// it; null when the registry has no class for the row's kind.
ModulePtr moduleForRow(const ZorModuleRegistry &creators, ZorDomModel &model, int row)
{
    // The project module is row 0, column 0 of the model; the sample rows are its children.
    const QModelIndex index = model.index(row, 0, model.index(0, 0));
    ModulePtr module(creators.create(QuorvaneProject::moduleType(index)));
    // A module whose setup fails is destroyed here, so the caller sees null, just as it does for
    // an unknown kind.
    if (module && !module->setupZorModule(index, &model))
        module.reset();
    return module;
}

void bindAsMaster(ZorModuleTester &tester, ZorModule *module)
{
    // The two connections make the tester the module's master: it sends down through slaveIn and
    // hears answers on masterIn.
    QObject::connect(&tester, &ZorModuleTester::masterOut, module, &ZorModule::slaveIn);
    QObject::connect(module, &ZorModule::slaveOut, &tester, &ZorModuleTester::masterIn);
}

// "7e4h,8,16 00 00 00 00 00 00 00" as a line of the adapter protocol, which
// the simulated gateway puts on its bus.
QString adapterLine(const QString &frameText)
{
    QByteArray record;
    VSCAN_MSG frame;
    // Returns an empty string when the frame text does not parse.
    if (!ZorBabelFish::fromCanStrToQbytearray(frameText, record) || !ZorBabelFish::fromQbytearrayToVscan(record, frame))
        return QString();
    // trimmed() strips any whitespace around the command, so inject gets the bare line.
    return QString::fromLatin1(ZorAsciiAdapterProtocol::frameCommand(frame)).trimmed();
}

// The frames a CAN interface reports to its master: those it received and
// those it has put on the bus, as frame text without time stamp.
class FrameWatch : public QObject
{
public:
    // Frames the interface received, as id, size and data.
    QStringList received;
    // Frames the interface put on the bus, in the same form.
    QStringList sent;

    void watch(ZorModule *canInterface)
    {
        // With this as context object, the lambda runs in the test thread even when the module
        // emits from its own thread. The lists are therefore only touched there, and the qWaitFor
        // loops below read them as the event loop delivers.
        connect(canInterface, &ZorModule::slaveOut, this, [this](const ZorMessage &arrived) {
            // A copy takes the message over from the module's thread.
            const ZorMessage message(arrived);
            if (message.msgType() != KM_CAN_FRAME)
                return;
            QString text;
            if (!ZorBabelFish::fromQbytearrayToCanStr(message.data().toByteArray(), text))
                return;
            // Fields 0 to 2 keep the id, size and data and drop the time stamp, so the texts
            // compare with the frames the cases write.
            text = text.section(QLatin1Char(','), 0, 2);
            // Messages in any other state are ignored.
            if (message.msgState() == KS_INFO)
                received << text;
            else if (message.msgState() == KS_ANSWER)
                sent << text;
        });
    }
};

// ---- Gateway ----------------------------------------------------------------------

struct SdoCase
{
    const char *request;
    const char *exchange;   // the CAN exchange, completed by the CAN interface
    const char *stray;      // an answer frame that belongs to no exchange of this gateway
    const char *result;
};

// The frame ids are 600h and 580h plus the node: node 47 is 2fh, which gives 62fh and 5afh. For
// the write, 2000 is 07d0h and goes out as "d0 07". For the read, the answer bytes "92 01 02 00"
// are 00020192h = 131072 + 402 = 131474, which is the value in the result.
const SdoCase sdoCases[] = {
    {"SDOWriteObject:1000:0:47,60ffh,0h,integer32,2000",
     "CAN:1000:0:62fh,8,23 ff 60 00 d0 07 00 00:5afh,8,60 ff 60 00 00 00 00 00",
     "5afh,8,80 ff 60 00 00 00 02 06",
     "SDOWriteObject:1000:0:47,60ffh,0h,integer32,2000:47,60ffh,0h,ok"},
    {"SDOReadObject:1000:0:1,1000h,0h,unsigned32",
     "CAN:1000:0:601h,8,40 00 10 00 00 00 00 00:581h,8,43 00 10 00 92 01 02 00",
     "581h,8,43 00 10 00 ff ff ff ff",
     "SDOReadObject:1000:0:1,1000h,0h,unsigned32:1,1000h,0h,unsigned32,131474"},
};

// ---- Shared objects -----------------------------------------------------------------

// A locked object of the registry, unlocked when the holder goes.
class SharedObjectLock
{
public:
    // The lock is taken on construction. If it fails, object stays null and nothing is unlocked
    // later.
    SharedObjectLock(ZorSharedData &registry, int id)
        : registry(registry), id(id), object(registry.lockObject(id, 0)) {}
    ~SharedObjectLock() { unlock(); }
    Q_DISABLE_COPY(SharedObjectLock)

    QString *data() const { return object; }
    // Safe to call more than once: after the first call object is null, so a later call or the
    // destructor does nothing.
    void unlock()
    {
        if (object)
            registry.unlockObject(id);
        object = nullptr;
    }

private:
    ZorSharedData &registry;
    const int id;
    QString *object;
};

} // namespace

// Runs once, before any test slot, so ZorMessage values can cross the queued connections that the
// cases set up between threads.
QuorvaneUnitTest::QuorvaneUnitTest(QObject *parent)
    : QObject(parent)
{
    ZorMessage::registerMetaType();
}

// ---- Application services ------------------------------------------------------------

void QuorvaneUnitTest::testZorApplServices()
{
    // The case moves the process into other folders; later cases must not
    // write into the root folder, so it moves back at its end.
    const QString startFolder = QDir::currentPath();
    // Captures startFolder by reference; it is declared first, so it outlives the guard.
    AtExit back([&] { QDir::setCurrent(startFolder); });

    // The canonical home: the current folder reads back without links.
    const QFileInfo fi(QDir(QDir::home().canonicalPath()), QStringLiteral("test.zorpro"));
    QVERIFY(!fi.path().isEmpty());
    // The folder of the given project file becomes the working folder, as the relative form
    // "test.zorpro" below shows.
    ZorApplServices::setWorkingDir(fi.filePath());

    QString pa1 = fi.filePath();
    // Ensures the full path has a folder part, so the relative conversion has something to strip.
    QVERIFY(pa1 != QLatin1String("test.zorpro"));
    ZorApplServices::makeRelativeToWorkingDir(pa1);
    QCOMPARE(pa1, QStringLiteral("test.zorpro"));
    QString pa2 = pa1;
    ZorApplServices::makeAbsoluteToWorkingDir(pa2);
    QVERIFY(pa2 != pa1);
    // Relative and back again must give the exact starting path.
    QCOMPARE(pa2, fi.filePath());

    // The root folder's path already ends with its separator.
    ZorApplServices::setWorkingDir(QDir::rootPath());
    QCOMPARE(ZorApplServices::workingDir(), QDir::rootPath());
    pa1 = fi.filePath();
    ZorApplServices::makeRelativeToWorkingDir(pa1);
    // Under the root, the relative form has no leading separator. For example,
    // "/home/u/test.zorpro" becomes "home/u/test.zorpro", and "/" plus that text restores it.
    QCOMPARE(ZorApplServices::workingDir() + pa1, fi.filePath());
    pa2 = pa1;
    ZorApplServices::makeAbsoluteToWorkingDir(pa2);
    QCOMPARE(pa2, pa1);
}

// ---- Conversions ----------------------------------------------------------------------

void QuorvaneUnitTest::testBabelFish()
{
    // Frame texts round trip through the record.
    for (const FrameTextCase &c : frameTexts) {
        const QString text = QLatin1String(c.text);
        QByteArray demoCanByteArr;
        VSCAN_MSG vscanMsg;
        QString resultStr;
        // QVERIFY2 puts the vector's text into the failure message, so a failing row can be
        // identified.
        QVERIFY2(ZorBabelFish::fromCanStrToQbytearray(text, demoCanByteArr), c.text);
        QVERIFY2(ZorBabelFish::fromQbytearrayToVscan(demoCanByteArr, vscanMsg), c.text);
        QVERIFY2(ZorBabelFish::fromQbytearrayToCanStr(demoCanByteArr, resultStr), c.text);
        QCOMPARE(resultStr, text);
        // Checks the flags parsed from the text, independently of the text round trip.
        QCOMPARE(vscanMsg.Flags, c.flags);
    }

    for (const FieldCase &c : frameFields) {
        QByteArray record;
        QVERIFY2(ZorBabelFish::fromCanStrToQbytearray(QLatin1String(c.text), record), c.text);
        QCOMPARE(readField(record, c.reader), QLatin1String(c.expected));
    }

    // Value macros, resolved by one object in turn.
    ZorBabelFish b;
    for (const MacroCase &c : valueMacros) {
        QString strMacros = QLatin1String(c.text);
        QVERIFY2(b.resolveCanMacros(strMacros), c.text);
        QCOMPARE(strMacros, QLatin1String(c.resolved));
    }
    // Turns "00 01 03 02 ..." into its raw bytes by dropping the spaces before the hex decode.
    const auto bytesOf = [](const char *hexText) {
        return QByteArray::fromHex(QByteArray(hexText).replace(' ', QByteArray()));
    };
    QByteArray arr = bytesOf(valueMacros[0].resolved);
    quint32 tmpUInt32 = 0;
    qint32 tmpInt32 = 0;
    // The last argument is the byte offset where the value starts, as the expected numbers show.
    // Bytes 4 to 7 of row 0 are "09 08 07 06", which read low byte first as 06070809h.
    QVERIFY(ZorBabelFish::fromDataPartToUnsigned32(arr, tmpUInt32, 4));
    QVERIFY(tmpUInt32 == 0x06070809);
    arr = bytesOf(valueMacros[1].resolved);
    QVERIFY(ZorBabelFish::fromDataPartToUnsigned32(arr, tmpUInt32, 4));
    QVERIFY(tmpUInt32 == 0xffffffff);
    QVERIFY(ZorBabelFish::fromDataPartToInteger32(arr, tmpInt32, 4));
    QVERIFY(tmpInt32 == -1);
    // Bytes 4 to 7 of row 3 are "ff ff ff 7f", which is 7fffffffh in both the signed and the
    // unsigned reading.
    arr = bytesOf(valueMacros[3].resolved);
    QVERIFY(ZorBabelFish::fromDataPartToUnsigned32(arr, tmpUInt32, 4));
    QVERIFY(tmpUInt32 == 0x7fffffff);
    QVERIFY(ZorBabelFish::fromDataPartToInteger32(arr, tmpInt32, 4));
    QVERIFY(tmpInt32 == 0x7fffffff);

    // The lowest values, read back in every width.
    bool macrosOk = false;
    // Goes straight from macros to bytes, with a success flag: row 4 gives "00 80 00 80 00 00 00
    // 80", the lowest value of each width.
    arr = b.fromMacroStrToQbytearray(QLatin1String(valueMacros[4].text), &macrosOk);
    QVERIFY(macrosOk);
    // Written as a difference because 2147483648 does not fit in an int, so a literal -2147483648
    // would be the negation of a wider type.
    const qint32 minInt32Val = -2147483647 - 1;
    quint16 tmpUInt16 = 0;
    qint16 tmpInt16 = 0;
    quint8 tmpUInt8 = 0;
    qint8 tmpInt8 = 0;
    QVERIFY(ZorBabelFish::fromDataPartToUnsigned32(arr, tmpUInt32, 4));
    QVERIFY(tmpUInt32 == 0x80000000);
    QVERIFY(ZorBabelFish::fromDataPartToInteger32(arr, tmpInt32, 4));
    QVERIFY(tmpInt32 == minInt32Val);
    QVERIFY(ZorBabelFish::fromDataPartToUnsigned16(arr, tmpUInt16, 2));
    QVERIFY(tmpUInt16 == 0x8000);
    QVERIFY(ZorBabelFish::fromDataPartToInteger16(arr, tmpInt16, 2));
    QVERIFY(tmpInt16 == -0x8000);
    QVERIFY(ZorBabelFish::fromDataPartToUnsigned8(arr, tmpUInt8, 1));
    QVERIFY(tmpUInt8 == 0x80);
    QVERIFY(ZorBabelFish::fromDataPartToInteger8(arr, tmpInt8, 1));
    QVERIFY(tmpInt8 == -0x80);

    // Number texts, read without the success flag and with it: every
    // vector is a well-formed number and reads as one.
    for (const NumberCase &c : numberTexts) {
        const QString text = QLatin1String(c.text);
        bool ok = false;
        // A null flag pointer must be accepted, and must not change the value that is read.
        QCOMPARE(readNumber(c.reader, text, nullptr), c.expected);
        QCOMPARE(readNumber(c.reader, text, &ok), c.expected);
        QVERIFY2(ok, c.text);
    }
    for (const NumberTextCase &c : valueTexts) {
        // Narrows to int, as the converters take it; see the note on valueTexts for the row that
        // wraps.
        const int value = int(c.value);
        QCOMPARE(c.bits ? ZorBabelFish::fromCanValueToBitStr(value, c.dataType)
                        : ZorBabelFish::fromCanValueToHexStr(value, c.dataType),
                 QLatin1String(c.expected));
    }

    // Data-object ids.
    QVERIFY(ZorBabelFish::isDataObjectId(QStringLiteral("001.0002h.03h")));
    QVERIFY(!ZorBabelFish::isDataObjectId(QStringLiteral("00.0002h.03h")));
    QVERIFY(!ZorBabelFish::isDataObjectId(QStringLiteral("001,0002h,03h")));
    QCOMPARE(ZorBabelFish::dataObjectId(1, 2, 3), QStringLiteral("001.0002h.03h"));
    // A node wider than three digits is written in full; the index and subindex keep their hex
    // widths.
    QCOMPARE(ZorBabelFish::dataObjectId(123456789, 65535, 254), QStringLiteral("123456789.ffffh.feh"));
    quint32 nodeId = 0;
    quint16 canIndex = 0;
    quint8 canSubindex = 0;
    QVERIFY(ZorBabelFish::fromDataObjectId(QStringLiteral("123456789.ffffh.feh"), nodeId, canIndex, canSubindex));
    QVERIFY(nodeId == 123456789);
    QVERIFY(canIndex == 65535);
    QVERIFY(canSubindex == 254);
    // The SDO form drops the node's leading zeros and uses commas: "005.108fh.feh" becomes
    // "5,108fh,feh".
    QCOMPARE(ZorBabelFish::fromDataObjectIdToSdoString(QStringLiteral("005.108fh.feh")), QStringLiteral("5,108fh,feh"));
}

// ---- Messages ----------------------------------------------------------------------------

void QuorvaneUnitTest::testZorMessage()
{
    ZorMessage msg(KM_WHOAMI, KS_REQUEST, QTime::currentTime());
    QVERIFY(msg.msgType() == KM_WHOAMI);
    QVERIFY(msg.isRequest());
    // The variant type follows the value passed in, here a QTime.
    QVERIFY(msg.data().type() == QVariant::Time);

    msg.setMsgState(KS_ANSWER);
    msg.setData(QStringLiteral("just a test"));
    QVERIFY(msg.isAnswer());
    QVERIFY(msg.data().type() == QVariant::String);
    QCOMPARE(msg.data().toString(), QStringLiteral("just a test"));

    // Copies keep the id; recipient and origin travel with assignment.
    ZorMessage msg2(msg);
    QVERIFY(msg2.isAnswer());
    QCOMPARE(msg2.data().toString(), QStringLiteral("just a test"));
    // Equality holds because the copy keeps the id. The rest of the case shows that equality
    // depends on the id alone.
    QVERIFY(msg2 == msg);
    QVERIFY(msg2.msgType() == msg.msgType());
    QVERIFY(msg2.msgState() == msg.msgState());
    QVERIFY(msg2.origin() == msg.origin());
    QVERIFY(msg2.recipient() == msg.recipient());
    msg.setRecipient(QStringLiteral("r1"));
    // A change to the original after copying does not reach the copy; only a later assignment
    // brings it across.
    QVERIFY(msg2.recipient() != msg.recipient());
    msg2 = msg;
    QVERIFY(msg2.recipient() == msg.recipient());
    msg.clearRecipient();
    msg2 = msg;
    QVERIFY(msg2.recipient() == msg.recipient());
    msg.setOrigin(QStringLiteral("o1"));
    msg2.setOrigin(QStringLiteral("o2"));
    QVERIFY(msg2.origin() != msg.origin());
    msg2 = msg;
    QVERIFY(msg2.origin() == msg.origin());
    msg.clearOrigin();
    msg2 = msg;
    QVERIFY(msg2.origin() == msg.origin());

    // A frame message read from text carries the 16-byte record.
    const QString frameText = QStringLiteral("Rext 21386h,8,f1 f2 f3 f4 f5 f6 f7 ff,9999");
    // Parsed from "type:state:payload". For KM_CAN_FRAME, the payload text becomes the binary
    // record, which is why its size is checked.
    const ZorMessage canMsg(QStringLiteral("KM_CAN_FRAME:KS_REQUEST:") + frameText);
    QVERIFY(canMsg.data().toByteArray().size() == ZOR_FRAME_RECORD_SIZE);
    QString canStr;
    QVERIFY(ZorBabelFish::fromQbytearrayToCanStr(canMsg.data().toByteArray(), canStr));
    QCOMPARE(canStr, frameText);
    QCOMPARE(canMsg.toString(), QStringLiteral("KM_CAN_FRAME:KS_REQUEST:") + frameText);

    // Identity is the id alone.
    msg.setMsgState(KS_INFO);
    // msg is now KS_INFO and msg2 is still KS_ANSWER, yet they compare equal.
    QVERIFY(msg2 == msg);
    // A newly made message gets an id of its own, so it differs from msg2 although both may be
    // KS_INFO.
    const ZorMessage msg3(KM_UNDEFINED, KS_INFO);
    QVERIFY(msg3 != msg2);
    const ZorMessage msg4(QStringLiteral("KM_WHOAMI:KS_ANSWER:just a test"));
    QVERIFY(msg4.msgType() == KM_WHOAMI);
    QVERIFY(msg4.isAnswer());
    // msg2 still holds KS_ANSWER and "just a test" from the assignment before msg changed state,
    // so both texts read "KM_WHOAMI:KS_ANSWER:just a test".
    QCOMPARE(msg2.toString(), msg4.toString());

    QVERIFY(!msg.hasRecipient());
    QCOMPARE(msg.recipient(), QString());
    msg.setRecipient(QStringLiteral("Test"));
    QVERIFY(msg.hasRecipient());
    QCOMPARE(msg.recipient(), QStringLiteral("Test"));
    msg2 = msg;
    QVERIFY(msg2.hasRecipient());
    QCOMPARE(msg2.recipient(), QStringLiteral("Test"));
    // Setting an empty recipient counts as having none.
    msg.setRecipient(QString());
    QVERIFY(!msg.hasRecipient());
    msg.setRecipient(QStringLiteral("MyTarget"));
    QVERIFY(!msg.hasOrigin());
    msg.setOrigin(QStringLiteral("MyOrigin"));
    QVERIFY(msg.hasOrigin());

    // Form 3 carries the id, the origin and the recipient.
    const QString simpleStr = msg.toString(0);
    const QString extendedMsgStr = msg.toString(3);
    // Form 3 puts the id, origin and recipient, separated by colons, in front of the form 0 text.
    QCOMPARE(extendedMsgStr, QString::number(msg.msgId()) + QStringLiteral(":MyOrigin:MyTarget:") + simpleStr);
    // Parsing form 3 restores the id, so the parsed message equals msg under id-only equality.
    const ZorMessage msgCopy(extendedMsgStr, 3);
    QVERIFY(msgCopy == msg);
    QCOMPARE(msgCopy.toString(3), msg.toString(3));

    // Frame records as payloads.
    VSCAN_MSG canFrame1;
    // A 29-bit id in an extended frame; the data bytes run from 7f to 86, crossing 80h.
    canFrame1.Id = 0x1234abcd;
    canFrame1.Size = 8;
    canFrame1.Flags = VSCAN_FLAGS_EXTENDED | VSCAN_FLAGS_TIMESTAMP;
    for (int i = 0; i < 8; ++i)
        canFrame1.Data[i] = quint8(0x7f + i);
    canFrame1.Timestamp = 513;
    QByteArray record;
    QVERIFY(ZorBabelFish::fromVscanToQbytearray(canFrame1, record));
    msg.setData(record);
    QVERIFY(ZorBabelFish::fromQbytearrayToCanStr(msg.data().toByteArray(), canStr));
    QCOMPARE(canStr, QStringLiteral("ext 1234abcdh,8,7f 80 81 82 83 84 85 86,513"));
    QVERIFY(ZorBabelFish::fromCanStrToQbytearray(canStr, record));
    msg2.setData(record);
    QVERIFY(msg2.data() == msg.data());

    // The largest 32-bit id is written out in full.
    canFrame1.Id = 0xffffffff;
    QVERIFY(ZorBabelFish::fromVscanToQbytearray(canFrame1, record));
    msg.setData(record);
    QVERIFY(ZorBabelFish::fromQbytearrayToCanStr(msg.data().toByteArray(), canStr));
    QCOMPARE(canStr, QStringLiteral("ext ffffffffh,8,7f 80 81 82 83 84 85 86,513"));

    // With a size of 4, only four data bytes appear in the text. The record built back from that
    // text still equals the original, with the bytes past the size zero in both.
    canFrame1.Id = 0x7f;
    canFrame1.Flags = VSCAN_FLAGS_STANDARD | VSCAN_FLAGS_TIMESTAMP;
    canFrame1.Size = 4;
    const quint8 shortData[8] = {1, 2, 3, 4, 0, 0, 0, 0};
    std::copy(shortData, shortData + 8, canFrame1.Data);
    canFrame1.Timestamp = 65500;
    QVERIFY(ZorBabelFish::fromVscanToQbytearray(canFrame1, record));
    msg.setData(record);
    QVERIFY(ZorBabelFish::fromQbytearrayToCanStr(msg.data().toByteArray(), canStr));
    QCOMPARE(canStr, QStringLiteral("7fh,4,01 02 03 04,65500"));
    QVERIFY(ZorBabelFish::fromCanStrToQbytearray(canStr, record));
    msg2.setData(record);
    QVERIFY(msg2.data() == msg.data());

    // Value macros write their values little-endian.
    ZorBabelFish b;
    // 4030201h written low byte first is "01 02 03 04" with time stamp 65500, exactly the frame
    // built from shortData, so the records match.
    QString macroStr = QStringLiteral("7fh,4,canunsigned32(0x4030201),65500");
    QVERIFY(b.resolveCanMacros(macroStr));
    QVERIFY(ZorBabelFish::fromCanStrToQbytearray(macroStr, record));
    msg2.setData(record);
    QVERIFY(msg2.data() == msg.data());
    // Without a fourth field the time stamp reads as 0 rather than 65500, so this record differs
    // from msg's.
    macroStr = QStringLiteral("7fh,4,canunsigned32(0xffffffff)");
    QVERIFY(b.resolveCanMacros(macroStr));
    QVERIFY(ZorBabelFish::fromCanStrToQbytearray(macroStr, record));
    msg2.setData(record);
    QVERIFY(msg2.data() != msg.data());
    // The decimal 4294967295 is ffffffffh, so this gives the same record as the hex macro above.
    macroStr = QStringLiteral("7fh,4,canunsigned32(4294967295)");
    QVERIFY(b.resolveCanMacros(macroStr));
    QVERIFY(ZorBabelFish::fromCanStrToQbytearray(macroStr, record));
    msg.setData(record);
    QVERIFY(msg2.data() == msg.data());
}

// ---- Modules and project ---------------------------------------------------------------------

void QuorvaneUnitTest::testZorModule()
{
    QDomDocument document = sampleDocument();
    QVERIFY(!document.documentElement().isNull());
    ZorDomModel model(document);
    const QModelIndex projectItem = model.index(0, 0);
    QCOMPARE(model.rowCount(projectItem), int(SampleRows));
    ZorModuleRegistry creators;
    ZorRegistry::PanelCreators panelCreators;
    // Fills both tables; this case uses only the module creators.
    ZorRegistry::registerAll(creators, panelCreators);
    // The links checked below are those of the program's own module
    // classes: each kind of the sample project must have its class.
    for (int row = 0; row < SampleRows; ++row) {
        const QString type = QuorvaneProject::moduleType(model.index(row, 0, projectItem));
        // Each module made here is destroyed at the end of its iteration; only its class name is
        // checked.
        const ModulePtr made(creators.create(type));
        QVERIFY2(made, qPrintable(QStringLiteral("no module class for \"%1\"").arg(type)));
        QCOMPARE(QString::fromLatin1(made->metaObject()->className()),
                 QString::fromLatin1(SampleRowClasses[row]));
    }

    // Modules of the case; masters go before their slaves when the case ends.
    ModulePtr modules[SampleRows];
    // Declared after modules, so it runs before the array itself is destroyed.
    AtExit dropModules([&] {
        for (int row = SampleRows - 1; row >= 0; --row)
            modules[row].reset();
    });
    // The module is stored in modules, which owns it; the raw pointer returned is null if
    // moduleForRow failed.
    const auto makeModule = [&](int row) {
        modules[row] = moduleForRow(creators, model, row);
        return modules[row].get();
    };

    // Identity from the project item.
    ZorModule *canusb = makeModule(CanUsbRow);
    QVERIFY(canusb);
    QCOMPARE(canusb->label(), QStringLiteral("Test CAN/USB"));
    QCOMPARE(canusb->type(), QStringLiteral("canusb"));
    QCOMPARE(canusb->description(), QStringLiteral("description is optional"));

    ZorModuleTester tester;
    bindAsMaster(tester, canusb);
    // An empty label is answered, a wrong label gets no answer, and the module's own label is
    // answered.
    tester.sendWhoAmI(QString());
    QCOMPARE(tester.typeReceived, QStringLiteral("canusb"));
    // Cleared so that the missing answer to the wrong label shows as an empty string.
    tester.typeReceived.clear();
    tester.sendWhoAmI(QStringLiteral("wrong label"));
    QCOMPARE(tester.typeReceived, QString());
    tester.sendWhoAmI(QStringLiteral("Test CAN/USB"));
    QCOMPARE(tester.typeReceived, QStringLiteral("canusb"));
    QVERIFY(!canusb->hasPendingInterviews());

    // Interviews. A line counts an answer only once its request is on its
    // way, so they run on a bus: the second CAN interface on the simulated
    // gateway, where the case puts the answers.
    SimGateway sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    ZorModule *can2 = makeModule(CanUsb2Row);
    QVERIFY(can2);
    // Points the second interface at the simulated gateway instead of a real port.
    can2->setProperty(QStringLiteral("Port"), sim.address(), false);
    can2->setProperty(QStringLiteral("Baudrate"), QStringLiteral("1M"), false);
    ZorModuleTester busTester;
    bindAsMaster(busTester, can2);
    FrameWatch frames;
    frames.watch(can2);
    can2->start(QThread::InheritPriority);
    busTester.sendMessage(ZorMessage(KM_COMM_OPEN, KS_REQUEST));
    // The interface opens in its own thread, so the test waits for the status instead of reading
    // it at once.
    QTRY_COMPARE_WITH_TIMEOUT(can2->status(), int(ZorModCanInterface::StatusOpen), WaitLimitMs);

    // The request of a line has gone out when the interface reports it sent.
    const auto requestSent = [&](const QString &frame, int count) {
        return QTest::qWaitFor([&] { return frames.sent.count(frame) >= count; }, WaitLimitMs);
    };
    // An answer has been offered to the interviews when the interface
    // reports the frame to its master: it offers a frame before it passes
    // it on.
    const auto offer = [&](const QString &frame) {
        // The count is taken before injecting, so an earlier copy of the same frame cannot satisfy
        // the wait.
        const int seen = frames.received.count(frame);
        return sim.inject(adapterLine(frame))
            && QTest::qWaitFor([&] { return frames.received.count(frame) > seen; }, WaitLimitMs);
    };
    // Keeps the first four colon fields of a line (kind, two numbers and the request) and appends
    // the answer. For line17 this gives "CAN:10000:1:7e5h,8,17 01 00 00 00 00 00 00:7e4h,8,17 00
    // 00 00 00 00 00 00".
    const auto completed = [](const QString &line, const QString &answer) {
        return line.section(QLatin1Char(':'), 0, 3) + QLatin1Char(':') + answer;
    };
    const QString request17 = QStringLiteral("7e5h,8,17 01 00 00 00 00 00 00");
    const QString request23 = QStringLiteral("7e5h,8,23 00 00 00 00 00 00 00");
    // As the offers below show, an answer fits "7e4h,8,17*" when it has id 7e4h, size 8 and first
    // data byte 17; the bytes after that are free.
    const QString line17 = QStringLiteral("CAN:10000:1:") + request17 + QStringLiteral(":7e4h,8,17*");
    const QString line23 = QStringLiteral("CAN:10000:1:") + request23 + QStringLiteral(":7e4h,8,23 00*");
    const QString answer17 = QStringLiteral("7e4h,8,17 00 00 00 00 00 00 00");
    const QString answer23 = QStringLiteral("7e4h,8,23 00 00 00 00 00 00 00");

    const ZorMessage interview(KM_INTERVIEW, KS_REQUEST, line17);
    busTester.sendMessage(interview);
    QVERIFY(can2->hasPendingInterviews());
    QVERIFY(requestSent(request17, 1));
    // None of the non-matching offers completes the interview or produces a read.
    QVERIFY(offer(QStringLiteral("7e4h,8,16 00 00 00 00 00 00 00")));   // first data byte differs
    QVERIFY(can2->hasPendingInterviews());
    QCOMPARE(busTester.interviewRead, QString());
    QVERIFY(offer(QStringLiteral("7e5h,8,17 00 00 00 00 00 00 00")));   // wrong identifier
    QVERIFY(can2->hasPendingInterviews());
    QCOMPARE(busTester.interviewRead, QString());
    QVERIFY(offer(answer17));
    QTRY_COMPARE_WITH_TIMEOUT(busTester.interviewRead, completed(line17, answer17), WaitLimitMs);
    QVERIFY(!can2->hasPendingInterviews());

    // The same request again is worked through again.
    busTester.sendMessage(interview);
    QVERIFY(requestSent(request17, 2));
    // Different trailing bytes still fit, because the pattern fixes only the first data byte.
    QVERIFY(offer(QStringLiteral("7e4h,8,17 ff ff 00 00 00 00 00")));
    QTRY_COMPARE_WITH_TIMEOUT(busTester.interviewRead,
                              completed(line17, QStringLiteral("7e4h,8,17 ff ff 00 00 00 00 00")), WaitLimitMs);
    QVERIFY(!can2->hasPendingInterviews());

    // Two lines are answered one after the other: an answer to the second
    // while the first is open is not kept.
    busTester.sendMessage(ZorMessage(KM_INTERVIEW, KS_REQUEST, line17 + QLatin1Char('\n') + line23));
    // Only the first line's request has gone out at this point; an answer to the second line is
    // dropped while the first is open.
    QVERIFY(requestSent(request17, 3));
    QVERIFY(offer(answer23));
    QVERIFY(can2->hasPendingInterviews());
    QVERIFY(offer(answer17));
    QVERIFY(can2->hasPendingInterviews());
    // request23 goes out only after line17 has been answered, which is why answer23 is offered
    // again here.
    QVERIFY(requestSent(request23, 1));
    QVERIFY(offer(answer23));
    QTRY_COMPARE_WITH_TIMEOUT(busTester.interviewRead,
                              completed(line17, answer17) + QLatin1Char('\n') + completed(line23, answer23),
                              WaitLimitMs);
    QVERIFY(!can2->hasPendingInterviews());
    // The bus part ends here; the property checks below use canusb alone, which was never started.
    can2->stop();
    sim.stop();

    // Properties: the key of a name is its first word; the list shows the
    // name a property was created with.
    QCOMPARE(canusb->property(QStringLiteral("Port")), QStringLiteral("COM1"));
    QCOMPARE(canusb->property(QStringLiteral("Baudrate")), QStringLiteral("50000"));
    QCOMPARE(canusb->property(QStringLiteral("unknown")), QString());
    tester.sendGetAllProperties();
    QVERIFY(tester.propsReceived.contains(QStringLiteral("Baudrate=50000")));
    QVERIFY(tester.propsReceived.contains(QStringLiteral("Port=COM1")));
    tester.sendGetProperty(QStringLiteral("Port"));
    QCOMPARE(tester.propRead, QStringLiteral("Port=COM1"));
    tester.sendSetProperty(QStringLiteral("Port"), QStringLiteral("COM2"));
    tester.sendGetProperty(QStringLiteral("Port"));
    QCOMPARE(tester.propRead, QStringLiteral("Port=COM2"));
    // "TargetPos [mm]" and "TargetPos / my target position" share the key "TargetPos", so setting
    // either one sets the same value.
    tester.sendSetProperty(QStringLiteral("TargetPos [mm]"), QStringLiteral("2.0"));
    tester.sendGetProperty(QStringLiteral("TargetPos [mm]"));
    QCOMPARE(tester.propRead, QStringLiteral("TargetPos=2.0"));
    tester.sendSetProperty(QStringLiteral("TargetPos / my target position"), QStringLiteral("3.0"));
    tester.sendGetProperty(QStringLiteral("TargetPos [mm]"));
    QCOMPARE(tester.propRead, QStringLiteral("TargetPos=3.0"));
    tester.sendGetProperty(QStringLiteral("TargetPos / my target position"));
    QCOMPARE(tester.propRead, QStringLiteral("TargetPos=3.0"));
    tester.sendGetProperty(QStringLiteral("TargetPos"));
    QCOMPARE(tester.propRead, QStringLiteral("TargetPos=3.0"));
    tester.sendSetProperty(QStringLiteral("SetVelocity [mm/s]"), QStringLiteral("20"));
    tester.sendGetAllProperties();
    qDebug() << "readall: " << tester.propsReceived;
    // The full list shows the name the key was created with, not a later spelling and not the bare
    // key.
    QVERIFY(tester.propsReceived.contains(QStringLiteral("TargetPos [mm]=3.0")));
    QVERIFY(tester.propsReceived.contains(QStringLiteral("SetVelocity [mm/s]=20")));
    QVERIFY(!tester.propsReceived.contains(QStringLiteral("TargetPos / my target position=3.0")));
    QVERIFY(!tester.propsReceived.contains(QStringLiteral("SetVelocity=20")));
    QVERIFY(!tester.propsReceived.contains(QStringLiteral("TargetPos=3.0")));

    // Slaves by label.
    ZorModule *drive = makeModule(DriveRow);
    QVERIFY(drive);
    // The map of slaves is keyed by label, so can2 is found under "CAN/USB 2".
    QVERIFY(drive->addSlave(canusb));
    QVERIFY(drive->addSlave(can2));
    QVERIFY(drive->slaveModules().value(QStringLiteral("CAN/USB 2")));
    QCOMPARE(drive->slaveModules().value(QStringLiteral("CAN/USB 2"))->label(), QStringLiteral("CAN/USB 2"));
    QVERIFY(drive->removeSlave(can2->label()));
    QCOMPARE(drive->slaveModules().firstKey(), QStringLiteral("Test CAN/USB"));
    QVERIFY(!drive->removeSlave(QStringLiteral("xxx")));
    QVERIFY(drive->removeSlave(QStringLiteral("Test CAN/USB")));
    // Returns false when there are no slaves left to remove.
    QVERIFY(!drive->removeAllSlaves());
    QVERIFY(drive->addSlave(canusb));
    // Adding the same module twice succeeds both times but leaves a single entry, so one removal
    // empties the map.
    QVERIFY(drive->addSlave(canusb));
    QVERIFY(drive->removeSlave(QStringLiteral("Test CAN/USB")));
    QVERIFY(!drive->removeSlave(QStringLiteral("Test CAN/USB")));
    QVERIFY(!drive->removeAllSlaves());

    // Which kinds take which slaves.
    ZorModuleMap moduleMap;
    const auto enter = [&](int row) {
        moduleMap.insert(QPersistentModelIndex(model.index(row, 0, projectItem)), modules[row].get());
    };
    ZorModule *drive2 = makeModule(Drive2Row);
    QVERIFY(drive2);
    for (int row : {CanUsbRow, DriveRow, CanUsb2Row, Drive2Row})
        enter(row);
    drive2->setupSlaves(moduleMap);
    // drive2 took the first CAN interface as a slave.
    QVERIFY(drive2->removeSlave(QStringLiteral("Test CAN/USB")));

    ZorModule *automationMod = makeModule(AutomationRow);
    QVERIFY(automationMod);
    QVERIFY(makeModule(Automation2Row));
    QVERIFY(makeModule(NodeRow));
    for (int row : {AutomationRow, Automation2Row, NodeRow})
        enter(row);
    // The automation module takes both CAN interfaces and both drives. The empty map after four
    // removals shows it took nothing else, not the other automation and not the node.
    automationMod->setupSlaves(moduleMap);
    for (const char *label : {"Test CAN/USB", "Drive Test", "CAN/USB 2", "Drive 2"})
        QVERIFY2(automationMod->removeSlave(QLatin1String(label)), label);
    QVERIFY(automationMod->slaveModules().isEmpty());

    ZorModule *testCycleMod = makeModule(TestCycleRow);
    QVERIFY(testCycleMod);
    // The test cycle takes only the two drives, not the CAN interfaces.
    testCycleMod->setupSlaves(moduleMap);
    QVERIFY(testCycleMod->removeSlave(QStringLiteral("Drive Test")));
    QVERIFY(testCycleMod->removeSlave(QStringLiteral("Drive 2")));
    QVERIFY(!testCycleMod->removeSlave(QStringLiteral("Test CAN/USB")));
    QVERIFY(!testCycleMod->removeSlave(QStringLiteral("CAN/USB 2")));
    QVERIFY(testCycleMod->slaveModules().isEmpty());

    // Direct property writes.
    QCOMPARE(drive->property(QStringLiteral("TestProp1")), QString());
    drive->setProperty(QStringLiteral("TestProp1"), QStringLiteral("Value1"), true, false);
    QCOMPARE(drive->property(QStringLiteral("TestProp1")), QStringLiteral("Value1"));
    drive->setProperty(QStringLiteral("TestProp2"), QStringLiteral("-0.2"), true, false);
    QCOMPARE(drive->property(QStringLiteral("TestProp2")), QStringLiteral("-0.2"));
    drive->setProperty(QStringLiteral("TestProp1"), QStringLiteral("0.1"), true, false);
    QCOMPARE(drive->property(QStringLiteral("TestProp1")), QStringLiteral("0.1"));

    // The project adds and removes modules in its tree.
    std::unique_ptr<QuorvaneProject> project(new QuorvaneProject);
    QVERIFY(project->loadDocument(sampleDocument()));
    qDebug().noquote() << "Project XML before: " << ZorXmlText::write(project->model()->document(), 1);
    QVERIFY(project->model()->hasRoot());
    QVERIFY(project->addModule(QStringLiteral("drive_canopen")));
    QVERIFY(project->addModule(QStringLiteral("drive_canopen"), QStringLiteral("2nd insert"),
                               QStringLiteral("2nd insertion of drive_canopen")));
    QVERIFY(project->addModule(QStringLiteral("drive_canopen"), QStringLiteral("3rd insert"),
                               QStringLiteral("3rd insertion of drive_canopen")));
    const auto projectRows = [&] { return project->model()->rowCount(project->model()->index(0, 0)); };
    QCOMPARE(project->model()->rowCount(), 1);
    // Additions show up in the model later, so the row count is polled.
    QTRY_COMPARE_WITH_TIMEOUT(projectRows(), SampleRows + 3, WaitLimitMs);
    qDebug() << "Start remove 2ndInsert: ";
    QVERIFY(project->removeModule(QStringLiteral("2nd insert"), QString(), QModelIndex()));
    QTRY_COMPARE_WITH_TIMEOUT(projectRows(), SampleRows + 2, WaitLimitMs);
    // Every module of the type goes: "Drive Test" and the two added ones.
    QVERIFY(project->removeModule(QString(), QStringLiteral("drive_canopen"), QModelIndex()));
    QTRY_COMPARE_WITH_TIMEOUT(projectRows(), SampleRows - 1, WaitLimitMs);
    qDebug() << "Shutdown project ";
    // Reset explicitly so the project's shutdown happens between the two debug lines.
    project.reset();
    qDebug() << "Shutdown project end";
}

// ---- CANopen gateway ---------------------------------------------------------------------------

void QuorvaneUnitTest::testCanOpenGW()
{
    std::unique_ptr<ZorModCanOpenGateway, ZorModuleDeleter> gateway(new ZorModCanOpenGateway);
    ZorModuleTester tester2;
    bindAsMaster(tester2, gateway.get());

    tester2.sendWhoAmI(QString());
    QCOMPARE(tester2.typeReceived, QStringLiteral("canopen_gateway"));

    // The case stands where the gateway's CAN interface stands. It answers
    // each CAN exchange the moment it arrives, as the interface does once
    // the answer frame is in: the exchange message itself comes back,
    // completed. Just before, it hands in an answer that is not the
    // gateway's exchange (a message of its own) but fits the line: the
    // gateway passes it over.
    const SdoCase *current = nullptr;
    QStringList exchanges;
    // Stands in for the CAN interface: it records each exchange request and answers it at once, in
    // the test thread.
    connect(gateway.get(), &ZorModule::masterOut, &tester2, [&](const ZorMessage &message) {
        if (message.msgType() != KM_INTERVIEW || !message.isRequest() || !current)
            return;
        exchanges << message.data().toString();
        const QString completed = QLatin1String(current->exchange);
        // The first four fields of the completed exchange give the stray the same kind, time-out,
        // count and request frame as the gateway's exchange.
        const QString head = completed.section(QLatin1Char(':'), 0, 3);
        gateway->masterIn(ZorMessage(KM_INTERVIEW, KS_ANSWER, head + QLatin1Char(':') + QLatin1String(current->stray)));
        // Copying the request keeps its id, and that id is what makes this answer the gateway's
        // own. The stray, built as a new message, carries another id and is passed over.
        ZorMessage answer(message);
        answer.setMsgState(KS_ANSWER);
        answer.setData(completed);
        gateway->masterIn(answer);
    });
    // Started after the connection is made, so no request goes unanswered.
    gateway->start(QThread::InheritPriority);

    for (const SdoCase &c : sdoCases) {
        current = &c;
        exchanges.clear();
        tester2.interviewRead.clear();
        tester2.sendMessage(ZorMessage(KM_INTERVIEW, KS_REQUEST, QLatin1String(c.request)));
        // The interview stays pending from the moment it is sent until the completed exchange
        // comes back.
        QVERIFY(gateway->hasPendingInterviews());
        // The result is the request followed by what the gateway made of the answer: "ok" for the
        // write, and 131474 for the read.
        QTRY_COMPARE_WITH_TIMEOUT(tester2.interviewRead, QLatin1String(c.result), WaitLimitMs);
        QVERIFY(!gateway->hasPendingInterviews());
        // One exchange, with kind, time-out, count and request frame as its
        // completed form shows them; the expected answer is the gateway's.
        QCOMPARE(exchanges.size(), 1);
        QCOMPARE(exchanges.first().section(QLatin1Char(':'), 0, 3),
                 QString::fromLatin1(c.exchange).section(QLatin1Char(':'), 0, 3));
    }
}

// ---- Shared objects ----------------------------------------------------------------------------

void QuorvaneUnitTest::testSharedObjects()
{
    // The registry is process-wide; expecting id 1 below assumes no earlier case has registered an
    // object.
    ZorSharedData &registry = ZorSharedData::instance();
    QuorvaneUnitTestWorker worker;
    worker.start(QThread::InheritPriority);

    int newObjId = registry.registerObject(new QString);
    QVERIFY(newObjId == 1);
    const int sharedId = newObjId;
    const int rounds = 9;
    for (int round = 0; round < rounds; ++round) {
        // The worker takes the letters of the last round away one by one.
        QDeadlineTimer deadline(WaitLimitMs);
        // The lock is dropped before each 5 ms sleep so the worker can take the object in between.
        // The loop ends once the string is empty, the lock fails, or the deadline passes.
        std::unique_ptr<SharedObjectLock> shared(new SharedObjectLock(registry, sharedId));
        while (shared->data() && !shared->data()->isEmpty() && !deadline.hasExpired()) {
            shared.reset();
            QThread::msleep(5);
            shared.reset(new SharedObjectLock(registry, sharedId));
        }
        QString *dataObj = shared->data();
        // A null object means the lock could not be taken within the loop.
        QVERIFY(dataObj != 0);
        QVERIFY(dataObj->isEmpty());

        // Held, the object is out of the worker's reach.
        *dataObj = QStringLiteral("Granite");
        // The worker cannot change the string while this lock is held, so the text must still be
        // intact after 50 ms.
        QThread::msleep(50);
        QCOMPARE(*dataObj, QStringLiteral("Granite"));
        shared->unlock();

        // Each round registers three more objects, each locked, written and unlocked at the end of
        // its iteration.
        for (int i = 0; i < 3; ++i) {
            QThread::msleep(21);
            newObjId = registry.registerObject(new QString);
            QVERIFY(newObjId > 0);
            SharedObjectLock owl(registry, newObjId);
            QVERIFY(owl.data() != 0);
            QVERIFY(owl.data()->isEmpty());
            *owl.data() = QStringLiteral("Owl was here");
        }
    }

    bool success = registry.removeObject(sharedId);
    QVERIFY(success);
    QString *dataObj = registry.lockObject(sharedId, 0);
    QVERIFY(dataObj == 0);

    // One shared object plus 9 rounds × 3 objects gives 28 as the last id.
    QCOMPARE(registry.lastObjectId(), 1 + rounds * 3);
    success = false;
    // success becomes true if at least one removal worked.
    for (int id = 1; id <= registry.lastObjectId(); ++id)
        success |= registry.removeObject(id);
    QVERIFY(success);
    success = registry.removeAllObjects();
    // Returns false because no object is left to remove.
    QVERIFY(!success);
}
