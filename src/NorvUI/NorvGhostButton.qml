// The kit's ghost button.
import Tessora.NorvUI

NorvButton {
    style: NorvButtonStyle.Ghost
}
