// The joystick module with a stand-in controller behind the reader seam:
// the five property notices of each poll, the controller number, starting
// and stopping, and a controller that is unplugged and plugged in again.
#include "moduletesting.h"
#include "zorgamepadreader.h"
#include "zorjoystickreader.h"

#include <QGamepadManager>
#include "zormodjoystick.h"
#include "zortest.h"

namespace JoystickTesting {

// A controller whose sample and result the test sets.
class FakeJoystick : public ZorJoystickReader
{
public:
    // Counts every call and records the index asked for, whatever the result, so tests can check
    // both how often and which controller the module polled.
    int read(int index, ZorJoystickSample &out) override
    {
        // All fields except ready share this one mutex, so changes from set and the counter reads
        // see whole values even if read runs on another thread.
        std::lock_guard<std::mutex> lock(mutex);
        ++reads;
        lastIndex = index;
        // On any failure result the caller's sample is left untouched, so the module must choose
        // what to report without fresh values.
        if (result == Ok)
            out = sample;
        return result;
    }
    void set(int newResult, const ZorJoystickSample &newSample = ZorJoystickSample())
    {
        std::lock_guard<std::mutex> lock(mutex);
        result = newResult;
        sample = newSample;
    }
    int readCount() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reads;
    }
    int indexRead() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lastIndex;
    }
    // Read without the mutex because ready is atomic; tests flip it to hold back or release
    // polling.
    bool isReady() override { return ready.load(); }

    std::atomic<bool> ready{true};

private:
    mutable std::mutex mutex;
    // Defaults to Ok, so a test that never calls set sees a working controller with a zeroed
    // sample.
    int result = Ok;
    ZorJoystickSample sample;
    int reads = 0;
    // Stays -1 until the first read, which tells "never polled" apart from "polled controller 0".
    int lastIndex = -1;
};

// Matched against the text before '=' in each notice, so other properties the module sets are
// ignored.
const QStringList JoystickValueNames = {QStringLiteral("xpos"), QStringLiteral("ypos"), QStringLiteral("zpos"),
                                        QStringLiteral("Button1Pressed"), QStringLiteral("Button2Pressed")};

// The value notices (KS_INFO KM_SETPROPERTY of the five values) in order.
QStringList joystickNotices(const MasterRecorder &master)
{
    // For example "Button2Pressed=1" gives the name "Button2Pressed", which is listed and kept; a
    // KM_SETPROPERTY with another state or name is dropped, and the order of master is preserved.
    QStringList texts;
    for (const ZorMessage &m : master.ofType(KM_SETPROPERTY)) {
        const QString text = m.data().toString();
        if (m.msgState() == KS_INFO && JoystickValueNames.contains(text.section(QLatin1Char('='), 0, 0)))
            texts << text;
    }
    return texts;
}

// Axes rest at 32767, the middle of 0 to 65535, and both buttons are released.
const QStringList JoystickRest = {QStringLiteral("xpos=32767"), QStringLiteral("ypos=32767"),
                                  QStringLiteral("zpos=32767"), QStringLiteral("Button1Pressed=0"),
                                  QStringLiteral("Button2Pressed=0")};

} // namespace JoystickTesting

using namespace JoystickTesting;

class TestJoystick : public QObject
{
    Q_OBJECT

    FakeJoystick fake;
    TestDomModel model;
    ModulePtr owner;
    MasterRecorder master;

    // Each call replaces the model and module, so any earlier module is destroyed first. The
    // recorder is cleared before attaching so it holds only this module's messages, and attaching
    // before start catches the rest notices sent on start.
    ZorModule *start(const QString &properties)
    {
        model.setXml(TestDomModel::projectXml({{QStringLiteral("joystick"), QStringLiteral("Stick"), QString(),
                                                QStringLiteral("<properties>%1</properties>").arg(properties)}}));
        owner.reset(new ZorModJoystick);
        owner->setupZorModule(model.moduleIndex(QStringLiteral("Stick")), &model);
        master.clear();
        master.attach(owner.get());
        owner->start();
        return owner.get();
    }

private slots:
    // Installed before each test so the module created in start polls the fake instead of real
    // hardware.
    void init() { ZorJoystickReader::setInstance(&fake); }
    void cleanup()
    {
        // The module is destroyed while the fake is still installed, then the shared fake is reset
        // because this test object and its fake outlive each test function.
        owner.reset();
        ZorJoystickReader::setInstance(nullptr);
        fake.set(ZorJoystickReader::Ok);
        fake.ready = true;
    }

    // Polls wait until the reader knows the controllers: a start never
    // reports a controller missing that is only not listed yet.
    void pollsOnceTheReaderIsReady()
    {
        // Not ready yet: the module must start and answer without reading.
        fake.ready = false;
        ZorModule *stick = start(QStringLiteral("<UpdateInterval>10</UpdateInterval>"));
        QTRY_COMPARE(joystickNotices(master), JoystickRest);
        const ZorMessage request = requestTo(stick, KM_START);
        QTRY_COMPARE(master.answerState(request), int(KS_ANSWER));
        // At a 10 ms interval this covers about thirty polling cycles, yet no read may happen and
        // the status stays 1.
        QTest::qWait(300);
        QCOMPARE(fake.readCount(), 0);
        QCOMPARE(master.lastStatus(), 1);
        fake.ready = true;
        QTRY_VERIFY(fake.readCount() > 0);
        // Ten notices means the five rest values plus at least one full poll.
        QTRY_VERIFY(joystickNotices(master).size() >= 10);
        // No 2000 status, so waiting was never reported as a missing controller.
        QVERIFY(master.dataOf(KM_STATUS).filter(QStringLiteral("2000")).isEmpty());
    }

    // Rest values at start; every poll then sends the five values, in order,
    // also when nothing changed.
    void sendsFiveNoticesPerPoll()
    {
        ZorJoystickSample sample;
        sample.x = 0;
        sample.y = 65535;
        sample.z = 1234;
        // buttons 2 sets only bit 1, so Button1Pressed is 0 and Button2Pressed is 1.
        sample.buttons = 2;
        fake.set(ZorJoystickReader::Ok, sample);
        ZorModule *stick = start(QStringLiteral("<UpdateInterval>20</UpdateInterval>"));
        QTRY_COMPARE(joystickNotices(master), JoystickRest);
        const ZorMessage request = requestTo(stick, KM_START);
        QTRY_COMPARE(master.answerState(request), int(KS_ANSWER));
        // Five rest notices from start plus three polls of five.
        QTRY_VERIFY(joystickNotices(master).size() >= 5 + 3 * 5);
        const QStringList polled = {QStringLiteral("xpos=0"), QStringLiteral("ypos=65535"),
                                    QStringLiteral("zpos=1234"), QStringLiteral("Button1Pressed=0"),
                                    QStringLiteral("Button2Pressed=1")};
        // The three polls are identical, which shows values are sent again even when unchanged.
        QCOMPARE(joystickNotices(master).mid(5, 15), polled + polled + polled);
        // No JoystickId was set, so controller 0 is read.
        QCOMPARE(fake.indexRead(), 0);
        QCOMPARE(stick->property(QStringLiteral("zpos")), QStringLiteral("1234"));

        // Start again while running: answered, polling goes on.
        const ZorMessage again = requestTo(stick, KM_COMM_OPEN);
        QTRY_COMPARE(master.answerState(again), int(KS_ANSWER));
        // Reads must go on rising after the second start, which shows polling was not stopped or
        // doubled back to zero.
        const int reads = fake.readCount();
        QTRY_VERIFY(fake.readCount() > reads + 2);

        // Stopping answers and leaves the rest values once.
        const ZorMessage stop = requestTo(stick, KM_STOP);
        QTRY_COMPARE(master.answerState(stop), int(KS_ANSWER));
        QTRY_COMPARE(master.lastStatus(), 0);
        // The last five notices are the rest values sent on stop.
        QCOMPARE(joystickNotices(master).mid(joystickNotices(master).size() - 5), JoystickRest);
        const int afterStop = joystickNotices(master).size();
        // A stop while idle is answered, and changes nothing.
        const ZorMessage idleStop = requestTo(stick, KM_STOP);
        QTRY_COMPARE(master.answerState(idleStop), int(KS_ANSWER));
        QTest::qWait(100);
        QCOMPARE(joystickNotices(master).size(), afterStop);
    }

    // Only "2" selects the second controller (index 1); "1", "3" and an empty id all fall back to
    // index 0.
    void choosesController_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("index");
        QTest::newRow("2") << QStringLiteral("2") << 1;
        QTest::newRow("1") << QStringLiteral("1") << 0;
        QTest::newRow("3") << QStringLiteral("3") << 0;
        QTest::newRow("empty") << QString() << 0;
    }
    void choosesController()
    {
        QFETCH(QString, id);
        QFETCH(int, index);
        ZorModule *stick = start(QStringLiteral("<UpdateInterval>x</UpdateInterval>"));
        // Set after start and before KM_START, so the id is taken when polling begins.
        stick->setProperty(ZorModJoystick::JoystickId, id, false);
        const int before = fake.readCount();
        requestTo(stick, KM_START);
        QTRY_VERIFY(fake.readCount() >= before + 3);   // a non-number interval polls every cycle
        QCOMPARE(fake.indexRead(), index);
    }

    // Unplugged: one error report with the rest values, then silence while
    // the failure lasts; plugged in again, "Running" and values return.
    void reportsUnpluggedOnce()
    {
        // Every read fails from the start.
        fake.set(ZorJoystickReader::Unplugged);
        ZorModule *stick = start(QStringLiteral("<UpdateInterval>10</UpdateInterval>"));
        // Only the five rest notices from start, since no poll succeeds.
        QTRY_COMPARE(joystickNotices(master).size(), 5);
        const int before = fake.readCount();
        requestTo(stick, KM_START);
        QTRY_COMPARE(master.lastStatus(), 2000);
        // At least five failing reads, yet the checks below find one error text, one 2000 status
        // and one extra set of rest values.
        QTRY_VERIFY(fake.readCount() >= before + 5);
        QCOMPARE(master.infoTexts().filter(QStringLiteral("Error")), QStringList({"Error: Not plugged in"}));
        QCOMPARE(master.dataOf(KM_STATUS).filter(QStringLiteral("2000")).size(), 1);
        QCOMPARE(joystickNotices(master), JoystickRest + JoystickRest);

        // The controller returns: the status goes back to 1, "Running" is reported, and values
        // flow again.
        fake.set(ZorJoystickReader::Ok);
        QTRY_COMPARE(master.lastStatus(), 1);
        QTRY_COMPARE(master.lastInfoText(), QStringLiteral("Running"));
        // Fifteen is the two sets of rest values plus at least one successful poll.
        QTRY_VERIFY(joystickNotices(master).size() >= 15);
    }

    // Each failure code from read gets its own text; 170 matches none of them and gets the general
    // text.
    void namesEachFailure_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("text");
        QTest::newRow("driver") << 6 << QStringLiteral("Error: No driver");
        QTest::newRow("parameters") << 165 << QStringLiteral("Error: Invalid joyGetPos() parameters");
        QTest::newRow("capture") << 166 << QStringLiteral("Error: Could not capture input");
        QTest::newRow("other") << 170 << QStringLiteral("Error: Unexpected error");
    }
    void namesEachFailure()
    {
        QFETCH(int, result);
        QFETCH(QString, text);
        fake.set(result);
        requestTo(start(QStringLiteral("<UpdateInterval>10</UpdateInterval>")), KM_START);
        QTRY_COMPARE(master.lastInfoText(), text);
    }

    // The Qt Gamepad reader: controllers in the order they came, axes as
    // 16-bit positions, the first two buttons as bits 0 and 1.
    void readsGamepadEvents()
    {
        // A real gamepad reader, tested without the fake.
        ZorGamepadReader reader;
        // Ready once its listener, in the main thread, has taken the
        // controllers there are.
        QVERIFY(!reader.isReady());
        QTRY_VERIFY(reader.isReady());
        ZorJoystickSample sample;
        // Index 2 is outside the range the reader accepts, while index 0 is in range but has no
        // controller yet.
        QCOMPARE(reader.read(2, sample), int(ZorJoystickReader::InvalidParameters));
        QCOMPARE(reader.read(0, sample), int(ZorJoystickReader::Unplugged));
        // Indexes follow connection order: device 7 becomes index 0 and device 3 becomes index 1.
        reader.connected(7);
        reader.connected(3);
        // Axes map from -1.0 to 1.0 onto 0 to 65535: -1.0 gives 0, 1.0 gives 65535 and 0.0 gives
        // 32767.
        reader.axisMoved(3, QGamepadManager::AxisLeftX, -1.0);
        reader.axisMoved(3, QGamepadManager::AxisLeftY, 1.0);
        reader.axisMoved(3, QGamepadManager::AxisRightX, 0.0);
        reader.buttonChanged(3, QGamepadManager::ButtonB, true);
        // X is not one of the first two buttons, so only B's bit 1 is set and buttons reads 2.
        reader.buttonChanged(3, QGamepadManager::ButtonX, true);
        QCOMPARE(reader.read(1, sample), int(ZorJoystickReader::Ok));
        QCOMPARE(sample.x, quint16(0));
        QCOMPARE(sample.y, quint16(65535));
        QCOMPARE(sample.z, quint16(32767));
        QCOMPARE(sample.buttons, 2u);
        reader.buttonChanged(3, QGamepadManager::ButtonB, false);
        // Removing device 7 moves device 3 to index 0, and index 1 becomes empty.
        reader.disconnected(7);
        QCOMPARE(reader.read(0, sample), int(ZorJoystickReader::Ok));
        QCOMPARE(sample.buttons, 0u);
        QCOMPARE(reader.read(1, sample), int(ZorJoystickReader::Unplugged));
    }
};

ZOR_TEST(TestJoystick)
#include "tst_joystick.moc"
