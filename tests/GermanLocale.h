#pragma once
// Puts the process under de_DE.UTF-8 (decimal comma) for tests that check that numbers in texts
// do not follow the locale. Builds the locale into a temporary folder when the machine has none
// generated (package locales brings localedef). Restores the previous locale when it goes.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace tessora::testing {

class GermanLocale {
public:
    GermanLocale() : m_previous(std::setlocale(LC_ALL, nullptr)) {
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
            m_active = true;
            return;
        }
        const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                             ("tessora-locale-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.utf8").string() + "' >/dev/null 2>&1";
        [[maybe_unused]] const int status = std::system(command.c_str());
        ::setenv("LOCPATH", folder.c_str(), 1);
        m_active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        ::unsetenv("LOCPATH");
        // The locale's files are mapped once loaded.
        std::filesystem::remove_all(folder);
    }
    ~GermanLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;

    // Whether de_DE.UTF-8 is in force.
    bool active() const { return m_active; }

private:
    std::string m_previous;
    bool m_active = false;
};

}  // namespace tessora::testing
