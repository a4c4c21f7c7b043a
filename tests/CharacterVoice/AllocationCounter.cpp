// The allocation counter of the speech tests, for the voice processor's real-time path: one
// definition of the replaced operators, compiled into this program as well.
#include "NorvKamera/speech/AllocationCounter.cpp"
