#pragma once

#include "TRNetworkMath.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace nre
{
inline const char* kernelSetName (KernelSet set)
{
    switch (set)
    {
        case KernelSet::avx512: return "avx512";
        case KernelSet::avx2:   return "avx2";
        case KernelSet::sse2:   break;
    }

    return "sse2";
}

inline void PrintTo (KernelSet set, std::ostream* os)  { *os << kernelSetName (set); }
}

/** A fixture that runs each of its tests once per kernel set, the fallback included;
    a set this CPU does not run is skipped. */
class KernelSetTest : public testing::TestWithParam<nre::KernelSet>
{
protected:
    void SetUp() override
    {
        if (! scope.isActive())
            GTEST_SKIP() << "this CPU does not run the kernel set";
    }

private:
    nre::ScopedKernelSet scope { GetParam() };
};

#define TAVRISEN_FOR_EACH_KERNEL_SET(fixture) \
    INSTANTIATE_TEST_SUITE_P (KernelSets, fixture, \
                              testing::Values (nre::KernelSet::sse2, nre::KernelSet::avx2, nre::KernelSet::avx512), \
                              [] (const testing::TestParamInfo<nre::KernelSet>& info) { return std::string (nre::kernelSetName (info.param)); })
