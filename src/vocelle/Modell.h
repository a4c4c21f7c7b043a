#pragma once
// One model graph of the set as the engine runs it: named inputs in, one named output out.
// The interpreter's session is the implementation; tests script their own.
// Thread: the engine's (one run at a time). Errors are the runtime's own descriptions.

#include <map>
#include <string>

#include "base/Expected.h"
#include "vocelle/Tensor.h"

namespace tessora::vocelle {

class Modell {
public:
    virtual ~Modell() = default;

    using Eingaben = std::map<std::string, const Tensor*>;

    // Runs the graph with exactly `eingaben` and gives the output named `ausgabe`.
    virtual base::Expected<Tensor, std::string> lauf(const Eingaben& eingaben, const std::string& ausgabe) = 0;
};

}  // namespace tessora::vocelle
