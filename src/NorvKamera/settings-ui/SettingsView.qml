// The settings window, least form until the settings views exist.
import "../core"

LeastView {}
