// Cairo and fontconfig keep the fonts they found for the life of the
// process; a test binary gives them back at its end, so the leak checker
// sees only what the editor itself keeps.
#pragma once

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

namespace orbasil::testing {

class ReleaseFontCaches final : public ::testing::Environment {
public:
    void TearDown() override
    {
        cairo_debug_reset_static_data();
        FcFini();
    }
};

inline ::testing::Environment* const kReleaseFontCaches =
    ::testing::AddGlobalTestEnvironment(new ReleaseFontCaches);

} // namespace orbasil::testing
