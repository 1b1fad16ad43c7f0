#include "TRDereverbEngine.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

namespace
{
// placeholder replaced below
TEST (HandOver, Placeholder) { SUCCEED(); }
}
