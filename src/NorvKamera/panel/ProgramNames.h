#pragma once
// The names the panel shows for program identifiers (profile apps, microphone users): the
// desktop entry's Name= through consumerDisplayName, else the identifier as it is, and those
// names as one German-style list ("A, B und C"). The lookup reads .desktop files, and the views
// rebuild on every change of the model, so the last list's names are kept until the list
// changes. Thread: main. The names are only shown, never used as paths.

#include <string>
#include <vector>

#include <QString>

namespace tessora {

class ProgramNames {
public:
    // The display names of `ids`, in their order.
    const std::vector<std::string>& names(const std::vector<std::string>& ids);
    // The names of `ids` as a conjunction list of the panel's locale; empty for no ids.
    QString list(const std::vector<std::string>& ids);

private:
    std::vector<std::string> m_ids;
    std::vector<std::string> m_names;
    bool m_looked = false;
};

}  // namespace tessora
