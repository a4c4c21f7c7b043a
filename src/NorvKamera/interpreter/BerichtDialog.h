#pragma once
// The two windows the report export needs: the save dialog that picks the file, and the alert
// of a failed write. The interpreter interface implements them with its dialogs; tests script
// them. Thread: main. waehleDatei gives none when the user cancels.

#include <filesystem>
#include <optional>
#include <string>

#include <QCoroTask>

namespace tessora {

class BerichtDialog {
public:
    struct Wahl {
        std::string vorschlag;  // the proposed file name
        std::string nachricht;  // the line the dialog shows above the files
        // Only JSON files are offered.
        std::string endung = "json";
    };

    virtual ~BerichtDialog() = default;

    // Brings the application to the front and asks for the file; none when cancelled.
    virtual QCoro::Task<std::optional<std::filesystem::path>> waehleDatei(Wahl wahl) = 0;
    // A modal alert with its message and an informative text.
    virtual void zeigeFehler(const std::string& nachricht, const std::string& information) = 0;
};

}  // namespace tessora
