#pragma once
// The kit's tests run their tasks to the end with the shared helper, as test::finish.

#include "FinishTask.h"

namespace tessora::update::test {

using tessora::test::finish;

}  // namespace tessora::update::test
