// The welcome window, least form until the onboarding views exist.
import "../core"

LeastView {}
