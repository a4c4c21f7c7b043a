// vocelle: the speech-synthesis helper the interpreter engine starts as a child process.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "inference/onnx/Sitzung.h"
#include "vocelle/TextToSpeech.h"
#include "vocelle/Vocelle.h"

int main(int argc, char** argv) {
    namespace v = tessora::vocelle;
    const v::Fabrik fabrik = [](const std::string& modelle, std::int32_t faeden)
        -> tessora::base::Expected<std::unique_ptr<v::Motor>, std::string> {
        auto motor = v::loadModelSet(modelle, faeden);
        if (!motor) return tessora::base::unexpected(motor.error());
        return std::unique_ptr<v::Motor>(std::move(motor).value());
    };
    const int status = v::lauf(argc, argv, fabrik, std::string(tessora::onnx::interpreterName));
    std::fflush(stdout);
    std::fflush(stderr);
    // The interpreter's pool threads live until the process ends: end without joining them.
    std::_Exit(status);
}
