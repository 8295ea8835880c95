// Runs a check once in every vector flavour this processor has, so the
// exactness tests compare each flavour, not only the one picked at start,
// with the scalar definitions.
#pragma once

#include "engine/simd_flavour.h"

#include <gtest/gtest.h>

#include <string>

template <typename Check>
void forEachSimdFlavour(Check&& check) {
    const qve::SimdFlavour before = qve::simdFlavour();
    for (qve::SimdFlavour flavour : qve::supportedSimdFlavours()) {
        ASSERT_TRUE(qve::setSimdFlavour(flavour));
        SCOPED_TRACE(std::string("vector flavour ") + qve::simdFlavourName(flavour));
        check();
    }
    qve::setSimdFlavour(before);
}
