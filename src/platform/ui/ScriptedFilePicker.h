#pragma once
// The file picker of tests and shot: it records every request and answers with the next
// scripted answer at once; without one, or with one of the other kind, it answers as a cancel.
// A save answer names the folder the user would choose and, optionally, a name typed over the
// suggestion; the result goes through the same safe join as the app's. Thread: main.

#include <deque>
#include <optional>
#include <vector>

#include "platform/ui/FilePicker.h"

namespace tessora::platform {

class ScriptedFilePicker final : public FilePicker {
public:
    struct Request {
        enum class Kind { open, save };
        Kind kind;
        QString title;
        QStringList nameFilters;
        bool multiple = false;
        QString suggestedName;
    };

    ScriptedFilePicker() = default;

    void answerOpen(QStringList paths);
    void answerSave(QString folder, std::optional<QString> typedName = std::nullopt);
    void answerCancel();

    const std::vector<Request>& requests() const { return m_requests; }

    QCoro::Task<QStringList> open(QString title, QStringList nameFilters, bool multiple) override;
    QCoro::Task<QString> save(QString title, QString suggestedName,
                              QStringList nameFilters) override;

private:
    struct Answer {
        enum class Kind { open, save, cancel };
        Kind kind = Kind::cancel;
        QStringList paths;  // open
        QString folder;  // save
        std::optional<QString> typedName;  // save
    };

    Answer next();

    std::deque<Answer> m_answers;
    std::vector<Request> m_requests;
};

}  // namespace tessora::platform
