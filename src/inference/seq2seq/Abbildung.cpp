#include "inference/seq2seq/Abbildung.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "inference/seq2seq/Uebersetzer.h"

namespace tessora::seq2seq {

namespace {

[[noreturn]] void scheitern(const std::filesystem::path& pfad, int fehler) {
    throw Fehler(FehlerArt::datei,
                 pfad.string() + " nicht lesbar: " + std::string(std::strerror(fehler)));
}

}  // namespace

Abbildung::Abbildung(const std::filesystem::path& pfad) {
    const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        scheitern(pfad, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int fehler = errno;
        ::close(fd);
        scheitern(pfad, fehler);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw Fehler(FehlerArt::datei, pfad.string() + " ist keine Datei");
    }
    m_groesse = static_cast<std::size_t>(info.st_size);
    if (m_groesse > 0) {
        void* daten = ::mmap(nullptr, m_groesse, PROT_READ, MAP_PRIVATE, fd, 0);
        if (daten == MAP_FAILED) {
            const int fehler = errno;
            ::close(fd);
            scheitern(pfad, fehler);
        }
        m_daten = daten;
        // read once from start to end
        ::madvise(m_daten, m_groesse, MADV_SEQUENTIAL);
    }
    ::close(fd);
}

Abbildung::~Abbildung() { freigeben(); }

Abbildung::Abbildung(Abbildung&& andere) noexcept
    : m_daten(std::exchange(andere.m_daten, nullptr)),
      m_groesse(std::exchange(andere.m_groesse, 0)) {}

Abbildung& Abbildung::operator=(Abbildung&& andere) noexcept {
    if (this != &andere) {
        freigeben();
        m_daten = std::exchange(andere.m_daten, nullptr);
        m_groesse = std::exchange(andere.m_groesse, 0);
    }
    return *this;
}

void Abbildung::freigeben() noexcept {
    if (m_daten != nullptr) {
        ::munmap(m_daten, m_groesse);
        m_daten = nullptr;
        m_groesse = 0;
    }
}

}  // namespace tessora::seq2seq
