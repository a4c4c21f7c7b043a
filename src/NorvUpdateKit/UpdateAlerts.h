#pragma once
// The kit's informational alert: message, informative text, buttons and an optional QML
// accessory below the text. The application adapts it onto its own alerts; tests script it.
// Thread: main; the task ends once the user has answered.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>

namespace tessora::update {

class UpdateAlerts {
public:
    struct Alert {
        std::string message;
        std::string informativeText;
        // In order; the first is the default button.
        std::vector<std::string> buttons;
        // A view below the informative text: a QML file made with these text properties set
        // (texts travel as values, never as QML source); none: no accessory.
        struct Accessory {
            std::string qmlUrl;
            std::vector<std::pair<std::string, std::string>> properties{};

            bool operator==(const Accessory&) const = default;
        };
        std::optional<Accessory> accessory{};

        bool operator==(const Alert&) const = default;
    };

    virtual ~UpdateAlerts() = default;

    // The index of the chosen button, or abortedModalResponse (−1001) when the alert was ended
    // otherwise (closed, or ended by endSheetsAndModals).
    virtual QCoro::Task<int> show(Alert alert) = 0;
};

}  // namespace tessora::update
