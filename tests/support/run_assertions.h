// Assertions on a run's transcript for GoogleTest programs: a run counts as
// clean when the child neither failed, nor died, nor leaked.
#ifndef ZELTEST_RUN_ASSERTIONS_H
#define ZELTEST_RUN_ASSERTIONS_H

#include <gtest/gtest.h>

#include "scripted_host.h"

#define EXPECT_RUN_CLEAN(t) EXPECT_EQ((t).failure, "") << (t).describe()
#define ASSERT_RUN_CLEAN(t) ASSERT_EQ((t).failure, "") << (t).describe()

#endif
