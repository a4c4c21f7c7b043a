// The kit's secondary button.
import Tessora.NorvUI

NorvButton {
    style: NorvButtonStyle.Secondary
}
