#pragma once
// One life of an interpreter helper as its tests see it: the helper's three standard streams
// are pipes to the test, the helper runs in a forked child (starteKind, for helpers that end
// their process) or on a thread of the test (starteFaden, for tests that look at a scripted
// engine afterwards), and the test writes input and reads protocol lines as they come. Waits
// end at a deadline generous enough for a loaded machine. Thread: the test's.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessora::test {

class HelferLauf {
public:
    // The helper's ends of the three pipes.
    struct Enden {
        int ein = -1;
        int aus = -1;
        int fehler = -1;
    };

    HelferLauf() {
        int ein[2], aus[2], fehler[2];
        for (int* rohr : {ein, aus, fehler}) EXPECT_EQ(::pipe2(rohr, O_CLOEXEC), 0);
        m_helfer = {ein[0], aus[1], fehler[1]};
        m_ein = ein[1];
        m_aus = aus[0];
        m_fehler = fehler[0];
        // Standard error is read at the end; it must never fill its pipe meanwhile.
        ::fcntl(m_helfer.fehler, F_SETPIPE_SZ, 1 << 20);
    }

    ~HelferLauf() {
        schliesseEingabe();
        if (m_schreiber.joinable()) m_schreiber.join();
        if (m_pid > 0 && m_status == -1) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        // A helper on a thread ends with its input; its output stays open until then.
        if (m_faden.joinable()) m_faden.join();
        for (int fd : {m_aus, m_fehler}) {
            if (fd >= 0) ::close(fd);
        }
        schliesseHelferEnden();
    }

    HelferLauf(const HelferLauf&) = delete;
    HelferLauf& operator=(const HelferLauf&) = delete;

    // Runs `helfer` in a child process whose standard streams are the pipes; its value is the
    // child's exit status, an exception leaves with 99. `nurFuerTest`: further descriptors of
    // the test's own ends the child must not hold.
    void starteKind(const std::function<int()>& helfer, const std::vector<int>& nurFuerTest = {}) {
        std::fflush(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(m_helfer.ein, STDIN_FILENO);
            ::dup2(m_helfer.aus, STDOUT_FILENO);
            ::dup2(m_helfer.fehler, STDERR_FILENO);
            // The child must not hold the test's ends, or its input would never end.
            for (int fd : {m_ein, m_aus, m_fehler, m_helfer.ein, m_helfer.aus, m_helfer.fehler}) ::close(fd);
            for (int fd : nurFuerTest) ::close(fd);
            int status = 99;
            try {
                status = helfer();
            } catch (...) {
            }
            std::fflush(nullptr);
            ::_exit(status);
        }
        ASSERT_GT(m_pid, 0);
        schliesseHelferEnden();
    }

    // Runs `helfer` with the helper's ends on a thread of this process; they are closed when
    // it returns, and its value is the status.
    void starteFaden(std::function<int(Enden)> helfer) {
        m_faden = std::thread([this, helfer = std::move(helfer)] {
            m_status = helfer(m_helfer);
            schliesseHelferEnden();
        });
    }

    // Writes all of `bytes` to the helper's input, waiting while the pipe is full.
    void schicke(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_ein, bytes.data(), bytes.size());
            ASSERT_GT(n, 0) << "the helper's input is closed";
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // The whole input from a thread of its own, then the end of input: for inputs larger than
    // the pipe, written while the test reads what the helper answers.
    void schickeAllesUndSchliesse(std::string eingabe) {
        m_schreiber = std::thread([this, eingabe = std::move(eingabe)] {
            // A helper that ends before reading everything must not end the test by SIGPIPE.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            std::string_view rest = eingabe;
            while (!rest.empty()) {
                const ssize_t n = ::write(m_ein, rest.data(), rest.size());
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            schliesseEingabe();
        });
    }

    void schliesseEingabe() {
        if (m_ein >= 0) ::close(m_ein);
        m_ein = -1;
    }

    void schliesseAusgabe() {
        ::close(m_aus);
        m_aus = -1;
    }

    // The next line on standard output; "" at its end or after 60 s without one.
    std::string zeile() {
        for (;;) {
            if (const auto ende = m_puffer.find('\n'); ende != std::string::npos) {
                std::string text = m_puffer.substr(0, ende);
                m_puffer.erase(0, ende + 1);
                return text;
            }
            pollfd eintrag{m_aus, POLLIN, 0};
            if (::poll(&eintrag, 1, 60'000) <= 0) {
                ADD_FAILURE() << "no line within 60 s";
                return {};
            }
            char puffer[65536];
            const ssize_t n = ::read(m_aus, puffer, sizeof puffer);
            if (n <= 0) {
                EXPECT_EQ(m_puffer, "") << "a line without its line feed";
                return {};
            }
            m_puffer.append(puffer, static_cast<std::size_t>(n));
        }
    }

    // Every remaining line on standard output, up to its end.
    std::vector<std::string> rest() {
        std::vector<std::string> zeilen;
        if (m_aus >= 0) {
            for (std::string z = zeile(); !z.empty(); z = zeile()) zeilen.push_back(z);
        }
        return zeilen;
    }

    // Closes the input, waits for the helper's end and gives its status (128 + signal when a
    // signal ended the child); standard output stays readable.
    int status() {
        if (m_schreiber.joinable()) m_schreiber.join();
        schliesseEingabe();
        if (m_faden.joinable()) m_faden.join();
        if (m_pid > 0 && m_status == -1) {
            int roh = 0;
            ::waitpid(m_pid, &roh, 0);
            m_status = WIFEXITED(roh) ? WEXITSTATUS(roh) : 128 + WTERMSIG(roh);
        }
        return m_status;
    }

    // All of standard error, once the helper ended.
    std::string fehlerText() {
        status();
        return leseBisEnde(m_fehler);
    }

    // What is left on `fd` up to its end, e.g. of another pipe the helper writes.
    static std::string leseBisEnde(int fd) {
        std::string text;
        char puffer[4096];
        for (ssize_t n; (n = ::read(fd, puffer, sizeof puffer)) > 0;) text.append(puffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    void schliesseHelferEnden() {
        for (int* fd : {&m_helfer.ein, &m_helfer.aus, &m_helfer.fehler}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    Enden m_helfer;
    int m_ein = -1, m_aus = -1, m_fehler = -1;
    pid_t m_pid = -1;
    std::thread m_faden;
    std::thread m_schreiber;
    int m_status = -1;
    std::string m_puffer;
};

}  // namespace tessora::test
