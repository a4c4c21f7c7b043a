/*
 * Turns fixture JSON into a Fixture or a single error text. The bytes go to a FixtureObject for
 * the top level, and from there each action gets its own child object that the action reader
 * consumes. A failure doesn't stop the reading: the accessors hand back fallbacks, and the shared
 * error slot keeps the first message. That slot decides the result only after all keys have been
 * read, so a half-filled Fixture never leaves on error.
 */
#include "support/ui/Fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QKeySequence>

#include "support/ui/FixtureObject.h"

namespace tessora::test {

namespace {

// The names counted to find an action's kind. A new kind needs an entry here and its own branch in
// readAction, whose last else takes whatever is left as advance.
const QString actionKinds[] = {QStringLiteral("click"), QStringLiteral("press"),
                               QStringLiteral("hover"), QStringLiteral("key"),
                               QStringLiteral("wheel"), QStringLiteral("set"),
                               QStringLiteral("advance")};

std::optional<Qt::MouseButton> buttonNamed(const QString& name) {
    if (name == QLatin1String("left")) return Qt::LeftButton;
    if (name == QLatin1String("right")) return Qt::RightButton;
    if (name == QLatin1String("middle")) return Qt::MiddleButton;
    return std::nullopt;
}

std::optional<Qt::KeyboardModifier> modifierNamed(const QString& name) {
    if (name == QLatin1String("shift")) return Qt::ShiftModifier;
    if (name == QLatin1String("control")) return Qt::ControlModifier;
    if (name == QLatin1String("alt")) return Qt::AltModifier;
    if (name == QLatin1String("meta")) return Qt::MetaModifier;
    return std::nullopt;
}

// Without a "button" key the action keeps its default, the left button. Modifiers add up, so
// ["shift", "alt"] gives Shift and Alt together; an entry that isn't a string turns into empty
// text and fails as an unknown name.
void readPointer(FixtureObject& item, FixtureAction& action) {
    if (item.has(QStringLiteral("button"))) {
        const QString name = item.text(QStringLiteral("button"));
        if (const auto button = buttonNamed(name)) {
            action.button = *button;
        } else {
            item.fail(QStringLiteral("button"), QStringLiteral("unbekannte Taste „%1“").arg(name));
        }
    }
    const QJsonArray modifiers = item.array(QStringLiteral("modifiers"));
    for (const QJsonValue& value : modifiers) {
        if (const auto modifier = modifierNamed(value.toString())) {
            action.modifiers |= *modifier;
        } else {
            item.fail(QStringLiteral("modifiers"),
                      QStringLiteral("unbekannte Umschalttaste „%1“").arg(value.toString()));
        }
    }
}

FixtureAction readAction(FixtureObject& item) {
    FixtureAction action;
    action.path = item.path();
    int kinds = 0;
    for (const QString& kind : actionKinds) kinds += item.has(kind) ? 1 : 0;
    // {"click": "ok", "hover": "ok"} counts 2 and an action without a kind counts 0; both stop
    // here, before the branches below would silently pick one.
    if (kinds != 1) {
        // The empty key makes the message name the action itself, such as "actions[2]: …".
        item.fail(QString(), QStringLiteral("genau eine Aktion erwartet (click, press, hover, key, "
                                            "wheel, set oder advance)"));
        return action;
    }
    if (item.has(QStringLiteral("click")) || item.has(QStringLiteral("press"))) {
        const bool click = item.has(QStringLiteral("click"));
        action.kind = click ? FixtureAction::Kind::click : FixtureAction::Kind::press;
        action.name = item.text(click ? QStringLiteral("click") : QStringLiteral("press"));
        readPointer(item, action);
    } else if (item.has(QStringLiteral("hover"))) {
        action.kind = FixtureAction::Kind::hover;
        action.name = item.text(QStringLiteral("hover"));
    } else if (item.has(QStringLiteral("key"))) {
        action.kind = FixtureAction::Kind::key;
        const QString text = item.text(QStringLiteral("key"));
        // PortableText keeps key names independent of platform and language. "Ctrl+A" yields key A
        // with Control, while "Ctrl+K, Ctrl+C" has count 2 and empty text count 0, so both are
        // refused before sequence[0] is touched.
        const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
        if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown) {
            item.fail(QStringLiteral("key"), QStringLiteral("unbekannte Taste „%1“").arg(text));
        } else {
            action.key = sequence[0].key();
            // Modifiers for a key come from the sequence text alone. A separate "modifiers" key
            // stays unread here and is reported as unknown by finish().
            action.modifiers = sequence[0].keyboardModifiers();
        }
    } else if (item.has(QStringLiteral("wheel"))) {
        action.kind = FixtureAction::Kind::wheel;
        // Null here means "wheel" is no object, which is already recorded; the name then stays
        // empty and the check at the end adds nothing.
        if (FixtureObject* wheel = item.object(QStringLiteral("wheel"))) {
            action.name = wheel->text(QStringLiteral("name"));
            action.angleY = wheel->integer(QStringLiteral("angleY"));
        }
    } else if (item.has(QStringLiteral("set"))) {
        action.kind = FixtureAction::Kind::set;
        if (FixtureObject* set = item.object(QStringLiteral("set"))) {
            action.name = set->text(QStringLiteral("name"));
            action.property = set->text(QStringLiteral("property"));
            action.value = set->value(QStringLiteral("value"));
            if (action.property.isEmpty()) {
                // Failing through the child gives the longer path, "actions[2].set.property".
                set->fail(QStringLiteral("property"), QStringLiteral("fehlt"));
            }
        }
    } else {
        action.kind = FixtureAction::Kind::advance;
        action.seconds = item.number(QStringLiteral("advance"));
        if (action.seconds < 0) {
            item.fail(QStringLiteral("advance"), QStringLiteral("erwartet Sekunden ab 0"));
        }
    }
    // Key and advance have no target item; the other kinds need an objectName. {"wheel":
    // {"angleY": 120}} as first action ends in "actions[0]: der objectName fehlt".
    if (action.kind != FixtureAction::Kind::key && action.kind != FixtureAction::Kind::advance &&
        action.name.isEmpty() && !item.error()) {
        item.fail(QString(), QStringLiteral("der objectName fehlt"));
    }
    return action;
}

}  // namespace

// Only a failed open puts the file name in the message; errors from parse() pass through with just
// their key path or position.
std::variant<Fixture, QString> Fixture::read(const QString& file) {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        return QStringLiteral("%1: nicht lesbar: %2").arg(file, input.errorString());
    }
    return parse(input.readAll());
}

std::variant<Fixture, QString> Fixture::parse(const QByteArray& json) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return QStringLiteral("kein JSON (Zeichen %1): %2")
            .arg(parseError.offset)
            .arg(parseError.errorString());
    }
    // An array is valid JSON at the top level too, so it parses without error and has to be
    // refused separately.
    if (!document.isObject()) return QStringLiteral("kein JSON-Objekt");

    Fixture fixture;
    FixtureObject top(document.object(), QString());
    fixture.view = top.text(QStringLiteral("view"));
    const QJsonValue size = top.value(QStringLiteral("size"));
    if (size.isArray()) {
        const QJsonArray pair = size.toArray();
        // A list of any other length gives 0 for both sides, and the range test then fails before
        // pair[0] is looked at. toInt() also gives 0 for a fraction, so [800.5, 600] is refused.
        const int width = pair.size() == 2 ? pair[0].toInt(0) : 0;
        const int height = pair.size() == 2 ? pair[1].toInt(0) : 0;
        if (width <= 0 || height <= 0 || pair[0].toDouble() != width ||
            pair[1].toDouble() != height) {
            top.fail(QStringLiteral("size"),
                     QStringLiteral("erwartet [Breite, Höhe] in ganzen Pixeln oder \"implicit\""));
        } else {
            fixture.size = QSize(width, height);
        }
    } else if (!size.isUndefined() && size != QJsonValue(QStringLiteral("implicit"))) {
        // A missing key and "implicit" both leave the size unset. JSON null is not undefined, so
        // it lands here like any other wrong value.
        top.fail(QStringLiteral("size"),
                 QStringLiteral("erwartet [Breite, Höhe] in ganzen Pixeln oder \"implicit\""));
    }
    fixture.dark = top.boolean(QStringLiteral("dark"));
    // The struct's own clock serves as fallback, so a fixture without the key keeps the fixed
    // default time.
    fixture.clock = top.dateTime(QStringLiteral("clock"), fixture.clock);
    const QJsonValue model = top.value(QStringLiteral("model"));
    if (model.isObject()) {
        // Taken over raw: finish() checks that "model" was read, not the keys inside it.
        fixture.model = model.toObject();
    } else if (!model.isUndefined()) {
        top.fail(QStringLiteral("model"), QStringLiteral("erwartet ein Objekt"));
    }
    // The items belong to top and live as long as it does; readAction copies what it needs, so the
    // Fixture holds no pointer to them.
    for (FixtureObject* item : top.objects(QStringLiteral("actions"))) {
        fixture.actions.push_back(readAction(*item));
    }
    // Must follow the last read, since any key not asked for by now counts as unknown.
    top.finish();
    if (const auto error = top.error()) return *error;
    return fixture;
}

}  // namespace tessora::test
