// The kit's text roles and components on one scrolling page, each with sample content: the
// roles, the buttons, the badges, the banners (the countdown starts 8 s before its retry when the
// page is made), the progress rows and the empty state.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora.NorvDesign
import Tessora.NorvUI

Rectangle {
    id: root

    objectName: "gallery"
    color: Norv.colors.surfaceBg
    implicitWidth: 600
    implicitHeight: page.implicitHeight + 2 * NorvSpacing.lg

    NorvGalleryModel {
        id: gallery
        clock: UiClock
    }

    Flickable {
        id: scroller
        objectName: "galleryScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: page.implicitHeight + 2 * NorvSpacing.lg
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
            visible: size < 1
        }

        ColumnLayout {
            id: page
            x: NorvSpacing.lg
            y: NorvSpacing.lg
            width: scroller.width - 2 * NorvSpacing.lg
            spacing: NorvSpacing.lg

            NorvText {
                objectName: "kicker"
                role: NorvTextRole.Kicker
                source: qsTr("Kicker")
            }
            NorvText {
                objectName: "display"
                Layout.fillWidth: true
                role: NorvTextRole.Display
                brand: true
                source: qsTr("Display")
                wrapMode: Text.Wrap
            }
            NorvText {
                objectName: "h2"
                Layout.fillWidth: true
                role: NorvTextRole.H2
                source: qsTr("Ueberschrift H2")
                wrapMode: Text.Wrap
            }
            NorvText {
                objectName: "h3"
                Layout.fillWidth: true
                role: NorvTextRole.H3
                source: qsTr("Ueberschrift H3")
                wrapMode: Text.Wrap
            }
            NorvText {
                objectName: "body"
                Layout.fillWidth: true
                role: NorvTextRole.Body
                source: qsTr("Fliesstext in der Systemschrift. Marke als Akzent, nicht als Tapete.")
                wrapMode: Text.Wrap
            }
            NorvText {
                objectName: "small"
                Layout.fillWidth: true
                role: NorvTextRole.Small
                source: qsTr("Nebentext, gedämpft.")
                wrapMode: Text.Wrap
                color: root.Norv.colors.textMuted
            }

            NorvFormSection {
                objectName: "buttonsSection"
                Layout.fillWidth: true
                title: "Knöpfe"
                footer: "Genau ein Primärknopf je Ansicht."

                RowLayout {
                    spacing: NorvSpacing.sm

                    NorvPrimaryButton {
                        objectName: "primaryButton"
                        text: qsTr("Primär")
                    }
                    NorvSecondaryButton {
                        objectName: "secondaryButton"
                        text: qsTr("Sekundär")
                    }
                    NorvGhostButton {
                        objectName: "ghostButton"
                        text: qsTr("Geist")
                    }
                    NorvPrimaryButton {
                        objectName: "disabledButton"
                        text: qsTr("Aus")
                        enabled: false
                    }
                }
            }

            NorvFormSection {
                objectName: "statusSection"
                Layout.fillWidth: true
                title: "Status"

                RowLayout {
                    spacing: NorvSpacing.xs

                    NorvStatusBadge {
                        objectName: "neutralBadge"
                        text: "Neutral"
                        kind: NorvBadgeKind.Neutral
                    }
                    NorvStatusBadge {
                        objectName: "brandBadge"
                        text: "Geprüft"
                        kind: NorvBadgeKind.Brand
                        symbol: "checkmark.seal.fill"
                    }
                    NorvStatusBadge {
                        objectName: "successBadge"
                        text: "Gesendet"
                        kind: NorvBadgeKind.Success
                        symbol: "paperplane.fill"
                    }
                    NorvStatusBadge {
                        objectName: "warningBadge"
                        text: "Wartet"
                        kind: NorvBadgeKind.Warning
                        symbol: "clock"
                    }
                    NorvStatusBadge {
                        objectName: "dangerBadge"
                        text: "Fehler"
                        kind: NorvBadgeKind.Danger
                        symbol: "xmark.circle"
                    }
                }
            }

            NorvFormSection {
                objectName: "bannersSection"
                Layout.fillWidth: true
                title: "Hinweise"

                NorvBanner {
                    objectName: "infoBanner"
                    Layout.fillWidth: true
                    kind: NorvBannerKind.Info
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
                NorvRetryCountdownBanner {
                    objectName: "retryCountdownBanner"
                    Layout.fillWidth: true
                    retryAt: gallery.retryAt
                    message: "Jetzt erneut möglich."
                }
            }

            NorvFormSection {
                objectName: "progressSection"
                Layout.fillWidth: true
                title: "Fortschritt"

                NorvProgressRow {
                    objectName: "indexProgress"
                    Layout.fillWidth: true
                    title: "Index aufbauen"
                    detail: "1.204 von 3.000 Dateien"
                    progress: gallery.progress
                }
                NorvProgressRow {
                    objectName: "connectionProgress"
                    Layout.fillWidth: true
                    title: "Verbindung prüfen"
                }
            }

            NorvEmptyState {
                objectName: "emptyState"
                Layout.fillWidth: true
                symbol: "tray"
                title: "Noch kein Feedback"
                message: "Was nicht funktioniert oder fehlt, landet hier und beim Entwickler."
                actionTitle: "Feedback geben"
                action: function() {}
            }
        }
    }
}
