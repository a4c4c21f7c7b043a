/*
 * Supplies tensors from recycled memory blocks and spreads loops over the process-wide FadenPool.
 * Blocks given to freigeben wait in m_frei, keyed by size, until neu finds a use for them.
 */
#include "inference/onnx/Rechenkontext.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "inference/onnx/FadenPool.h"
#include "inference/onnx/Kernel.h"
#include "inference/onnx/KernelHilfen.h"
#include "inference/onnx/Puffer.h"

namespace tessora::onnx {

namespace {

// A kept block serves a tensor up to twice smaller; beyond that it would hold memory idle.
bool passt(std::size_t block, std::size_t bedarf) { return block <= 2 * bedarf + 4096; }

}  // namespace

Tensor Rechenkontext::neu(ElementTyp typ, Form form) {
    const auto anzahl = elementAnzahl(form);
    if (!anzahl)
        throw KernelFehler("Form " + formText(form) + " ist ungültig oder zu groß");
    const std::size_t bytes = static_cast<std::size_t>(*anzahl) * elementGroesse(typ);
    // Takes the smallest kept block that is large enough; if even that is too big, so are the
    // rest. A need of 10000 bytes accepts blocks up to 24096. Reused contents are stale.
    auto it = m_frei.lower_bound(bytes);
    if (it != m_frei.end() && passt(it->first, bytes)) {
        auto puffer = std::move(it->second);
        m_frei.erase(it);
        return Tensor(typ, std::move(form), std::move(puffer));
    }
    return Tensor(typ, std::move(form), std::make_shared<Puffer>(bytes));
}

Tensor Rechenkontext::neuGenullt(ElementTyp typ, Form form) {
    Tensor t = neu(typ, std::move(form));
    auto bytes = t.roheBytes();
    if (!bytes.empty()) std::memset(bytes.data(), 0, bytes.size());
    return t;
}

void Rechenkontext::freigeben(Tensor&& tensor) {
    auto puffer = tensor.puffer();
    // The tensor must let go first, so that a count of 1 proves nobody else shares the block.
    tensor = Tensor();
    if (puffer && puffer.use_count() == 1 && puffer->groesse() > 0)
        m_frei.emplace(puffer->groesse(), std::move(puffer));
}

void Rechenkontext::parallel(std::int64_t anzahl, std::int64_t koernung,
                             const std::function<void(std::int64_t, std::int64_t)>& arbeit) {
    if (anzahl <= 0) return;
    const std::int64_t teile =
        std::clamp<std::int64_t>(anzahl / std::max<std::int64_t>(koernung, 1), 1, m_faeden);
    if (teile == 1) {
        arbeit(0, anzahl);
        return;
    }
    // The first rest parts get one extra element: 10 items with koernung 3 and 4 threads make 3
    // parts, [0, 4), [4, 7) and [7, 10).
    const std::int64_t stueck = anzahl / teile;
    const std::int64_t rest = anzahl % teile;
    FadenPool::prozess().verteile(static_cast<int>(teile), [&](int teil) {
        const std::int64_t von = teil * stueck + std::min<std::int64_t>(teil, rest);
        arbeit(von, von + stueck + (teil < rest ? 1 : 0));
    });
}

// Calls arbeit once per part; teile may exceed m_faeden, which is passed on separately.
void Rechenkontext::parallelTeile(std::int64_t teile,
                                  const std::function<void(std::int64_t)>& arbeit) {
    if (teile <= 0) return;
    if (m_faeden == 1 || teile == 1) {
        for (std::int64_t teil = 0; teil < teile; ++teil) arbeit(teil);
        return;
    }
    FadenPool::prozess().verteile(static_cast<int>(teile), [&](int teil) { arbeit(teil); },
                                  m_faeden);
}

}  // namespace tessora::onnx
