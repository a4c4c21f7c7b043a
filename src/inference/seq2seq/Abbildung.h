#pragma once
// A file mapped read-only into memory, so model.bin is read in place instead of copied.
// Thread: any; the owner's. Opening throws Fehler (datei) naming the path. The object owns the
// mapping; moving leaves the source empty.

#include <cstddef>
#include <filesystem>

#include "base/Bytes.h"

namespace tessora::seq2seq {

class Abbildung {
public:
    explicit Abbildung(const std::filesystem::path& pfad);
    ~Abbildung();
    Abbildung(Abbildung&& andere) noexcept;
    Abbildung& operator=(Abbildung&& andere) noexcept;
    Abbildung(const Abbildung&) = delete;
    Abbildung& operator=(const Abbildung&) = delete;

    base::ByteView bytes() const { return {static_cast<const std::uint8_t*>(m_daten), m_groesse}; }

private:
    void freigeben() noexcept;

    void* m_daten = nullptr;
    std::size_t m_groesse = 0;
};

}  // namespace tessora::seq2seq
