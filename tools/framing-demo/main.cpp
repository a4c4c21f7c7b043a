// framing-demo: runs the framing types from the shell. Exit 0 on success, 1 on failure, 2 on
// a usage error; see the table below for the subcommands.

#include "FramingDemo.h"

namespace tessora::framingdemo {

namespace {

constexpr tools::Subcommand commands[] = {
    {"crops", "--source BREITExHÖHE --aspect A:B --zoom tight|normal|wide --boxes DATEI",
     "Ausschnitte der automatischen Bildführung, ein Bild alle 1/30 s, als CSV", crops},
    {"format", "TEXT", "liest ein Videoformat wie 1280x720@30 und schreibt es wieder", format},
    {"image",
     "--in BILD --output BREITExHÖHE@BILDER --out PNG [--zoom tight|normal|wide] [--light STÄRKE]\n"
     "        [--exposure EV] [--warmth K] [--tint T] [--contrast F] [--saturation F] "
     "[--sharpness S]",
     "erkennt Gesichter in einem Bild, rahmt, hellt auf und schreibt den Ausschnitt als PNG",
     image},
};

}  // namespace

}  // namespace tessora::framingdemo

int main(int argc, char** argv) {
    using namespace tessora::framingdemo;
    return tessora::tools::runSubcommand("framing-demo", commands, argc, argv);
}
