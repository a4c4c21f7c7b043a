// The four banner kinds; the warning has no title, the error carries a control.
import QtQuick
import QtQuick.Layouts
import Tessora.NorvUI

NorvPage {
    objectName: "banners"
    implicitWidth: 520

    NorvBanner {
        objectName: "infoBanner"
        Layout.fillWidth: true
        kind: NorvBannerKind.Info
        title: "Hinweis"
        message: "Updates werden im Hintergrund geladen."
    }
    NorvBanner {
        objectName: "successBanner"
        Layout.fillWidth: true
        kind: NorvBannerKind.Success
        title: "Gesendet"
        message: "Ticket #4711 ist angelegt."
    }
    NorvBanner {
        objectName: "warningBanner"
        Layout.fillWidth: true
        kind: NorvBannerKind.Warning
        message: "Die Verbindung ist langsam."
    }
    NorvBanner {
        objectName: "errorBanner"
        Layout.fillWidth: true
        kind: NorvBannerKind.Error
        title: NorvStrings.error
        message: "Der Server ist nicht erreichbar."

        NorvSecondaryButton {
            objectName: "errorRetryButton"
            text: NorvStrings.retry
        }
    }
}
