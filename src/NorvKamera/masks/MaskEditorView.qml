// The mask editor, least form until the mask editor exists.
import "../core"

LeastView {}
