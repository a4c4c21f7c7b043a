#pragma once
// JSON coding for records: the two write forms (JsonWriter.h), tolerant parsing and typed
// getters (JsonReading.h) and lenient lists and maps (Lenient.h). Each record has its own
// explicit reader and writer on top of these; a variant with a payload is an object with one
// key naming the case. Thread: any; failures are the error enums of the included headers.

#include "base/JsonReading.h"
#include "base/JsonWriter.h"
#include "base/Lenient.h"
