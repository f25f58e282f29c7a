#include "zorplayerscript.h"

#include "zorbabelfish.h"
#include "zorscriptlimit.h"

#include <QThread>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Threads whose owner went while they ran work; deleted once they ended.
std::mutex graveMutex;
std::vector<QThread *> graves;

void buryEnded()
{
    std::lock_guard<std::mutex> lock(graveMutex);
    for (auto it = graves.begin(); it != graves.end();) {
        if ((*it)->isFinished()) {
            (*it)->wait();
            delete *it;
            it = graves.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

struct ZorPlayerScript::Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    const int limitMs;
    Work work;             // handed over, not yet taken
    State state = Idle;
    bool busy = false;     // the thread took work and has not ended it
    bool timed = false;    // clock and startNs belong to the work running
    ZorThreadCpuClock clock;
    qint64 startNs = 0;
    bool quit = false;

    explicit Shared(int limit)
        : limitMs(limit)
    {
    }
};

class ZorPlayerScript::Thread : public QThread
{
public:
    explicit Thread(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {
        setObjectName(QStringLiteral("SendSequenceScript"));
    }

protected:
    void run() override
    {
        Shared &s = *m_shared;
        // Made, used and destroyed in this thread: the variables of one
        // playing.
        ZorBabelFish engine;
        // Makes the engine before the first piece of work needs it.
        engine.evaluateExpression(QString());
        std::unique_lock<std::mutex> lock(s.mutex);
        for (;;) {
            s.changed.wait(lock, [&] { return s.quit || s.work; });
            if (s.quit)
                return;
            const Work work = std::move(s.work);
            s.work = nullptr;
            s.busy = true;
            lock.unlock();
            // Each step of the work under a limit of its own.
            std::unique_ptr<ZorScriptLimit> limit;
            bool passed = false;
            const std::function<bool()> next = [&] {
                if (limit && limit->passed()) {
                    passed = true;
                    return false;
                }
                limit = std::make_unique<ZorScriptLimit>(s.limitMs);
                const std::lock_guard<std::mutex> timing(s.mutex);
                s.clock = limit->clock();
                s.startNs = limit->startNs();
                s.timed = true;
                return true;
            };
            next();
            // The engine follows the step's limit.
            const std::function<bool()> step = [&] {
                engine.setLimit(nullptr);
                const bool within = next();
                engine.setLimit(limit.get());
                return within;
            };
            engine.setLimit(limit.get());
            work(engine, step);
            engine.setLimit(nullptr);
            passed = passed || limit->passed();
            lock.lock();
            s.busy = false;
            s.timed = false;
            // The owner may have refused it already, seeing the clock.
            if (s.state == Running)
                s.state = passed ? Refused : Done;
            s.changed.notify_all();
        }
    }

private:
    const std::shared_ptr<Shared> m_shared;
};

ZorPlayerScript::ZorPlayerScript(int limitMs)
    : m_shared(std::make_shared<Shared>(limitMs))
    , m_thread(new Thread(m_shared))
{
    buryEnded();
    // Bound to no thread, so that any thread may delete it later.
    m_thread->moveToThread(nullptr);
    m_thread->start();
}

ZorPlayerScript::~ZorPlayerScript()
{
    bool busy = false;
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->quit = true;
        busy = m_shared->busy;
        m_shared->changed.notify_all();
    }
    if (!busy) {
        // Waiting for work or just woken: it ends at once.
        m_thread->wait();
        delete m_thread;
    } else {
        // Its work ends by the limit, or when a built-in call returns.
        const std::lock_guard<std::mutex> lock(graveMutex);
        graves.push_back(m_thread);
    }
    buryEnded();
}

bool ZorPlayerScript::start(Work work)
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->state == Running || m_shared->state == Refused)
        return false;
    m_shared->work = std::move(work);
    m_shared->state = Running;
    m_shared->changed.notify_all();
    return true;
}

ZorPlayerScript::State ZorPlayerScript::wait(int waitMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(qMax(0, waitMs));
    Shared &s = *m_shared;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        if (s.state != Running)
            return s.state;
        if (s.timed && ZorScriptLimit::isPast(s.clock, s.startNs, s.limitMs)) {
            // Computed past the limit and still running (inside a built-in
            // call the engine cannot abort, say): given up without waiting.
            s.state = Refused;
            return s.state;
        }
        const Clock::time_point now = Clock::now();
        if (now >= until)
            return s.state;
        // Looked at again now and then: the clock moves without a notice.
        s.changed.wait_until(lock, std::min(until, now + std::chrono::milliseconds(ZorScriptLimit::CheckIntervalMs)));
    }
}

QString ZorPlayerScript::refusal() const
{
    return ZorScriptLimit::ranTooLong(m_shared->limitMs);
}
