// tessora-backdrop ki pruefen|laden|entfernen | ki erzeugen --into DIR TEXT, each with
// [--helfer PATH]: runs one command of the local image model as the backdrop editor would, with
// the models folder in the support folder, and prints every phase change ("phase downloading
// 0.25", "phase idle", "phase failed TEXT") and of modelsReady; `erzeugen` ends with the new
// picture's file name. Exit 1 when the command ends failed or makes no picture.

#include <cstdio>
#include <string>

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>

#include "Backdrop.h"
#include "NorvKamera/backgrounds/LocalImageModel.h"
#include "base/MainQueue.h"

namespace tessora::backdroptool {

namespace {

void printPhase(const LocalImagePhase& phase) {
    switch (phase.kind) {
    case LocalImagePhase::Kind::idle: std::printf("phase idle\n"); break;
    case LocalImagePhase::Kind::downloading: std::printf("phase downloading %g\n", phase.fraction); break;
    case LocalImagePhase::Kind::generating: std::printf("phase generating %g\n", phase.fraction); break;
    case LocalImagePhase::Kind::failed:
        std::printf("phase failed %s\n", phase.text.toStdString().c_str());
        break;
    }
    std::fflush(stdout);
}

}  // namespace

int ki(const tools::Arguments& arguments) {
    if (arguments.empty()) return tools::badArguments("ki braucht pruefen, laden, entfernen oder erzeugen");
    const std::string& verb = arguments[0];
    std::string helper;
    std::string into;
    tools::Arguments texts;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if ((argument == "--helfer" || argument == "--into") && i + 1 < arguments.size()) {
            (argument == "--helfer" ? helper : into) = arguments[++i];
        } else if (argument.starts_with("--")) {
            return tools::badArguments("ki: unbekannt oder ohne Wert: " + argument);
        } else {
            texts.push_back(argument);
        }
    }
    const bool erzeugen = verb == "erzeugen";
    if (erzeugen && (into.empty() || texts.size() != 1))
        return tools::badArguments("ki erzeugen braucht --into DIR und genau einen TEXT");
    if (!erzeugen && (!into.empty() || !texts.empty()))
        return tools::badArguments("ki " + verb + " nimmt weder --into noch einen TEXT");
    if (!erzeugen && verb != "pruefen" && verb != "laden" && verb != "entfernen")
        return tools::badArguments("ki kennt pruefen, laden, entfernen und erzeugen, nicht »" + verb + "«");

    int argc = 1;
    char name[] = "tessora-backdrop";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    base::MainQueue main;
    LocalImageModel model({.mainQueue = &main, .helper = helper});
    QEventLoop loop;
    QObject::connect(&model, &LocalImageModel::phaseChanged, [&] {
        printPhase(model.phase());
        if (!model.phase().busy()) loop.quit();
    });
    QObject::connect(&model, &LocalImageModel::modelsReadyChanged, [&] {
        std::printf("modelsReady %s\n", model.modelsReady().value_or(false) ? "true" : "false");
        std::fflush(stdout);
    });

    if (erzeugen) {
        const auto file = QCoro::waitFor(model.generate(texts[0], into));
        if (file) std::printf("%s\n", file->c_str());
        return file ? 0 : 1;
    }
    if (verb == "pruefen") {
        model.pruefeModelle();
    } else if (verb == "entfernen") {
        model.entferneModelle();
    } else {
        model.ladeModelle();
        if (model.phase().busy()) loop.exec();
    }
    return model.phase().kind == LocalImagePhase::Kind::failed ? 1 : 0;
}

}  // namespace tessora::backdroptool
