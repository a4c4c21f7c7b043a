// aurello: the speech-recognition helper the interpreter engine starts as a child process.
#include "aurello/Aurello.h"
#include "aurello/TdtPaket.h"

namespace {
// Threads of the interpreter's pool; aurello has no option for them.
constexpr int kFaeden = 4;
}  // namespace

int main(int argc, char** argv) {
    aurello::lauf(argc, argv, [] { return aurello::erzeugeTdtPaket(kFaeden); });
}
