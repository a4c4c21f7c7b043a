/*
 * Plays back a queue of prepared file dialog results. The answer methods append to the queue, and
 * open() and save() first log their arguments as a request, then take the front entry through
 * next(). An entry is used up by whichever call comes next, even one of the other kind, so answers
 * must be queued in the order the dialogs will be opened.
 */
#include "platform/ui/ScriptedFilePicker.h"

namespace tessora::platform {

void ScriptedFilePicker::answerOpen(QStringList paths) {
    Answer answer;
    answer.kind = Answer::Kind::open;
    answer.paths = std::move(paths);
    m_answers.push_back(std::move(answer));
}

void ScriptedFilePicker::answerSave(QString folder, std::optional<QString> typedName) {
    Answer answer;
    answer.kind = Answer::Kind::save;
    answer.folder = std::move(folder);
    answer.typedName = std::move(typedName);
    m_answers.push_back(std::move(answer));
}

// The empty braces give a default Answer, whose kind is cancel.
void ScriptedFilePicker::answerCancel() { m_answers.push_back({}); }

ScriptedFilePicker::Answer ScriptedFilePicker::next() {
    // An exhausted queue behaves like an endless run of cancels.
    if (m_answers.empty()) return {};
    Answer answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer;
}

QCoro::Task<QStringList> ScriptedFilePicker::open(QString title, QStringList nameFilters,
                                                  bool multiple) {
    m_requests.push_back({.kind = Request::Kind::open,
                          .title = title,
                          .nameFilters = nameFilters,
                          .multiple = multiple,
                          .suggestedName = {}});
    const Answer answer = next();
    if (answer.kind != Answer::Kind::open) co_return QStringList();
    // a single-file dialog cannot give more than one
    co_return multiple ? answer.paths : answer.paths.mid(0, 1);
}

QCoro::Task<QString> ScriptedFilePicker::save(QString title, QString suggestedName,
                                              QStringList nameFilters) {
    // The arguments are copied, not moved, because suggestedName is needed again below.
    m_requests.push_back({.kind = Request::Kind::save,
                          .title = title,
                          .nameFilters = nameFilters,
                          .multiple = false,
                          .suggestedName = suggestedName});
    const Answer answer = next();
    if (answer.kind != Answer::Kind::save) co_return QString();
    // A typed name replaces the suggestion whole, even when it is an empty string.
    co_return pathInFolder(answer.folder, answer.typedName.value_or(suggestedName));
}

}  // namespace tessora::platform
