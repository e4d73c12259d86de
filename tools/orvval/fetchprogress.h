// A sign of life while a network fetch takes long: when a fetch has run for longer than a
// delay, one line on a terminal says what is being fetched. Used only when standard error is
// a terminal; a watcher thread waits beside the validation and writes nothing else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "orvvalmethod.h"

class ORVFetchProgress {
public:
    // fd is where the line goes (a terminal).
    explicit ORVFetchProgress(int fd,
                              std::chrono::milliseconds delay = std::chrono::milliseconds(1000));
    ~ORVFetchProgress();
    ORVFetchProgress(const ORVFetchProgress&) = delete;
    ORVFetchProgress& operator=(const ORVFetchProgress&) = delete;

    // A fetch of what (a URL) starts now.
    void started(const std::string& what);
    // Whatever fetch was running is over (the validator went on).
    void ended();

    // Shows the long fetches of method's HTTP clients (CRL and OCSP, one watcher for both) on
    // fd, told by the clients themselves (ORVHTTPSettings::progress): no trace is needed. The
    // watcher lives as long as the clients and their copies.
    static void attach(ORVVALMethod::OBJECT& method, int fd);

private:
    void watch();

    int m_fd;
    std::chrono::milliseconds m_delay;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_running = false; // a fetch is running and has not been told of yet
    std::string m_what;
    std::chrono::steady_clock::time_point m_since;
    std::thread m_thread; // last: starts once the members above are ready
};
