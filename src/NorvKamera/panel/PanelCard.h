#pragma once
// Which detail card of the panel is open, and the panel's one open-card state that every card
// tile toggles (`toggle`: the open card closes, any other opens). QML reads `open` as the
// card's number, -1 for none. Thread: main.

#include <optional>

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tessora {

enum class PanelCard { framing, voice, camera, background, uebersetzen };

class OpenCard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel owns its open card")
    Q_PROPERTY(int open READ openValue NOTIFY openChanged)

public:
    enum Card { Framing, Voice, Camera, Background, Uebersetzen };
    Q_ENUM(Card)

    explicit OpenCard(QObject* parent = nullptr);

    std::optional<PanelCard> open() const { return m_open; }
    void setOpen(std::optional<PanelCard> card);
    void toggle(PanelCard card);
    bool isOpen(PanelCard card) const { return m_open == card; }

    int openValue() const { return m_open ? static_cast<int>(*m_open) : -1; }
    // `card` is a Card; anything else is ignored.
    Q_INVOKABLE void toggleCard(int card);

Q_SIGNALS:
    void openChanged();

private:
    std::optional<PanelCard> m_open;
};

}  // namespace tessora
