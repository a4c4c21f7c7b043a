#pragma once
// The question before sharing starts, as its dialog shows it: the title, the text, the two
// buttons and the box the user must tick; the share button is enabled exactly while the box is
// ticked. AppModelTeilen makes one per question and hands it to its dialog.
// Thread: main.

#include <QObject>
#include <QString>

namespace tessora {

class TeilenBestaetigung final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString titel READ titel CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(QString teilenKnopf READ teilenKnopf CONSTANT)
    Q_PROPERTY(QString abbrechenKnopf READ abbrechenKnopf CONSTANT)
    Q_PROPERTY(QString kaestchenTitel READ kaestchenTitel CONSTANT)
    Q_PROPERTY(bool kaestchen READ kaestchen WRITE setKaestchen NOTIFY kaestchenChanged)
    Q_PROPERTY(bool teilenAktiv READ teilenAktiv NOTIFY teilenAktivChanged)

public:
    explicit TeilenBestaetigung(QObject* parent = nullptr);
    ~TeilenBestaetigung() override;

    static QString titel();
    static QString text();
    static QString teilenKnopf();
    static QString abbrechenKnopf();
    static QString kaestchenTitel();

    bool kaestchen() const { return m_kaestchen; }
    Q_INVOKABLE void setKaestchen(bool an);
    // The first button: only with the box ticked.
    bool teilenAktiv() const { return m_kaestchen; }

Q_SIGNALS:
    void kaestchenChanged();
    void teilenAktivChanged();

private:
    bool m_kaestchen = false;
};

}  // namespace tessora
