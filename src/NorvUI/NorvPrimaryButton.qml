// The kit's primary button.
import Tessora.NorvUI

NorvButton {
    style: NorvButtonStyle.Primary
}
