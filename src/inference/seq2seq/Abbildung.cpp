/*
 * Maps a whole regular file read-only and passes the mapping between owners so that it is unmapped
 * once. A null pointer with size 0 stands both for an empty file and for a moved-from object, and
 * releasing either does nothing.
 */
#include "inference/seq2seq/Abbildung.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/UniqueFd.h"
#include "inference/seq2seq/Uebersetzer.h"

namespace tessora::seq2seq {

namespace {

// Takes the error number as an argument, so building the message cannot overwrite errno first.
[[noreturn]] void scheitern(const std::filesystem::path& pfad, int fehler) {
    throw Fehler(FehlerArt::datei,
                 pfad.string() + " nicht lesbar: " + std::string(std::strerror(fehler)));
}

}  // namespace

Abbildung::Abbildung(const std::filesystem::path& pfad) {
    // the mapping outlives the descriptor, which closes on every way out of here
    const base::UniqueFd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        scheitern(pfad, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        scheitern(pfad, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw Fehler(FehlerArt::datei, pfad.string() + " ist keine Datei");
    }
    m_groesse = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of 0, so an empty file gets no mapping and bytes() is an empty view.
    if (m_groesse > 0) {
        void* daten = ::mmap(nullptr, m_groesse, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (daten == MAP_FAILED) {
            scheitern(pfad, errno);
        }
        // Set only after the check, so MAP_FAILED, which is not null, never reaches munmap.
        m_daten = daten;
        // read once from start to end
        ::madvise(m_daten, m_groesse, MADV_SEQUENTIAL);
    }
}

Abbildung::~Abbildung() { freigeben(); }

Abbildung::Abbildung(Abbildung&& andere) noexcept
    : m_daten(std::exchange(andere.m_daten, nullptr)),
      m_groesse(std::exchange(andere.m_groesse, 0)) {}

Abbildung& Abbildung::operator=(Abbildung&& andere) noexcept {
    // Without this test, self-assignment would unmap the file and leave the object empty.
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
