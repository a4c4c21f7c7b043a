#pragma once
// `Symbol { name; size; color }`: a symbol drawn in one colour ("source in" over its shape). It
// draws <icon folder>/<name>.svg where the application ships one (the tray's symbols), else the
// Material Icons glyph SymbolMap names; an unknown name draws nothing and is logged once.
// The icon folder is <exe dir>/../share/tessora/icons, as the application lays it out; tests set
// their own. Thread: main (painting may run on the render thread; it reads only its copies).

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tessora::platform {

class Symbol : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    enum class Source { svg, glyph, none };

    explicit Symbol(QQuickItem* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    qreal size() const { return m_size; }
    void setSize(qreal size);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

    static void setIconFolder(const QString& folder);
    static QString iconFolder();
    // What a name draws from; a name with a path separator never reaches the folder.
    static Source sourceFor(const QString& name);

Q_SIGNALS:
    void nameChanged();
    void sizeChanged();
    void colorChanged();

private:
    QString m_name;
    qreal m_size = 16;
    QColor m_color = Qt::black;
};

}  // namespace tessora::platform
