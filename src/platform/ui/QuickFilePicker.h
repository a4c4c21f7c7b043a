#pragma once
// The application's file picker: Qt Quick's FileDialog inside a modal window of its own, titled
// like the dialog (FilePickerWindow.qml), made from the given engine for each request and gone
// when the request ends. Closing the window counts as a cancel. Thread: main (the engine's).

#include <optional>

#include "platform/ui/FilePicker.h"

class QQmlEngine;

namespace tessora::platform {

class QuickFilePicker final : public FilePicker {
public:
    explicit QuickFilePicker(QQmlEngine& engine);

    QCoro::Task<QStringList> open(QString title, QStringList nameFilters, bool multiple) override;
    QCoro::Task<QString> save(QString title, QString suggestedName,
                              QStringList nameFilters) override;

    // FileDialog.fileMode
    enum class Mode { openFile = 0, openFiles = 1, saveFile = 2 };

private:
    struct Chosen {
        QStringList files;
        QString folder;
    };
    QCoro::Task<std::optional<Chosen>> run(QString title, Mode mode, QStringList nameFilters,
                                           QString suggestedName);

    QQmlEngine& m_engine;
};

}  // namespace tessora::platform
