#pragma once
// The model's weights by variable name, converted from model.bin's stored types: float16,
// bfloat16 and int16 (with its scalar scale) become float32; int8 (with one scale per row) stays
// int8 for Rechentyp::int8. Names resolve through the file's aliases, where an alias also stands
// for its name + "_scale". Thread: loading thread while the model is built; afterwards read-only.
// Throws Fehler naming the variable; every name asked for is marked, so the model can refuse
// variables it never used.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inference/seq2seq/Matrix.h"
#include "inference/seq2seq/ModellDatei.h"
#include "inference/seq2seq/Uebersetzer.h"

namespace tessora::seq2seq {

class Gewichte {
public:
    // The file's bytes must stay readable until loese().
    Gewichte(const ModellDatei& datei, Rechentyp rechentyp);

    // Whether the name is a variable or an alias (marks nothing).
    bool hat(const std::string& name) const;

    // A linear layer's or an embedding's weight of `zeilen` × `spalten` (0: any), with its
    // "_scale" when stored as an integer type.
    const Matrix& matrix(const std::string& name, std::size_t zeilen, std::size_t spalten);
    // A float tensor of the given form; a 0 in the form takes what the file has.
    const Tensor& tensor(const std::string& name, const std::vector<std::size_t>& form);
    const Tensor* tensorFallsDa(const std::string& name, const std::vector<std::size_t>& form);
    // A scalar of any numeric type (flags are int8, counts int16).
    std::optional<double> skalar(const std::string& name);
    std::optional<Datentyp> skalarTyp(const std::string& name) const;

    // Marks a name as seen without reading it (values the model may ignore).
    void uebergehe(const std::string& name) { m_benutzt.insert(name); }

    // "<seite>/<name>", or the bare name where older files keep a value for both sides there.
    std::string seitenName(const std::string& seite, const std::string& name) const;

    // Names of the file (variables and aliases) that nobody asked for, in file order.
    std::vector<std::string> unbenutzt() const;
    // Forgets the file; converted weights stay.
    void loese();

private:
    const RohVariable* aufloesen(const std::string& name) const;
    const RohVariable& benutze(const std::string& name);

    Rechentyp m_rechentyp;
    std::vector<std::string> m_namen;  // file order
    std::unordered_map<std::string, const RohVariable*> m_variablen;
    std::unordered_map<std::string, std::string> m_aliase;
    std::unordered_set<std::string> m_benutzt;
    // node-based, so layers may keep pointers
    std::unordered_map<std::string, Matrix> m_matrizen;
    std::unordered_map<std::string, Tensor> m_tensoren;
};

}  // namespace tessora::seq2seq
