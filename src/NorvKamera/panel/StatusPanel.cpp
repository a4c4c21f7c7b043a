/*
 * Produces three lines of text about the camera, the virtual camera and the privacy mode. inputsOf
 * gathers the model's values into a plain Inputs, the line functions turn that into text, and show
 * stores the lines and signals those that changed. The lines can therefore also be driven by
 * Inputs alone, without a model.
 */
#include "NorvKamera/panel/StatusPanel.h"

#include <utility>

#include <QCoreApplication>

#include "NorvKamera/core/AppModel.h"

namespace tessora {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

QString cameraLineOf(const StatusPanel::Inputs& inputs) {
    // An error replaces the whole line, even when a name and a format are known.
    if (inputs.cameraError) return text(*inputs.cameraError);
    // The format decides whether the camera counts as on; a selected camera's name alone still
    // gives "aus".
    if (!inputs.inputFormat) return QCoreApplication::translate("StatusPanel", "Kamera: aus");
    const QString format = text(*inputs.inputFormat);
    if (!inputs.cameraName) return QCoreApplication::translate("StatusPanel", "Kamera: %1").arg(format);
    // Both values go into one arg call, so a "%2" inside a camera's name is not taken for a
    // placeholder.
    return QCoreApplication::translate("StatusPanel", "Kamera: %1, %2")
        .arg(text(*inputs.cameraName), format);
}

QString virtualCameraLineOf(const StatusPanel::Inputs& inputs) {
    if (!inputs.sinkConnected) {
        return QCoreApplication::translate("StatusPanel", "Virtuelle Kamera: nicht verbunden");
    }
    QString line = QCoreApplication::translate("StatusPanel", "Virtuelle Kamera: verbunden, Bedarf %1")
                       .arg(inputs.demand);
    // Example: demand 2 with the names A and B ends in "Bedarf 2 (A, B)"; without names there is
    // no bracket.
    if (!inputs.consumerNames.empty()) {
        QStringList names;
        for (const auto& name : inputs.consumerNames) names << text(name);
        line += QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    return line;
}

// Sets `field` and says whether it changed.
bool assign(QString& field, QString value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

}  // namespace

StatusPanel::Inputs StatusPanel::inputsOf(const AppModel& model) {
    Inputs inputs;
    if (const auto camera = model.selectedCamera()) inputs.cameraName = camera->name;
    if (const auto& format = model.inputFormat()) inputs.inputFormat = format->text();
    inputs.cameraError = model.cameraError();
    inputs.sinkConnected = model.cameraConnected();
    inputs.demand = model.demand();
    inputs.consumerNames = model.consumerDisplayNames();
    inputs.privacy = model.privacy();
    return inputs;
}

StatusPanel::StatusPanel(AppModel& model, std::function<void()> quit, QObject* parent)
    : StatusPanel(std::move(quit), parent) {
    // The other constructor has already shown the empty inputs; this replaces them before anyone
    // can be connected.
    show(inputsOf(model));
    // Passing `this` as context ends the connection when the panel is destroyed, so the lambda
    // can't run on a dead object.
    connect(&model, &AppModel::changed, this, [this, &model] { show(inputsOf(model)); });
}

StatusPanel::StatusPanel(std::function<void()> quit, QObject* parent)
    : QObject(parent), m_quit(std::move(quit)) {
    show(Inputs{});
}

void StatusPanel::show(const Inputs& inputs) {
    // Each line is signalled before the next is assigned, so a slot on the first signal still
    // reads the old text of the later lines.
    if (assign(m_cameraLine, cameraLineOf(inputs))) Q_EMIT cameraLineChanged();
    if (assign(m_virtualCameraLine, virtualCameraLineOf(inputs))) Q_EMIT virtualCameraLineChanged();
    if (assign(m_privacyLine, title(inputs.privacy))) Q_EMIT privacyLineChanged();
}

void StatusPanel::quit() {
    // The callback may be empty, and calling an empty std::function throws.
    if (m_quit) m_quit();
}

}  // namespace tessora
