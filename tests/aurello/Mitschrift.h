/*
 * Collects what is written to a descriptor and gives it back in three forms, each built on the one
 * before: the raw text, its lines, and the lines parsed as JSON.
 */
#pragma once
// A memory file that stands in for standard output or error: written without ever blocking,
// read back as text or as protocol lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace aurello::test {

class Mitschrift {
public:
    Mitschrift() : m_fd(::memfd_create("aurello-test", MFD_CLOEXEC)) { EXPECT_GE(m_fd, 0); }
    ~Mitschrift() { ::close(m_fd); }
    // The object owns its descriptor; a copy would close it a second time.
    Mitschrift(const Mitschrift&) = delete;
    Mitschrift& operator=(const Mitschrift&) = delete;

    int fd() const { return m_fd; }

    std::string text() const {
        std::string text;
        char puffer[65536];
        ssize_t n;
        off_t pos = 0;
        // pread reads at its own position and leaves the file offset alone, so writing goes on at
        // the end even after a test has looked.
        while ((n = ::pread(m_fd, puffer, sizeof puffer, pos)) > 0) {
            text.append(puffer, static_cast<std::size_t>(n));
            pos += n;
        }
        return text;
    }

    std::vector<std::string> zeilen() const {
        std::vector<std::string> zeilen;
        const std::string alles = text();
        std::size_t anfang = 0;
        for (std::size_t ende; (ende = alles.find('\n', anfang)) != std::string::npos; anfang = ende + 1) {
            zeilen.push_back(alles.substr(anfang, ende - anfang));
        }
        // anfang stands behind the last line feed, so it equals the size only if the text is empty
        // or ends with one.
        EXPECT_EQ(anfang, alles.size()) << "a line without its line feed";
        return zeilen;
    }

    std::vector<nlohmann::json> json() const {
        std::vector<nlohmann::json> zeilen;
        for (const auto& zeile : this->zeilen()) zeilen.push_back(nlohmann::json::parse(zeile));
        return zeilen;
    }

private:
    int m_fd;
};

}  // namespace aurello::test
