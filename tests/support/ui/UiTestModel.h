#pragma once
// The model of the probe's own test views (Tessora.UiTest): a button text and a click counter,
// so tests of the probe, the host and tools/shot see an action change the view. Thread: main.

#include <QObject>
#include <QString>

namespace tessora::test {

class ViewCatalogue;

class UiTestModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString buttonText READ buttonText CONSTANT)
    Q_PROPERTY(int clicks READ clicks NOTIFY clicksChanged)
    Q_PROPERTY(QString clicksText READ clicksText NOTIFY clicksChanged)

public:
    UiTestModel(QString buttonText, int clicks, QObject* parent = nullptr);

    QString buttonText() const { return m_buttonText; }
    int clicks() const { return m_clicks; }
    QString clicksText() const;

    Q_INVOKABLE void click();

Q_SIGNALS:
    void clicksChanged();

private:
    QString m_buttonText;
    int m_clicks;
};

// "UiTestButtons" (a button that counts its clicks) and "UiTestBroken" (a view whose binding
// fails, for the QML-error path).
void registerUiTestViews(ViewCatalogue& catalogue);

}  // namespace tessora::test
