// lingrel: the translation helper the interpreter engine starts as a child process.
#include <cstdio>
#include <cstdlib>

#include "inference/seq2seq/Uebersetzer.h"
#include "lingrel/Lingrel.h"

int main(int argc, char** argv) {
    tessora::seq2seq::setzeLogStufe(tessora::seq2seq::LogStufe::warnung);
    const mt::Fabrik fabrik = [](const mt::Optionen& o) {
        return mt::ladeOpus(o.modell, o.tokenizer, o.marke, o.threads, o.sperre);
    };
    const int status = mt::lauf(argc, argv, fabrik, "opus-ct2-nativ");
    std::fflush(stdout);
    std::fflush(stderr);
    // The reader thread may still be blocked reading standard input: end without waiting for
    // it, without exit handlers and static destructors.
    std::_Exit(status);
}
