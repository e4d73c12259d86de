/*
 * Lets a watcher thread print one line for a fetch that outlasts the delay. started() and ended()
 * only change state under the mutex; watch() judges that state afresh after each wake-up, so a
 * spurious one costs just another turn of its loop.
 */
#include "fetchprogress.h"

#include <memory>

#include <unistd.h>

void ORVFetchProgress::attach(ORVVALMethod::OBJECT& method, int fd) {
    auto progress = std::make_shared<ORVFetchProgress>(fd);
    auto observer = [progress](const std::string& url, bool started) {
        if (started)
            progress->started(url);
        else
            progress->ended();
    };
    for (ORVHTTPClient* client :
         {method.hasCRLHttpClient() ? method.getCRLHttpClient() : nullptr,
          method.hasOCSPHttpClient() ? method.getOCSPHttpClient() : nullptr}) {
        if (!client)
            continue;
        ORVHTTPSettings settings = client->settings();
        settings.progress = observer;
        client->setSettings(settings);
    }
}

ORVFetchProgress::ORVFetchProgress(int fd, std::chrono::milliseconds delay)
    : m_fd(fd), m_delay(delay), m_thread([this] { watch(); }) {}

ORVFetchProgress::~ORVFetchProgress() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ORVFetchProgress::started(const std::string& what) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = true;
        m_what = what;
        m_since = std::chrono::steady_clock::now();
    }
    m_changed.notify_all();
}

void ORVFetchProgress::ended() {
    // Needs no notification: a watcher waiting for the old deadline wakes, sees m_running false
    // and goes back to sleep.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
}

void ORVFetchProgress::watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (!m_running) {
            m_changed.wait(lock);
            continue;
        }
        // Recomputed on each turn since started() may have moved m_since: with a delay of 1000 ms,
        // a second fetch begun at 400 ms moves the deadline to 1400.
        const auto due = m_since + m_delay;
        if (std::chrono::steady_clock::now() < due) {
            m_changed.wait_until(lock, due);
            continue;
        }
        // One line per fetch, written once it has taken longer than the delay.
        const std::string line = "orvval: fetching " + m_what + " ...\n";
        // Cleared before unlocking, so a fetch that starts during the write can set it again
        // without being lost; unlocked, a slow terminal does not hold up started() and ended().
        m_running = false;
        lock.unlock();
        (void)!::write(m_fd, line.data(), line.size());
        lock.lock();
    }
}
